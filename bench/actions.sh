#!/usr/bin/env bash
# The step action route's benchmark, run by hand (never by CI or ctest):
#
#   bench/actions.sh
#
# 1. POST /api/workshops/:id/steps/0/action with update_field (an action of
#    every step) and with regenerate_candidates and a blank model (a step
#    action whose generator answers its fixed templates without a model call),
#    on workshops of ~200 KB, at 1 and 16 connections, each beside the bare
#    save cycle with the snapshot write (bench/bare_save_cycle.cpp: read,
#    parse, write, fsync, rename, then the snapshot file, with the server's own
#    parser and writer) at as many threads, in interleaved rounds
#    (bench/lib.sh). update_field runs on one workshop per connection;
#    regenerate_candidates takes 64 workshops in turn (bench/actions.lua) and
#    the workshops are restored before each round, so that the notes it appends
#    keep the files near their size.
#    Target: the median at 1 connection at most 1.5 times the bare cycle's.
# 2. GET /api/workshops/:id of one workshop, p99 at 1 connection, while 100
#    regenerate_candidates on other workshops wait on a model service that
#    never answers (bench/hold_server.cpp and bench/hold_actions.py), beside the
#    bare read of that file (read, parse, compact form), after the same row
#    with nothing else running. Target: p99 < 5 ms.
#
# Exit status: 0 when everything could be measured, whatever the figures; 1
# when a measurement could not run. Only 127.0.0.1 is addressed; whatever it
# starts is stopped when it ends. Needs wrk, curl, python3 and libsimdjson-dev
# (for the bench programs), as bench/run.sh installs them.
#
# Environment:
#   BENCH_SECONDS     length of one side of one round (default 3)
#   BENCH_ROUNDS      rounds of each side per comparison (default 5, at least 5)
#   ONDREL_BUILD_DIR  the build to measure (default: build, made by scripts/build.sh)
#   BENCH_BUILD_DIR   where the bench programs are built (default build-bench/tools)
#   BENCH_JOBS        parallel build jobs (default: the number of cores)
set -Eeuo pipefail
trap 'echo "bench: stopped by a failed command at line $LINENO" >&2' ERR

here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=bench/lib.sh
. "$here/lib.sh"
seconds="${BENCH_SECONDS:-3}"
rounds="${BENCH_ROUNDS:-5}"
prefix=ws-ba0000
workshops=64
held=100
work="$(mktemp -d "${TMPDIR:-/tmp}/ondrel-actions-bench.XXXXXX")"

say() { echo "· $*" >&2; }
die() { echo "bench: $*" >&2; exit 1; }

bench_clean_up_on_exit "$work"

for tool in wrk curl python3; do command -v "$tool" >/dev/null || die "$tool is missing (bench/run.sh installs it)"; done

# ---- builds ------------------------------------------------------------------

bench_server_build || exit 1
bench_build_tools make_workshops bare_save_cycle hold_server || exit 1

# ---- the workshops and the server --------------------------------------------

