#!/usr/bin/env bash
# The step routes' benchmark, run by hand (never by CI or ctest):
#
#   bench/steps.sh
#
# POST /api/workshops/:id/steps/1/enter and PUT /api/workshops/:id/artifacts/3
# on workshops of ~200 KB (step 0 confirmed, so that the gate lets step 1
# through), at 1 connection on one workshop and at 16 connections on 16, each
# beside the bare save cycle (bench/bare_save_cycle.cpp: read, parse, write,
# fsync, rename with the server's own parser and writer) in interleaved rounds
# (bench/lib.sh). Target: the median at 1 connection at most 1.5 times the
# bare cycle's.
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
prefix=ws-bc0000
work="$(mktemp -d "${TMPDIR:-/tmp}/ondrel-steps-bench.XXXXXX")"

say() { echo "· $*" >&2; }
die() { echo "bench: $*" >&2; exit 1; }

bench_clean_up_on_exit "$work"

for tool in wrk curl python3; do command -v "$tool" >/dev/null || die "$tool is missing (bench/run.sh installs it)"; done

# ---- builds ------------------------------------------------------------------

bench_server_build || exit 1
bench_build_tools make_workshops bare_save_cycle || exit 1

# ---- the workshops and the server --------------------------------------------

say "writing 16 workshops of ~200 KB with step 0 confirmed"
mkdir -p "$work/workshops"
"$tools/make_workshops" "$work/workshops" 16 200000 "$prefix" >"$work/sizes.txt"
python3 - "$work/workshops" <<'PY'
import json, pathlib, sys
for path in pathlib.Path(sys.argv[1]).glob("*.json"):
    document = json.loads(path.read_text(encoding="utf-8"))
    document["steps"][0]["confirmed"] = True
    path.write_text(json.dumps(document, ensure_ascii=False, indent=2, sort_keys=True),
                    encoding="utf-8")
PY
size="$(awk '{s += $2} END {printf "%.0f", s / NR / 1000}' "$work/sizes.txt")"
cp -r "$work/workshops" "$work/bare"

port="$(bench_free_port)" || exit 1
bench_start_server "$port" "$work/workshops" "$work/server" || exit 1

# ---- one round of one side ---------------------------------------------------

# Median latency of <route> at <connections>; fails on any reply but 2xx.
route_ms() {  # route connections
  BENCH_ROUTE="$1" BENCH_ID_PREFIX="$prefix" wrk -t"$2" -c"$2" -d"${seconds}s" --timeout 10s \
    --latency -s "$here/steps.lua" "http://127.0.0.1:$port" >"$work/wrk.txt"
  if grep -qE 'Non-2xx|Socket errors' "$work/wrk.txt"; then
    grep -E 'Non-2xx|Socket errors' "$work/wrk.txt" >&2
    return 1
  fi
  awk '$1 == "50%" {
    v = $2; unit = v; sub(/[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v)
    printf "%.3f\n", v * ((unit == "us") ? 0.001 : (unit == "s") ? 1000 : 1)
  }' "$work/wrk.txt"
}

bare_ms() {  # threads
  local line
  line="$("$tools/bare_save_cycle" cycle "$work/bare" "$seconds" "$1" "$prefix")" || return 1
  tr ' ' '\n' <<<"$line" | awk -F= '$1 == "median_ms" {print $2}'
}

# ---- the run -----------------------------------------------------------------

echo "ONDREL step routes, $(date -u '+%Y-%m-%d %H:%M UTC'): $(nproc) cores; $rounds rounds of each side, ${seconds}s a round; workshops of ~$size KB"
bench_load_banner start
declare -A targets=([1]="<= 1.5" [16]="")
for route in enter card; do
  case "$route" in
    enter) label="POST /api/workshops/:id/steps/1/enter" check=(-X POST "steps/1/enter") ;;
    card)
      label="PUT /api/workshops/:id/artifacts/3 (a 2 KB card)"
      check=(-X PUT -H 'Content-Type: application/json' --data-binary '{"html":"<p/>"}' "artifacts/3")
      ;;
  esac
  code="$(curl -s -o /dev/null -w '%{http_code}' --max-time 20 "${check[@]:0:${#check[@]}-1}" \
    "http://127.0.0.1:$port/api/workshops/${prefix}00/${check[-1]}" || true)"
  if [ "$code" != 200 ]; then
    echo "$label"
    echo "  !! could not be measured: it answers $code"
    BENCH_FAILED=$((BENCH_FAILED + 1))
    continue
  fi
  for conns in 1 16; do
    BENCH_ROUTE="$route" BENCH_ID_PREFIX="$prefix" wrk -t"$conns" -c"$conns" -d2s \
      -s "$here/steps.lua" "http://127.0.0.1:$port" >/dev/null
    echo
    bench_ab "$rounds" "$label, $conns connection(s) on $conns workshop(s), beside the bare save cycle at $conns thread(s)" \
      ms request "route_ms $route $conns" bare "bare_ms $conns" ${targets[$conns]:+"${targets[$conns]}"} || true
  done
done
echo
bench_load_banner end
bench_exit
