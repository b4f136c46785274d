#!/usr/bin/env bash
# ONDREL's benchmark, run by hand (never by CI or ctest), as root on Debian 12:
#
#   bench/run.sh [health] [patch] [status]      (all three when none is named)
#
#   health  GET /api/health at 64 keep-alive connections beside a bare Beast
#           server, idle resident memory, start-up to a listening socket
#   patch   PATCH /api/workshops/:id on 16 workshops of ~200 KB at 16
#           connections, beside the bare read-parse-write-fsync-rename cycle
#   status  GET /api/workshops/:id latency without load and while 100
#           GET /api/engine/status requests wait on a service that never answers
#
# It installs what benchmarking needs when it is missing (wrk, curl), builds the
# project (scripts/setup.sh, scripts/build.sh) and the programs under bench/,
# and prints every figure beside its reference measured in the same run. Only
# 127.0.0.1 is addressed; every wait has a deadline; whatever it starts is
# stopped when it ends.
#
# Environment:
#   BENCH_SECONDS      length of each measured load (default 10)
#   ONDREL_BUILD_DIR   use the ondrel-server and libondrel_core.a already built
#                      there instead of running scripts/build.sh
#   ONDREL_SOURCE_DIR  the sources that ONDREL_BUILD_DIR was built from (for
#                      the headers; default: this checkout)
#   BENCH_BUILD_DIR    where the bench programs are built (default build-bench/tools)
set -Eeuo pipefail
trap 'echo "bench: stopped by a failed command at line $LINENO" >&2' ERR

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
seconds="${BENCH_SECONDS:-10}"
warmup=2
rss_settle=35   # the blocking pool's idle threads leave after 30 s

parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(health patch status)
for part in "${parts[@]}"; do
  case "$part" in
    health | patch | status) ;;
    *) echo "unknown part: $part (health, patch or status)" >&2; exit 2 ;;
  esac
done
wants() { local p; for p in "${parts[@]}"; do [ "$p" = "$1" ] && return 0; done; return 1; }

say() { echo "· $*" >&2; }
die() { echo "bench: $*" >&2; exit 1; }

# ---- what this run starts, and stopping it ----------------------------------

work="$(mktemp -d "${TMPDIR:-/tmp}/ondrel-bench.XXXXXX")"