say "writing $workshops workshops of ~200 KB"
mkdir -p "$work/pristine" "$work/workshops"
"$tools/make_workshops" "$work/pristine" "$workshops" 200000 "$prefix" >"$work/sizes.txt"
size="$(awk '{s += $2} END {printf "%.0f", s / NR / 1000}' "$work/sizes.txt")"
cp "$work/pristine"/*.json "$work/workshops/"
cp -r "$work/pristine" "$work/bare"

port="$(bench_free_port)"
bench_start_server "$port" "$work/workshops" "$work/server" || exit 1

# ---- one round of one side ---------------------------------------------------

# Milliseconds at <percentile> ("50%", "99%") of a wrk report; fails on any
# reply but 2xx.
wrk_ms() {  # report percentile
  if grep -qE 'Non-2xx|Socket errors' "$1"; then
    grep -E 'Non-2xx|Socket errors' "$1" >&2
    return 1
  fi
  awk -v p="$2" '$1 == p {
    v = $2; unit = v; sub(/[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v)
    printf "%.3f\n", v * ((unit == "us") ? 0.001 : (unit == "s") ? 1000 : 1)
  }' "$1"
}

# Median latency of the action <route> at <connections>, on restored workshops:
# update_field, which leaves a workshop's size alone, on one workshop per
# connection like the bare cycle; regenerate_candidates over all of them.
action_ms() {  # route connections
  local spread="$workshops"
  [ "$1" = candidates ] || spread="$2"
  cp "$work/pristine"/*.json "$work/workshops/"
  BENCH_ROUTE="$1" BENCH_ID_PREFIX="$prefix" BENCH_THREADS="$2" BENCH_WORKSHOPS="$spread" \
    wrk -t"$2" -c"$2" -d"${seconds}s" --timeout 10s --latency -s "$here/actions.lua" \
    "http://127.0.0.1:$port" >"$work/wrk.txt"
  wrk_ms "$work/wrk.txt" 50%
}

field() { tr ' ' '\n' <<<"$1" | awk -F= -v k="$2" '$1 == k {print $2}'; }

bare_ms() {  # threads
  local line
  line="$("$tools/bare_save_cycle" cycle "$work/bare" "$seconds" "$1" "$prefix" "$work/bare-output")" || return 1
  field "$line" median_ms
}

get_p99_ms() {  # id
  wrk -t1 -c1 -d"${seconds}s" --latency "http://127.0.0.1:$port/api/workshops/$1" >"$work/get.txt"
  wrk_ms "$work/get.txt" 99%
}

bare_load_p99_ms() {  # id
  local line
  line="$("$tools/bare_save_cycle" load "$work/pristine/$1.json" "$seconds")" || return 1
  field "$line" p99_ms
}

# One answer of the route, so that a refusal is reported instead of timed.
answers() {  # body
  curl -s -o /dev/null -w '%{http_code}' --max-time 20 -X POST -H 'Content-Type: application/json' \
    --data-binary "$1" "http://127.0.0.1:$port/api/workshops/${prefix}00/steps/0/action" || true
}

# ---- the run -----------------------------------------------------------------

echo "ONDREL step actions, $(date -u '+%Y-%m-%d %H:%M UTC'): $(nproc) cores; $rounds rounds of each side, ${seconds}s a round; workshops of ~$size KB"
bench_load_banner start
declare -A targets=([1]="<= 1.5" [16]="")
for route in field candidates; do
  case "$route" in
    field)
      label="update_field"
      body='{"action":"update_field","key":"目标用户","value":"夜班护士"}'
      ;;
    candidates)
      label="regenerate_candidates (blank model: the templates)"
      body='{"action":"regenerate_candidates","engine":{"model":""}}'
      ;;
  esac
  code="$(answers "$body")"
  if [ "$code" != 200 ]; then
    echo "$label"
    echo "  !! could not be measured: it answers $code"
    BENCH_FAILED=$((BENCH_FAILED + 1))
    continue
  fi
  for conns in 1 16; do
    action_ms "$route" "$conns" >/dev/null  # warm-up
    echo
    spread="$conns workshop(s)"
    [ "$route" = field ] || spread="$workshops workshops in turn"
    bench_ab "$rounds" "POST /api/workshops/:id/steps/0/action $label, $conns connection(s) on $spread, beside the bare save cycle with its snapshot at $conns thread(s)" \
      ms request "action_ms $route $conns" bare "bare_ms $conns" ${targets[$conns]:+"${targets[$conns]}"} || true
  done
done

held_now() { awk -F'[ =]' '/^open=/ {v = $2} END {print v + 0}' "$1"; }

echo
cp "$work/pristine"/*.json "$work/workshops/"
get_p99_ms "${prefix}00" >/dev/null  # warm-up
bench_ab "$rounds" "GET /api/workshops/:id p99 at 1 connection, nothing else running, beside the bare read of the file (read, parse, compact form)" \
  ms request "get_p99_ms ${prefix}00" bare "bare_load_p99_ms ${prefix}00" || true

echo
hold_port="$(bench_free_port)"
"$tools/hold_server" "$hold_port" 1800 >"$work/hold.log" 2>&1 &
hold_pid=$!
bench_track "$hold_pid"
bench_wait_listening "$hold_port" "$hold_pid" hold_server || exit 1
say "$held regenerate_candidates waiting on a model service on port $hold_port that never answers"
python3 "$here/hold_actions.py" "$port" "$hold_port" "$held" "$prefix" "$workshops" >"$work/holder.log" 2>&1 &
holder_pid=$!
bench_track "$holder_pid"
held_before=0
for _ in $(seq 1 300); do
  held_before="$(held_now "$work/hold.log")"
  [ "$held_before" -ge "$held" ] && break
  sleep 0.1
done
label="GET /api/workshops/:id p99 at 1 connection while $held actions wait on a silent model service, beside the bare read of the file (read, parse, compact form)"
if [ "$held_before" -lt "$held" ]; then
  echo "$label"
  echo "  !! could not be measured: only $held_before of $held model calls reached the silent service"
  BENCH_FAILED=$((BENCH_FAILED + 1))
else
  if bench_ab "$rounds" "$label" ms request "get_p99_ms ${prefix}00" bare "bare_load_p99_ms ${prefix}00"; then
    verdict=MISS
    bench_holds "$BENCH_A" "< 5" && verdict=PASS
    echo "  request p99 < 5 ms: median of the rounds $(bench_fmt "$BENCH_A") ms   $verdict"
  fi
  echo "  model calls held by the silent service: $held_before when measuring began, $(held_now "$work/hold.log") when it ended"
fi
bench_stop_pid "$holder_pid"
bench_stop_pid "$hold_pid"

echo
bench_load_banner end
bench_exit
