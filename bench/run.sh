#!/usr/bin/env bash
# ONDREL's benchmark, run by hand (never by CI or ctest), as root on Debian 12:
#
#   bench/run.sh [health] [memory] [patch] [steps] [crowd] [large] [list] [status]
#                                                          (all when none is named)
#
#   health  GET /api/health at 64 keep-alive connections beside a bare Beast
#           server, start-up to a listening socket beside it, idle memory
#   memory  resident memory before, at the peak of and 30 s after 60 s of
#           PATCH at 256 connections on 16 new workshops (also of the other
#           build, when one is named)
#   patch   PATCH /api/workshops/:id of ~200 KB workshops at 1 connection and
#           at 16 connections on 16 workshops, beside the fixed floor
#   steps   step enter and card saving on the same workshops, beside the floor
#   crowd   one ~200 KB workshop: ideas_vote at 32 connections beside 1 (the
#           rate, and every acknowledged vote kept), and update_field while a
#           step action on it waits on a model service that never answers
#   large   the same PATCH of a ~10 MB workshop (photos as data URLs, notes)
#   list    the first GET /api/workshops over 10 such workshops placed in the
#           folder by hand, beside reading and parsing the 10 files
#   status  GET /api/workshops/:id latency without load and while 100
#           GET /api/engine/status requests wait on a service that never answers
#
# Every comparison runs its two sides in alternating rounds (A B A B ...) on
# the same connections and load (bench/lib.sh), and prints each side's median
# beside the median and range of the rounds' ratios. Document requests are
# set beside the fixed floor (bench/floor.cpp: read, simdjson DOM parse, write
# the same bytes, fsync, rename), which nothing in the server's code moves; the
# bare cycle with the server's own parser and writer stays as context.
#
# Exit status: 0 when everything could be measured, whatever the figures (a
# missed target says MISS in its row); 1 when a measurement could not run.
#
# It installs what benchmarking needs when it is missing, builds the project
# (scripts/setup.sh, scripts/build.sh) and the programs under bench/. Only
# 127.0.0.1 is addressed; every wait has a deadline; whatever it starts is
# stopped when it ends.
#
# Environment:
#   BENCH_SECONDS      length of one side of one round (default 3)
#   BENCH_MEMORY_SECONDS  length of the memory part's load (default 60)
#   BENCH_ROUNDS       rounds of each side per comparison (default 5, at least 5)
#   ONDREL_BUILD_DIR   use the ondrel-server and layer libraries already built
#                      there instead of running scripts/build.sh
#   ONDREL_SOURCE_DIR  the sources that ONDREL_BUILD_DIR was built from (for
#                      the headers; default: this checkout)
#   ONDREL_OTHER_SERVER  another ondrel-server build (an older commit, say): the
#                      patch, steps, large and list parts then also run this
#                      build against it, round by round, at 1 connection and
#                      (patch) at 16
#   BENCH_BUILD_DIR    where the bench programs are built (default build-bench/tools)
set -Eeuo pipefail
trap 'echo "bench: stopped by a failed command at line $LINENO" >&2' ERR

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
# shellcheck source=bench/lib.sh
. "$here/lib.sh"
seconds="${BENCH_SECONDS:-3}"
rounds="${BENCH_ROUNDS:-5}"
[ "$rounds" -ge 5 ] 2>/dev/null || rounds=5
warmup=2
rss_settle=35   # the blocking pool's idle threads leave after 30 s
memory_seconds="${BENCH_MEMORY_SECONDS:-60}"
memory_idle=30  # the memory part's idle figure is taken this long after its load

all_parts=(health memory patch steps crowd large list status)
parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=("${all_parts[@]}")
for part in "${parts[@]}"; do
  case "$part" in
    health | memory | patch | steps | crowd | large | list | status) ;;
    *) echo "unknown part: $part (${all_parts[*]})" >&2; exit 2 ;;
  esac
done
wants() { local p; for p in "${parts[@]}"; do [ "$p" = "$1" ] && return 0; done; return 1; }