stop_pid() {
  local pid="$1" _
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# Everything this script starts runs as one of its background jobs.
cleanup() {
  local pid
  for pid in $(jobs -p); do stop_pid "$pid"; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# ---- tools -------------------------------------------------------------------

install_missing() {
  local missing=() tool
  for tool in wrk curl; do command -v "$tool" >/dev/null 2>&1 || missing+=("$tool"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  [ "$(id -u)" -eq 0 ] || die "missing ${missing[*]}; run as root to install them"
  say "installing ${missing[*]} (for benchmarking only)"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

build_everything() {
  if [ -n "${ONDREL_BUILD_DIR:-}" ]; then
    build_dir="$(cd "$ONDREL_BUILD_DIR" && pwd)"
    src_dir="$(cd "${ONDREL_SOURCE_DIR:-$root}" && pwd)"
    say "using the build in $build_dir"
  else
    say "building the project (scripts/setup.sh, scripts/build.sh)"
    bash "$root/scripts/setup.sh"
    bash "$root/scripts/build.sh" >/dev/null
    build_dir="$root/build"
    src_dir="$root"
  fi
  server="$build_dir/ondrel-server"
  [ -x "$server" ] || die "no ondrel-server in $build_dir"
  [ -f "$build_dir/libondrel_core.a" ] || die "no libondrel_core.a in $build_dir"

  tools="${BENCH_BUILD_DIR:-$root/build-bench/tools}"
  say "building the bench programs in $tools"
  cmake -S "$here" -B "$tools" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DONDREL_SOURCE_DIR="$src_dir" -DONDREL_CORE_LIBRARY="$build_dir/libondrel_core.a" >/dev/null
  cmake --build "$tools" --parallel "$(nproc)" >/dev/null
  tools="$(cd "$tools" && pwd)"
}

# ---- helpers -----------------------------------------------------------------

port_listens() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# A port below the ephemeral range that nothing listens on.
free_port() {
  local p _
  for _ in $(seq 1 500); do
    p=$((20000 + RANDOM % 12000))
    port_listens "$p" || { echo "$p"; return 0; }
  done
  die "no free port found"
}

wait_listening() {  # port pid what
  local _
  for _ in $(seq 1 200); do
    port_listens "$1" && return 0
    kill -0 "$2" 2>/dev/null || die "$3 exited before listening"
    sleep 0.05
  done
  die "$3 did not listen on port $1 within 10 s"
}

# Starts ondrel-server in its own folder; sets server_pid.
start_ondrel() {  # port folder [workshops folder]
  local port="$1" dir="$2" data="${3:-$2/data/workshops}"
  mkdir -p "$dir"
  (cd "$dir" && exec env ONDREL_PORT="$port" ONDREL_DATA_DIR="$data" ONDREL_OUTPUT_DIR="$dir/output" \
    ONDREL_MODELS_DIR="$dir/models" "$server" >"$dir/server.log" 2>&1) &
  server_pid=$!
  wait_listening "$port" "$server_pid" ondrel-server
}

start_reference() {  # port body; sets reference_pid
  "$tools/reference_server" "$1" "$2" 900 >"$work/reference.log" 2>&1 &
  reference_pid=$!
  wait_listening "$1" "$reference_pid" reference_server
}

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
threads_of() { awk '/^Threads:/ {print $2}' "/proc/$1/status"; }
# VmRSS is in KiB; MB here are 10^6 bytes.
mb() { awk -v kb="$1" 'BEGIN {printf "%.1f MB", kb * 1024 / 1e6}'; }

http_code() {  # method url [body]
  if [ $# -ge 3 ]; then
    curl -s -o /dev/null -w '%{http_code}' --max-time 20 -X "$1" -H 'Content-Type: application/json' \
      --data-binary "$3" "$2" || true
  else
    curl -s -o /dev/null -w '%{http_code}' --max-time 20 -X "$1" "$2" || true
  fi
}

# Figures from a wrk report.
wrk_rps() { awk '/^Requests\/sec:/ {print $2}' "$1"; }
wrk_requests() { awk '/requests in/ {print $1}' "$1"; }
wrk_non2xx() { awk '/Non-2xx or 3xx responses:/ {print $NF}' "$1"; }
wrk_socket_errors() { awk '/Socket errors:/ {sub(/.*Socket errors: */, ""); print}' "$1"; }
# A latency percentile ("50%", "99%") in milliseconds.
wrk_ms() {
  awk -v p="$2" '$1 == p {
    v = $2; unit = v; sub(/[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v)
    f = (unit == "us") ? 0.001 : (unit == "ms") ? 1 : (unit == "s") ? 1000 : (unit == "m") ? 60000 : 1
    printf "%.3f", v * f
  }' "$1"
}
# key=value from a bench program's line.
# One connection's latency at url after a warm-up, into report; sets p50, p99.
measure_latency() {  # url report
  wrk -t1 -c1 -d"${warmup}s" "$1" >/dev/null
  wrk -t1 -c1 -d"${seconds}s" --latency "$1" >"$2"
  p50="$(wrk_ms "$2" 50%)"
  p99="$(wrk_ms "$2" 99%)"
}

field() { tr ' ' '\n' <<<"$1" | awk -F= -v k="$2" '$1 == k {print $2}'; }

yes_no() { if awk "BEGIN {exit !($1)}"; then echo "yes"; else echo "no"; fi; }
verdict() { if awk "BEGIN {exit !($1)}"; then echo "PASS"; else echo "FAIL"; fi; }

wrk_problems() {  # report; prints a note when requests failed
  local non2xx errors
  non2xx="$(wrk_non2xx "$1")"
  errors="$(wrk_socket_errors "$1")"
  [ -n "$non2xx" ] && echo "    !! $non2xx replies were not 2xx"
  [ -n "$errors" ] && echo "    !! socket errors: $errors"
  return 0
}

results=()
out() { results+=("$*"); }

# ---- issue 2: health, memory, start-up --------------------------------------

bench_health() {
  local port ref_port dir body rss_start rss_loaded rss_idle threads_loaded threads_idle
  local ref_rss_start ref_rss_idle loaded_at rps ref_rps timer_port timed ref_timed
  dir="$work/health"
  port="$(free_port)"
  say "health: starting ondrel-server on port $port"
  start_ondrel "$port" "$dir"
  rss_start="$(rss_kb "$server_pid")"
  body="$(curl -s --max-time 10 "http://127.0.0.1:$port/api/health")"
  [ -n "$body" ] || die "GET /api/health gave no body"

  say "health: wrk -t8 -c64 -d${seconds}s against ondrel-server"
  wrk -t8 -c64 -d"${warmup}s" "http://127.0.0.1:$port/api/health" >/dev/null
  wrk -t8 -c64 -d"${seconds}s" "http://127.0.0.1:$port/api/health" >"$work/health-ondrel.txt"
  # Routes that run on the blocking pool make it grow; the idle figure below is
  # taken after those threads have had time to leave again.
  say "health: a ${warmup}s burst on a pool route (GET /api/workshops/:id)"
  wrk -t8 -c64 -d"${warmup}s" "http://127.0.0.1:$port/api/workshops/ws-00000000" >/dev/null
  loaded_at=$SECONDS
  rss_loaded="$(rss_kb "$server_pid")"
  threads_loaded="$(threads_of "$server_pid")"

  ref_port="$(free_port)"
  say "health: wrk -t8 -c64 -d${seconds}s against the reference server (body ${#body} bytes)"
  start_reference "$ref_port" "$body"
  ref_rss_start="$(rss_kb "$reference_pid")"
  wrk -t8 -c64 -d"${warmup}s" "http://127.0.0.1:$ref_port/" >/dev/null
  wrk -t8 -c64 -d"${seconds}s" "http://127.0.0.1:$ref_port/" >"$work/health-reference.txt"

  # Start-up is timed while ondrel-server idles towards its memory figure.
  timer_port="$(free_port)"
  say "health: start-up to listening, 20 runs each"
  mkdir -p "$work/startup"
  timed="$(cd "$work/startup" && env ONDREL_PORT="$timer_port" ONDREL_DATA_DIR="$work/startup/data" \
    ONDREL_OUTPUT_DIR="$work/startup/output" ONDREL_MODELS_DIR="$work/startup/models" \
    "$tools/startup_timer" 20 "$timer_port" "$server" || true)"
  ref_timed="$("$tools/startup_timer" 20 "$timer_port" "$tools/reference_server" "$timer_port" "$body" || true)"

  local wait_left=$((loaded_at + rss_settle - SECONDS))
  if [ "$wait_left" -gt 0 ]; then
    say "health: waiting ${wait_left}s for the pool's idle threads to leave"
    sleep "$wait_left"
  fi
  rss_idle="$(rss_kb "$server_pid")"
  threads_idle="$(threads_of "$server_pid")"
  ref_rss_idle="$(rss_kb "$reference_pid")"
  stop_pid "$reference_pid"
  stop_pid "$server_pid"

  rps="$(wrk_rps "$work/health-ondrel.txt")"
  ref_rps="$(wrk_rps "$work/health-reference.txt")"
  local ratio
  ratio="$(awk -v a="$rps" -v b="$ref_rps" 'BEGIN {printf "%.1f", 100 * a / b}')"
  out "[issue 2] GET /api/health, 64 keep-alive connections (wrk -t8 -c64 -d${seconds}s)"
  out "  ondrel-server                  $(printf '%12.0f' "$rps") req/s"
  out "  reference (bare Beast server)  $(printf '%12.0f' "$ref_rps") req/s   same libraries, ${#body}-byte JSON body"
  out "  ratio                          $(printf '%11s' "$ratio") %       target >= 70 %          $(verdict "$ratio >= 70")"
  out "  ondrel-server >= 100,000 req/s $(printf '%12s' "$(yes_no "$rps >= 100000")")       (the reference: $(yes_no "$ref_rps >= 100000"))     $(verdict "$rps >= 100000")"
  results+=("$(wrk_problems "$work/health-ondrel.txt")")
  results+=("$(wrk_problems "$work/health-reference.txt")")
  out "[issue 2] resident memory (VmRSS)                ondrel-server         reference"
  out "  after start                    $(printf '%12s' "$(mb "$rss_start")")       $(printf '%12s' "$(mb "$ref_rss_start")")"
  out "  right after the load           $(printf '%12s' "$(mb "$rss_loaded")")       ($threads_loaded threads)"
  out "  idle, ${rss_settle} s after the load      $(printf '%12s' "$(mb "$rss_idle")")       $(printf '%12s' "$(mb "$ref_rss_idle")")   ($threads_idle threads)  target < 20 MB  $(verdict "$rss_idle * 1024 < 20e6 && $rss_start * 1024 < 20e6")"
  out "[issue 2] start-up to a listening socket (spawn to first successful connect, 20 runs)"
  if [ -n "$(field "$timed" median_ms)" ]; then
    out "  ondrel-server   median $(field "$timed" median_ms) ms (min $(field "$timed" min_ms), max $(field "$timed" max_ms))   target < 100 ms  $(verdict "$(field "$timed" median_ms) < 100")"
  else
    out "  ondrel-server   could not be timed: $timed"
  fi
  if [ -n "$(field "$ref_timed" median_ms)" ]; then
    out "  reference       median $(field "$ref_timed" median_ms) ms (min $(field "$ref_timed" min_ms), max $(field "$ref_timed" max_ms))"
  else
    out "  reference       could not be timed: $ref_timed"
  fi
}

# ---- issue 3: updating big workshops ------------------------------------------

bench_patch() {
  local dir="$work/patch" prefix="ws-bec000" port code bare bare16 listing report
  mkdir -p "$dir/workshops" "$dir/bare"
  say "patch: writing 16 workshops of ~200 KB"
  "$tools/make_workshops" "$dir/workshops" 16 200000 "$prefix" >"$dir/sizes.txt"
  cp "$dir/workshops/"*.json "$dir/bare/"
  local size
  size="$(awk '{s += $2} END {printf "%.0f", s / NR / 1024}' "$dir/sizes.txt")"

  say "patch: the bare cycle, 1 thread and 16 threads"
  bare="$("$tools/bare_save_cycle" cycle "$dir/bare" 5 1 "$prefix")"
  bare16="$("$tools/bare_save_cycle" cycle "$dir/bare" 5 16 "$prefix")"
  listing="$("$tools/bare_save_cycle" list "$dir/bare" 3)"
  [ -n "$(field "$bare" median_ms)" ] && [ -n "$(field "$bare16" median_ms)" ] ||
    die "the bare cycle failed: $bare $bare16"

  port="$(free_port)"
  start_ondrel "$port" "$dir/server" "$dir/workshops"
  code="$(http_code PATCH "http://127.0.0.1:$port/api/workshops/${prefix}00" '{"title":"x"}')"
  out "[issue 3] PATCH /api/workshops/:id, 16 connections on 16 workshops of ~${size} KB"
  if [ "$code" != 200 ]; then
    stop_pid "$server_pid"
    out "  workshop endpoints not built (PATCH answers $code)"
    out "  bare cycle alone: median $(field "$bare" median_ms) ms, p99 $(field "$bare" p99_ms) ms"
    return 0
  fi
  say "patch: wrk -t16 -c16 -d${seconds}s --latency"
  report="$dir/wrk.txt"
  BENCH_ID_PREFIX="$prefix" wrk -t16 -c16 -d"${warmup}s" -s "$here/patch.lua" "http://127.0.0.1:$port" >/dev/null
  BENCH_ID_PREFIX="$prefix" wrk -t16 -c16 -d"${seconds}s" --timeout 10s --latency -s "$here/patch.lua" \
    "http://127.0.0.1:$port" >"$report"
  # One connection on one workshop: the request beside the 1-thread cycle,
  # without 16 flushes to disk competing.
  say "patch: wrk -t1 -c1 -d${seconds}s --latency on one workshop"
  BENCH_ID_PREFIX="$prefix" wrk -t1 -c1 -d"${seconds}s" --timeout 10s --latency -s "$here/patch.lua" \
    "http://127.0.0.1:$port" >"$dir/wrk-single.txt"
  stop_pid "$server_pid"
  local updated
  updated="$(grep -l '^  "title": "x",$' "$dir/workshops/"*.json | wc -l)"

  local p50 p99 bare50 ratio ratio16
  p50="$(wrk_ms "$report" 50%)"
  p99="$(wrk_ms "$report" 99%)"
  bare50="$(field "$bare" median_ms)"
  ratio="$(awk -v a="$p50" -v b="$bare50" 'BEGIN {printf "%.2f", a / b}')"
  ratio16="$(awk -v a="$p50" -v b="$(field "$bare16" median_ms)" 'BEGIN {printf "%.2f", a / b}')"
  out "  requests/s          $(printf '%10.0f' "$(wrk_rps "$report")")   ($(wrk_requests "$report") requests; $updated of 16 workshop files carry the new title)"
  out "  latency median      $(printf '%10s' "$p50") ms   p99 $p99 ms"
  out "  bare cycle, 1 thread       median $bare50 ms, p99 $(field "$bare" p99_ms) ms  (read $(field "$bare" read_ms), parse $(field "$bare" parse_ms), serialise $(field "$bare" serialise_ms), write+fsync+rename $(field "$bare" write_fsync_rename_ms))"
  out "  bare cycle, 16 threads     median $(field "$bare16" median_ms) ms, p99 $(field "$bare16" p99_ms) ms  (read $(field "$bare16" read_ms), parse $(field "$bare16" parse_ms), serialise $(field "$bare16" serialise_ms), write+fsync+rename $(field "$bare16" write_fsync_rename_ms))"
  local single50 ratio1
  single50="$(wrk_ms "$dir/wrk-single.txt" 50%)"
  ratio1="$(awk -v a="$single50" -v b="$bare50" 'BEGIN {printf "%.2f", a / b}')"
  out "  request median (16 connections) / bare median (1 thread)     $ratio   target <= 1.5   $(verdict "$ratio <= 1.5")"
  out "  request median (16 connections) / bare median (16 threads)   $ratio16   target <= 1.5   $(verdict "$ratio16 <= 1.5")   like for like: 16 flushes at once"
  out "  one connection on one workshop: median $single50 ms, p99 $(wrk_ms "$dir/wrk-single.txt" 99%) ms; / bare median (1 thread)  $ratio1   $(verdict "$ratio1 <= 1.5")"
  out "  for scale: reading and parsing all $(field "$listing" files) files of the folder once: median $(field "$listing" median_ms) ms"
  results+=("$(wrk_problems "$report")")
  results+=("$(wrk_problems "$dir/wrk-single.txt")")
}

# ---- issue 4: reads while engine calls hang -----------------------------------

# How many connections the silent service reports open, from its log.
held_now() { awk -F'[ =]' '/^open=/ {v = $2} END {print v + 0}' "$1"; }

bench_status() {
  local dir="$work/status" port code hold_port closed_port status_code
  mkdir -p "$dir/workshops"
  "$tools/make_workshops" "$dir/workshops" 1 0 ws-bed000 >"$dir/sizes.txt"
  "$tools/make_workshops" "$dir/workshops" 1 200000 ws-bee000 >>"$dir/sizes.txt"
  local small big
  small="$(awk 'NR == 1 {printf "%.0f", $2 / 1024}' "$dir/sizes.txt")"
  big="$(awk 'NR == 2 {printf "%.0f", $2 / 1024}' "$dir/sizes.txt")"

  port="$(free_port)"
  start_ondrel "$port" "$dir/server" "$dir/workshops"
  code="$(http_code GET "http://127.0.0.1:$port/api/workshops/ws-bed00000")"
  out "[issue 4] GET /api/workshops/:id latency (wrk -t1 -c1 -d${seconds}s --latency)"
  if [ "$code" != 200 ]; then
    stop_pid "$server_pid"
    out "  workshop endpoints not built (GET /api/workshops/:id answers $code): cannot be measured yet"
    return 0
  fi
  closed_port="$(free_port)"
  status_code="$(http_code GET "http://127.0.0.1:$port/api/engine/status?port=$closed_port")"

  local id label ref_port p50 p99
  declare -A quiet_p50 quiet_p99 loaded_p50 loaded_p99 bare_load ref_p50 ref_p99
  for id in ws-bed00000 ws-bee00000; do
    say "status: GET /api/workshops/$id without load"
    measure_latency "http://127.0.0.1:$port/api/workshops/$id" "$dir/quiet-$id.txt"
    quiet_p50[$id]="$p50"
    quiet_p99[$id]="$p99"
  done
  # The floors of one read: the bare read-parse-serialise of the file, and the
  # bare Beast server sending the very same reply bytes.
  for id in ws-bed00000 ws-bee00000; do
    say "status: references for $id (bare load cycle, bare server with the same reply)"
    bare_load[$id]="$("$tools/bare_save_cycle" load "$dir/workshops/$id.json" 3)"
    curl -s --max-time 20 -o "$dir/reply-$id.json" "http://127.0.0.1:$port/api/workshops/$id"
    ref_port="$(free_port)"
    start_reference "$ref_port" "@$dir/reply-$id.json"
    measure_latency "http://127.0.0.1:$ref_port/" "$dir/reference-$id.txt"
    stop_pid "$reference_pid"
    ref_p50[$id]="$p50"
    ref_p99[$id]="$p99"
  done

  local hold_pid load_pid held_before held_after
  if [ "$status_code" = 200 ]; then
    hold_port="$(free_port)"
    "$tools/hold_server" "$hold_port" 900 >"$dir/hold.log" 2>&1 &
    hold_pid=$!
    wait_listening "$hold_port" "$hold_pid" hold_server
    local load_seconds=$((2 * (seconds + warmup) + 20))
    say "status: 100 GET /api/engine/status?port=$hold_port waiting on a service that never answers"
    wrk -t4 -c100 -d"${load_seconds}s" --timeout 60s \
      "http://127.0.0.1:$port/api/engine/status?port=$hold_port" >"$dir/status-load.txt" 2>&1 &
    load_pid=$!
    local _
    for _ in $(seq 1 100); do
      held_before="$(held_now "$dir/hold.log")"
      [ "$held_before" -ge 100 ] && break
      sleep 0.1
    done
    for id in ws-bed00000 ws-bee00000; do
      say "status: GET /api/workshops/$id while engine calls hang"
      measure_latency "http://127.0.0.1:$port/api/workshops/$id" "$dir/loaded-$id.txt"
      loaded_p50[$id]="$p50"
      loaded_p99[$id]="$p99"
    done
    held_after="$(held_now "$dir/hold.log")"
    stop_pid "$load_pid"
    stop_pid "$hold_pid"
  fi
  stop_pid "$server_pid"

  for id in ws-bed00000 ws-bee00000; do
    [ "$id" = ws-bed00000 ] && label="new workshop, ${small} KB" || label="workshop with notes, ${big} KB"
    out "  $label"
    out "    without load                   median $(printf '%7s' "${quiet_p50[$id]}") ms   p99 $(printf '%7s' "${quiet_p99[$id]}") ms   target p99 < 5 ms  $(verdict "${quiet_p99[$id]} < 5")"
    results+=("$(wrk_problems "$dir/quiet-$id.txt")")
    out "    reference: bare server, same reply   median $(printf '%7s' "${ref_p50[$id]}") ms   p99 $(printf '%7s' "${ref_p99[$id]}") ms   ($(stat -c %s "$dir/reply-$id.json") bytes)"
    out "    reference: bare read+parse+serialise median $(printf '%7s' "$(field "${bare_load[$id]}" median_ms)") ms   p99 $(printf '%7s' "$(field "${bare_load[$id]}" p99_ms)") ms"
    if [ "$status_code" = 200 ]; then
      out "    100 engine calls hanging       median $(printf '%7s' "${loaded_p50[$id]}") ms   p99 $(printf '%7s' "${loaded_p99[$id]}") ms   target p99 < 5 ms  $(verdict "${loaded_p99[$id]} < 5")"
      results+=("$(wrk_problems "$dir/loaded-$id.txt")")
    fi
  done
  if [ "$status_code" = 200 ]; then
    out "  connections held by the silent service: $held_before when measuring began, $held_after when it ended"
  else
    out "  engine status handler not built (GET /api/engine/status answers $status_code): the figure under load cannot be measured yet"
  fi
}

# ---- the run -----------------------------------------------------------------

install_missing
build_everything

cpu="$(awk -F': *' '/^model name/ {print $2; exit}' /proc/cpuinfo)"
header="ONDREL benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'): $(nproc) cores (${cpu:-unknown cpu}), $(awk -F= '/^PRETTY_NAME=/ {gsub(/"/, "", $2); print $2}' /etc/os-release), $( (wrk -v 2>&1 || true) | awk 'NR == 1 {print $1, $2}')"

load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
wants health && bench_health
wants patch && bench_patch
wants status && bench_status

load_after="$(cut -d' ' -f1-3 /proc/loadavg)"

echo
echo "$header"
echo "load average (1, 5, 15 min) before: $load_before, after: $load_after"
if awk -v l="${load_before%% *}" -v n="$(nproc)" 'BEGIN {exit !(l > n / 4)}'; then
  echo "!! the machine was busy when the run began: the figures understate what it can do"
fi
for line in "${results[@]}"; do [ -n "$line" ] && echo "$line"; done