say() { echo "· $*" >&2; }
die() { echo "bench: $*" >&2; exit 1; }
# A row that could not be measured: said in the output, counted for the exit.
cannot() { echo "  !! could not be measured: $*"; BENCH_FAILED=$((BENCH_FAILED + 1)); }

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
  dpkg-query -W -f='${Status}' libsimdjson-dev 2>/dev/null | grep -q "install ok installed" ||
    missing+=(libsimdjson-dev)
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
    bash "$root/scripts/build.sh" ondrel-server >/dev/null
    build_dir="$root/build"
    src_dir="$root"
  fi
  server="$build_dir/ondrel-server"
  [ -x "$server" ] || die "no ondrel-server in $build_dir"
  [ -f "$build_dir/libondrel_base.a" ] || die "no libondrel_base.a in $build_dir"
  other_server="${ONDREL_OTHER_SERVER:-}"
  [ -z "$other_server" ] || [ -x "$other_server" ] || die "ONDREL_OTHER_SERVER is not a program: $other_server"

  tools="${BENCH_BUILD_DIR:-$root/build-bench/tools}"
  say "building the bench programs in $tools"
  cmake -S "$here" -B "$tools" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DONDREL_SOURCE_DIR="$src_dir" -DONDREL_BUILD_DIR="$build_dir" >/dev/null
  cmake --build "$tools" --parallel "$(nproc)" >/dev/null
  tools="$(cd "$tools" && pwd)"
}

# ---- helpers -----------------------------------------------------------------

free_port() { bench_free_port || die "no free port"; }

# A program that does not listen in time is ended here, not left behind.
wait_listening() {  # port pid what
  bench_wait_listening "$@" && return 0
  kill -KILL "$2" 2>/dev/null || true
  die "$3 did not start listening on port $1"
}

# Starts an ondrel-server build in its own folder; sets server_pid.
start_ondrel() {  # port folder [workshops folder [program]]
  local port="$1" dir="$2" data="${3:-$2/data/workshops}" program="${4:-$server}"
  mkdir -p "$dir"
  (cd "$dir" && exec env ONDREL_PORT="$port" ONDREL_DATA_DIR="$data" ONDREL_OUTPUT_DIR="$dir/output" \
    ONDREL_MODELS_DIR="$dir/models" "$program" >"$dir/server.log" 2>&1) &
  server_pid=$!
  wait_listening "$port" "$server_pid" ondrel-server
}

start_reference() {  # port body; sets reference_pid
  "$tools/reference_server" "$1" "$2" 1800 >"$work/reference.log" 2>&1 &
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

# A wrk report whose requests failed measures nothing: says why and fails.
wrk_clean() {  # report
  local non2xx errors
  non2xx="$(wrk_non2xx "$1")"
  errors="$(wrk_socket_errors "$1")"
  [ -z "$non2xx" ] && [ -z "$errors" ] && return 0
  echo "wrk: ${non2xx:+$non2xx replies were not 2xx; }${errors:+socket errors: $errors}" >&2
  return 1
}

# key=value from a bench program's line.
field() { tr ' ' '\n' <<<"$1" | awk -F= -v k="$2" '$1 == k {print $2}'; }

# A bench program's median_ms, or its error line and a failure.
program_ms() {  # program args...
  local line
  line="$("$@")" || { echo "$line" >&2; return 1; }
  field "$line" median_ms
}

verdict() { if awk "BEGIN {exit !($1)}"; then echo "PASS"; else echo "MISS"; fi; }

# ---- the figure of one round, one side -----------------------------------------

# Requests per second of GET <url> at 64 connections.
health_rps() {  # url report
  wrk -t8 -c64 -d"${seconds}s" "$1" >"$2" && wrk_clean "$2" && wrk_rps "$2"
}

# Median latency of a document request at <connections>, each connection on a
# workshop of its own (<prefix>00, <prefix>01, ...): PATCH /api/workshops/:id
# (patch.lua), or the step route <route> of steps.lua.
patch_ms() {  # port connections prefix report [route]
  local script="$here/patch.lua"
  [ -z "${5:-}" ] || script="$here/steps.lua"
  BENCH_ROUTE="${5:-}" BENCH_ID_PREFIX="$3" wrk -t"$2" -c"$2" -d"${seconds}s" --timeout 10s --latency \
    -s "$script" "http://127.0.0.1:$1" >"$4" && wrk_clean "$4" && wrk_ms "$4" 50%
}

# A latency percentile of GET <url> at one connection.
get_ms() {  # url percentile report
  wrk -t1 -c1 -d"${seconds}s" --latency "$1" >"$3" && wrk_clean "$3" && wrk_ms "$3" "$2"
}

floor_ms() { program_ms "$tools/floor" cycle "$1" "$seconds" "$2" "$3"; }              # folder threads prefix
bare_ms() { program_ms "$tools/bare_save_cycle" cycle "$1" "$seconds" "$2" "$3"; }      # folder threads prefix
floor_list_ms() { program_ms "$tools/floor" list "$1" "$seconds"; }                      # folder

warm_patch() {  # port connections prefix [route]
  local script="$here/patch.lua"
  [ -z "${4:-}" ] || script="$here/steps.lua"
  BENCH_ROUTE="${4:-}" BENCH_ID_PREFIX="$3" wrk -t"$2" -c"$2" -d"${warmup}s" -s "$script" \
    "http://127.0.0.1:$1" >/dev/null
}

# ---- health, start-up, memory ---------------------------------------------------

bench_health() {
  local port ref_port dir body rss_start rss_loaded rss_idle threads_loaded threads_idle
  local ref_rss_start ref_rss_idle loaded_at timer_port
  dir="$work/health"
  port="$(free_port)"
  say "health: starting ondrel-server on port $port and the reference server"
  start_ondrel "$port" "$dir"
  rss_start="$(rss_kb "$server_pid")"
  body="$(curl -s --max-time 10 "http://127.0.0.1:$port/api/health")"
  [ -n "$body" ] || die "GET /api/health gave no body"
  ref_port="$(free_port)"
  start_reference "$ref_port" "$body"
  ref_rss_start="$(rss_kb "$reference_pid")"

  wrk -t8 -c64 -d"${warmup}s" "http://127.0.0.1:$port/api/health" >/dev/null
  wrk -t8 -c64 -d"${warmup}s" "http://127.0.0.1:$ref_port/" >/dev/null
  bench_ab "$rounds" "GET /api/health, 64 keep-alive connections (wrk -t8 -c64, ${seconds}s a round); reference: bare Beast server, same ${#body}-byte body" \
    req/s ondrel "health_rps http://127.0.0.1:$port/api/health $dir/ondrel.txt" \
    reference "health_rps http://127.0.0.1:$ref_port/ $dir/reference.txt" ">= 0.7" || true
  if [ -n "$BENCH_A" ]; then
    echo "  ondrel >= 100,000 req/s: median $(bench_fmt "$BENCH_A") req/s   $(verdict "$BENCH_A >= 100000")   (the reference: $(bench_fmt "$BENCH_B"))"
  fi

  # Routes that run on the blocking pool make it grow; the idle figure below is
  # taken after those threads have had time to leave again.
  say "health: a ${warmup}s burst on a pool route (GET /api/workshops/:id)"
  wrk -t8 -c64 -d"${warmup}s" "http://127.0.0.1:$port/api/workshops/ws-00000000" >/dev/null
  loaded_at=$SECONDS
  rss_loaded="$(rss_kb "$server_pid")"
  threads_loaded="$(threads_of "$server_pid")"

  # Start-up is timed while ondrel-server idles towards its memory figure.
  timer_port="$(free_port)"
  mkdir -p "$work/startup"
  bench_ab "$rounds" "start-up to a listening socket (spawn to first successful connect, median of 5 starts a round)" \
    ms ondrel "(cd $work/startup && export ONDREL_PORT=$timer_port ONDREL_DATA_DIR=$work/startup/data ONDREL_OUTPUT_DIR=$work/startup/output ONDREL_MODELS_DIR=$work/startup/models && program_ms $tools/startup_timer 5 $timer_port $server)" \
    reference "program_ms $tools/startup_timer 5 $timer_port $tools/reference_server $timer_port '$body'" || true
  if [ -n "$BENCH_A" ]; then
    echo "  ondrel start-up < 100 ms: median $(bench_fmt "$BENCH_A") ms   $(verdict "$BENCH_A < 100")"
  fi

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

  echo "resident memory (VmRSS)                ondrel-server         reference"
  echo "  after start                    $(printf '%12s' "$(mb "$rss_start")")       $(printf '%12s' "$(mb "$ref_rss_start")")"
  echo "  right after the load           $(printf '%12s' "$(mb "$rss_loaded")")       ($threads_loaded threads)"
  echo "  idle, ${rss_settle} s after the load      $(printf '%12s' "$(mb "$rss_idle")")       $(printf '%12s' "$(mb "$ref_rss_idle")")   ($threads_idle threads)  target < 20 MB  $(verdict "$rss_idle * 1024 < 20e6 && $rss_start * 1024 < 20e6")"
}

# ---- memory after a busy period -------------------------------------------------

# One build's line of the memory part: its resident memory before, at the peak
# of (sampled each second) and 30 s after the load.
memory_line() {  # name program
  local dir="$work/memory/${1// /-}" port pid code rss_start rss_peak=0 threads_peak=0 rss threads
  local load_pid rss_idle threads_idle
  mkdir -p "$dir"
  cp -r "$work/memory/workshops" "$dir/workshops"
  port="$(free_port)"
  start_ondrel "$port" "$dir/server" "$dir/workshops" "$2"
  pid="$server_pid"
  code="$(http_code PATCH "http://127.0.0.1:$port/api/workshops/ws-bd000000" '{"title":"x"}')"
  if [ "$code" != 200 ]; then
    stop_pid "$pid"
    printf '  %-12s' "$1"
    cannot "PATCH answers $code"
    return 0
  fi
  rss_start="$(rss_kb "$pid")"
  say "memory, $1: ${memory_seconds}s of PATCH at 256 connections, then ${memory_idle}s idle"
  BENCH_ID_PREFIX=ws-bd0000 wrk -t16 -c256 -d"${memory_seconds}s" --timeout 10s -s "$here/patch.lua" \
    "http://127.0.0.1:$port" >"$dir/wrk.txt" &
  load_pid=$!
  while kill -0 "$load_pid" 2>/dev/null; do
    rss="$(rss_kb "$pid")" threads="$(threads_of "$pid")"
    [ "$rss" -le "$rss_peak" ] || rss_peak="$rss"
    [ "$threads" -le "$threads_peak" ] || threads_peak="$threads"
    sleep 1
  done
  if ! wait "$load_pid" || ! wrk_clean "$dir/wrk.txt" 2>"$dir/wrk-problem.txt"; then
    stop_pid "$pid"
    printf '  %-12s' "$1"
    cannot "the load failed: $(cat "$dir/wrk-problem.txt")"
    return 0
  fi
  sleep "$memory_idle"
  rss_idle="$(rss_kb "$pid")"
  threads_idle="$(threads_of "$pid")"
  stop_pid "$pid"
  printf '  %-12s before %8s   peak %8s (%d threads)   idle %d s after %8s (%d threads)   target < 30 MB  %s   (%.0f req/s)\n' \
    "$1" "$(mb "$rss_start")" "$(mb "$rss_peak")" "$threads_peak" "$memory_idle" "$(mb "$rss_idle")" \
    "$threads_idle" "$(verdict "$rss_idle * 1024 < 30e6")" "$(wrk_rps "$dir/wrk.txt")"
}

# A busy period of small requests grows an arena for each of the many pool
# threads that ran them; the idle server should give that memory back.
bench_memory() {
  local size
  mkdir -p "$work/memory/workshops"
  "$tools/make_workshops" "$work/memory/workshops" 16 0 ws-bd0000 >"$work/memory/sizes.txt"
  size="$(awk '{s += $2} END {printf "%.1f", s / NR / 1e3}' "$work/memory/sizes.txt")"
  echo "resident memory (VmRSS) around ${memory_seconds}s of PATCH /api/workshops/:id at 256 connections, 16 on each of 16 new workshops of $size KB (wrk -t16 -c256)"
  memory_line "this build" "$server"
  if [ -n "${other_server:-}" ]; then memory_line "other build" "$other_server"; fi
}

# ---- document updates -----------------------------------------------------------

# The PATCH rows of one workshop size: <count> workshops in four copies (the
# server's, the floor's, the bare cycle's and the other build's), one
# connection on one workshop and, when <count> is 16, 16 connections on 16.
patch_rows() {  # part label count bytes prefix target1 target16 [photos photo-bytes]
  local part="$1" label="$2" count="$3" bytes="$4" prefix="$5" target1="$6" target16="$7"
  local dir="$work/$1" port other_port code size
  mkdir -p "$dir/workshops"
  say "$part: writing $count workshops of ~$bytes bytes"
  "$tools/make_workshops" "$dir/workshops" "$count" "$bytes" "$prefix" "${@:8}" >"$dir/sizes.txt"
  size="$(awk '{s += $2} END {printf "%.1f", s / NR / 1e6}' "$dir/sizes.txt")"
  cp -r "$dir/workshops" "$dir/floor"
  cp -r "$dir/workshops" "$dir/bare"
  cp -r "$dir/workshops" "$dir/other"

  port="$(free_port)"
  start_ondrel "$port" "$dir/server" "$dir/workshops"
  local ondrel_pid="$server_pid"
  code="$(http_code PATCH "http://127.0.0.1:$port/api/workshops/${prefix}00" '{"title":"x"}')"
  if [ "$code" != 200 ]; then
    stop_pid "$ondrel_pid"
    echo "PATCH /api/workshops/:id, $label"
    cannot "PATCH answers $code"
    return 0
  fi
  local conns
  for conns in 1 16; do
    [ "$conns" -le "$count" ] || continue
    local target="$target1" floor_label="floor, 1 writer" bare_label="bare cycle, 1 thread"
    if [ "$conns" = 16 ]; then
      target="$target16" floor_label="floor, 16 writers at once" bare_label="bare cycle, 16 threads"
    fi
    warm_patch "$port" "$conns" "$prefix"
    bench_ab "$rounds" "PATCH /api/workshops/:id, $label of $size MB, $conns connection(s) on $conns workshop(s), beside the $floor_label" \
      ms request "patch_ms $port $conns $prefix $dir/wrk.txt" \
      floor "floor_ms $dir/floor $conns $prefix" "<= $target" || true
    bench_ab "$rounds" "  context: the same request beside the $bare_label (the server's own parser and writer)" \
      ms request "patch_ms $port $conns $prefix $dir/wrk.txt" \
      bare "bare_ms $dir/bare $conns $prefix" || true
  done
  if [ -n "${other_server:-}" ]; then
    other_port="$(free_port)"
    start_ondrel "$other_port" "$dir/other-server" "$dir/other" "$other_server"
    local other_pid="$server_pid"
    for conns in 1 16; do
      [ "$conns" -le "$count" ] || continue
      warm_patch "$other_port" "$conns" "$prefix"
      bench_ab "$rounds" "PATCH /api/workshops/:id, $label of $size MB, $conns connection(s) on $conns workshop(s): this build beside $other_server" \
        ms this "patch_ms $port $conns $prefix $dir/wrk.txt" \
        other "patch_ms $other_port $conns $prefix $dir/wrk-other.txt" || true
    done
    stop_pid "$other_pid"
  fi
  stop_pid "$ondrel_pid"
  local updated
  updated="$(grep -l '^  "title": "x",$' "$dir/workshops/"*.json | wc -l)"
  echo "  $updated of $count workshop files carry the patched title"
}

bench_patch() { patch_rows patch "workshops with notes" 16 200000 ws-bec000 2.5 2.5; }

# Step enter and card saving: every one loads, changes and saves the whole
# document as PATCH does. The workshops have steps 0 and 1 confirmed, so the
# gate lets step 1 through.
bench_steps() {
  local dir="$work/steps" prefix=ws-bc1000 port route code size conns
  mkdir -p "$dir/workshops"
  say "steps: writing 16 workshops of ~200000 bytes"
  "$tools/make_workshops" "$dir/workshops" 16 200000 "$prefix" >"$dir/sizes.txt"
  size="$(awk '{s += $2} END {printf "%.1f", s / NR / 1e6}' "$dir/sizes.txt")"
  cp -r "$dir/workshops" "$dir/floor"
  port="$(free_port)"
  start_ondrel "$port" "$dir/server" "$dir/workshops"
  local ondrel_pid="$server_pid"
  for route in enter card; do
    local label="POST /api/workshops/:id/steps/1/enter"
    [ "$route" = card ] && label="PUT /api/workshops/:id/artifacts/3 (a 2 KB card)"
    if [ "$route" = enter ]; then
      code="$(http_code POST "http://127.0.0.1:$port/api/workshops/${prefix}00/steps/1/enter")"
    else
      code="$(http_code PUT "http://127.0.0.1:$port/api/workshops/${prefix}00/artifacts/3" '{"html":"<p/>"}')"
    fi
    if [ "$code" != 200 ]; then
      echo "$label"
      cannot "it answers $code"
      continue
    fi
    for conns in 1 16; do
      warm_patch "$port" "$conns" "$prefix" "$route"
      bench_ab "$rounds" "$label, workshops of $size MB, $conns connection(s) on $conns workshop(s), beside the floor with $conns writer(s)" \
        ms request "patch_ms $port $conns $prefix $dir/wrk.txt $route" \
        floor "floor_ms $dir/floor $conns $prefix" "<= 2.5" || true
    done
  done
  if [ -n "${other_server:-}" ]; then
    cp -r "$dir/floor" "$dir/other"
    local other_port
    other_port="$(free_port)"
    start_ondrel "$other_port" "$dir/other-server" "$dir/other" "$other_server"
    local other_pid="$server_pid"
    for route in enter card; do
      warm_patch "$other_port" 1 "$prefix" "$route"
      bench_ab "$rounds" "step route $route, workshops of $size MB, 1 connection: this build beside $other_server" \
        ms this "patch_ms $port 1 $prefix $dir/wrk.txt $route" \
        other "patch_ms $other_port 1 $prefix $dir/wrk-other.txt $route" || true
    done
    stop_pid "$other_pid"
  fi
  stop_pid "$ondrel_pid"
}

# ---- one workshop, many writers ---------------------------------------------------

# The rate of step actions on one workshop at <connections>; the requests wrk
# saw answered are added to <tally>.
crowd_rps() {  # port connections route tally report
  BENCH_ID=ws-bc200000 BENCH_ROUTE="$3" wrk -t"$2" -c"$2" -d"${seconds}s" --timeout 10s --latency \
    -s "$here/crowd.lua" "http://127.0.0.1:$1" >"$5" && wrk_clean "$5" || return 1
  awk '/ requests in / {print $1}' "$5" >>"$4"
  wrk_rps "$5"
}

# A latency percentile of update_field on <id> at one connection.
field_ms() {  # port id percentile report
  BENCH_ID="$2" BENCH_ROUTE=field wrk -t1 -c1 -d"${seconds}s" --timeout 10s --latency \
    -s "$here/crowd.lua" "http://127.0.0.1:$1" >"$4" && wrk_clean "$4" && wrk_ms "$4" "$3"
}

bench_crowd() {
  local dir="$work/crowd" port code votes answered hold_port hold_pid waiting_pid
  mkdir -p "$dir/workshops"
  say "crowd: writing 2 workshops of ~200000 bytes"
  "$tools/make_workshops" "$dir/workshops" 2 200000 ws-bc2000 >"$dir/sizes.txt"
  port="$(free_port)"
  start_ondrel "$port" "$dir/server" "$dir/workshops"
  local ondrel_pid="$server_pid" id
  # Step 2 confirmed as well, so that the idea step takes votes.
  for id in ws-bc200000 ws-bc200001; do
    code="$(http_code POST "http://127.0.0.1:$port/api/workshops/$id/steps/2/action" '{"action":"confirm_step"}')"
    if [ "$code" != 200 ]; then
      stop_pid "$ondrel_pid"
      echo "step actions on one workshop"
      cannot "confirm_step answers $code"
      return 0
    fi
  done
  : >"$dir/answered.txt"
  crowd_rps "$port" 1 vote "$dir/answered.txt" "$dir/wrk.txt" >/dev/null
  crowd_rps "$port" 32 vote "$dir/answered.txt" "$dir/wrk.txt" >/dev/null
  bench_ab "$rounds" "ideas_vote on ONE workshop: 32 connections beside 1 connection (req/s)" \
    req/s crowd "crowd_rps $port 32 vote $dir/answered.txt $dir/wrk.txt" \
    alone "crowd_rps $port 1 vote $dir/answered.txt $dir/wrk.txt" ">= 0.8" || true
  answered="$(awk '{s += $1} END {print s + 0}' "$dir/answered.txt")"
  votes="$(curl -s --max-time 20 "http://127.0.0.1:$port/api/workshops/ws-bc200000" |
    grep -o '"共享充电宝":[0-9]*' | cut -d: -f2 || true)"
  # A request still on its way when a round ends may be stored unanswered:
  # stored votes can only exceed the acknowledged ones.
  echo "  votes acknowledged (wrk's answered requests) $answered, stored ${votes:-none}; every acknowledged vote kept   $(verdict "${votes:-0} >= $answered")"

  # A step action on the same workshop waits on a model service that never
  # answers (the chat time-out is 180 s: the rounds end well before it).
  hold_port="$(free_port)"
  "$tools/hold_server" "$hold_port" 1800 >"$dir/hold.log" 2>&1 &
  hold_pid=$!
  wait_listening "$hold_port" "$hold_pid" hold_server
  curl -s -o /dev/null --max-time 175 -X POST -H 'Content-Type: application/json' \
    --data-binary "{\"action\":\"regenerate_candidates\",\"engine\":{\"model\":\"silent\",\"port\":$hold_port}}" \
    "http://127.0.0.1:$port/api/workshops/ws-bc200000/steps/0/action" &
  waiting_pid=$!
  local _
  for _ in $(seq 1 100); do
    [ "$(held_now "$dir/hold.log")" -ge 1 ] && break
    sleep 0.1
  done
  field_ms "$port" ws-bc200000 99% "$dir/field.txt" >/dev/null
  bench_ab "$rounds" "update_field p99 at 1 connection on a workshop whose model call hangs, beside the same on another workshop" \
    ms waiting "field_ms $port ws-bc200000 99% $dir/field.txt" \
    other "field_ms $port ws-bc200001 99% $dir/field-other.txt" || true
  if [ -n "$BENCH_A" ]; then
    echo "  p99 < 10 ms while the model call hangs: median $(bench_fmt "$BENCH_A") ms   $(verdict "$BENCH_A < 10")"
  fi
  echo "  the model call still waiting when measuring ended: $(kill -0 "$waiting_pid" 2>/dev/null && echo yes || echo no)"
  stop_pid "$waiting_pid"
  stop_pid "$hold_pid"
  stop_pid "$ondrel_pid"
}
bench_large() { patch_rows large "a workshop with 4 photos as data URLs and notes" 1 10400000 ws-bef000 2 2 4 2500000; }

# ---- the first list over workshops placed by hand ------------------------------

# The time of the first GET /api/workshops of a server started on <folder>.
first_list_ms() {  # folder program
  local port pid ms
  port="$(free_port)"
  start_ondrel "$port" "$work/list/server-$BASHPID" "$1" "$2" >&2
  pid="$server_pid"
  ms="$(curl -s -o "$work/list/reply.json" -w '%{http_code} %{time_total}' --max-time 60 \
    "http://127.0.0.1:$port/api/workshops" || true)"
  stop_pid "$pid"
  rm -rf "$work/list/server-$BASHPID"
  [ "${ms%% *}" = 200 ] || { echo "GET /api/workshops answered ${ms%% *}" >&2; return 1; }
  awk -v s="${ms#* }" 'BEGIN {printf "%.3f\n", s * 1000}'
}

bench_list() {
  local dir="$work/list"
  mkdir -p "$dir/workshops"
  say "list: writing 10 workshops of ~10 MB"
  "$tools/make_workshops" "$dir/workshops" 10 10400000 ws-bf0000 4 2500000 >"$dir/sizes.txt"
  local size
  size="$(awk '{s += $2} END {printf "%.0f", s / 1e6}' "$dir/sizes.txt")"
  bench_ab "$rounds" "first GET /api/workshops of a fresh server over 10 workshops placed by hand ($size MB in all), beside reading and simdjson-parsing the 10 files" \
    ms request "first_list_ms $dir/workshops $server" floor "floor_list_ms $dir/workshops" "<= 1.5" || true
  if [ -n "${other_server:-}" ]; then
    bench_ab "$rounds" "first GET /api/workshops over the same 10 workshops: this build beside $other_server" \
      ms this "first_list_ms $dir/workshops $server" other "first_list_ms $dir/workshops $other_server" || true
  fi
}

# ---- reads while engine calls hang ----------------------------------------------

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
  local ondrel_pid="$server_pid"
  code="$(http_code GET "http://127.0.0.1:$port/api/workshops/ws-bed00000")"
  if [ "$code" != 200 ]; then
    stop_pid "$ondrel_pid"
    echo "GET /api/workshops/:id latency"
    cannot "GET /api/workshops/:id answers $code"
    return 0
  fi
  closed_port="$(free_port)"
  status_code="$(http_code GET "http://127.0.0.1:$port/api/engine/status?port=$closed_port")"

  # The floor of one read: the bare Beast server sending the very same reply
  # bytes, started once per workshop and kept for both loads.
  local id ref_port
  declare -A ref_pid ref_at label
  label[ws-bed00000]="new workshop, ${small} KB"
  label[ws-bee00000]="workshop with notes, ${big} KB"
  for id in ws-bed00000 ws-bee00000; do
    curl -s --max-time 20 -o "$dir/reply-$id.json" "http://127.0.0.1:$port/api/workshops/$id"
    ref_port="$(free_port)"
    start_reference "$ref_port" "@$dir/reply-$id.json"
    ref_pid[$id]="$reference_pid"
    ref_at[$id]="http://127.0.0.1:$ref_port/"
  done

  rows() {  # situation
    for id in ws-bed00000 ws-bee00000; do
      wrk -t1 -c1 -d"${warmup}s" "http://127.0.0.1:$port/api/workshops/$id" >/dev/null
      bench_ab "$rounds" "GET /api/workshops/:id p99 at 1 connection, ${label[$id]}, $1; reference: bare server, same reply ($(stat -c %s "$dir/reply-$id.json") bytes)" \
        ms request "get_ms http://127.0.0.1:$port/api/workshops/$id 99% $dir/get.txt" \
        reference "get_ms ${ref_at[$id]} 99% $dir/ref.txt" || true
      if [ -n "$BENCH_A" ]; then
        echo "  request p99 < 5 ms: median $(bench_fmt "$BENCH_A") ms   $(verdict "$BENCH_A < 5")"
        echo "  context: bare read+parse+serialise of the file: median $(field "$("$tools/bare_save_cycle" load "$dir/workshops/$id.json" 1)" median_ms) ms"
      fi
    done
  }
  rows "without load"

  if [ "$status_code" = 200 ]; then
    local hold_pid load_pid held_before held_after _
    hold_port="$(free_port)"
    "$tools/hold_server" "$hold_port" 1800 >"$dir/hold.log" 2>&1 &
    hold_pid=$!
    wait_listening "$hold_port" "$hold_pid" hold_server
    # Long enough for both rows' rounds; stopped as soon as they are done.
    local load_seconds=$((2 * (2 * rounds * (seconds + 1) + warmup) + 60))
    say "status: 100 GET /api/engine/status?port=$hold_port waiting on a service that never answers"
    wrk -t4 -c100 -d"${load_seconds}s" --timeout 60s \
      "http://127.0.0.1:$port/api/engine/status?port=$hold_port" >"$dir/status-load.txt" 2>&1 &
    load_pid=$!
    for _ in $(seq 1 100); do
      held_before="$(held_now "$dir/hold.log")"
      [ "$held_before" -ge 100 ] && break
      sleep 0.1
    done
    rows "while 100 engine calls hang"
    held_after="$(held_now "$dir/hold.log")"
    stop_pid "$load_pid"
    stop_pid "$hold_pid"
    echo "  connections held by the silent service: $held_before when measuring began, $held_after when it ended"
  else
    echo "GET /api/workshops/:id while engine calls hang"
    cannot "GET /api/engine/status answers $status_code"
  fi
  for id in ws-bed00000 ws-bee00000; do stop_pid "${ref_pid[$id]}"; done
  stop_pid "$ondrel_pid"
}

# ---- the run -----------------------------------------------------------------

install_missing
build_everything

cpu="$(awk -F': *' '/^model name/ {print $2; exit}' /proc/cpuinfo)"
echo "ONDREL benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'): $(nproc) cores (${cpu:-unknown cpu}), $(awk -F= '/^PRETTY_NAME=/ {gsub(/"/, "", $2); print $2}' /etc/os-release), $( (wrk -v 2>&1 || true) | awk 'NR == 1 {print $1, $2}')"
echo "$rounds rounds of each side per comparison, ${seconds}s a round; server: $server${other_server:+; other build: $other_server}"
bench_load_banner start
for part in "${all_parts[@]}"; do
  if wants "$part"; then
    echo
    "bench_$part"
  fi
done
echo
bench_load_banner end
bench_exit
