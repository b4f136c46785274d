#!/usr/bin/env bash
# The image engine's status probe against its references, run by hand (never
# by CI or ctest):
#
#   bench/engine_status.sh
#
# With a stand-in engine up, the median of GET /api/image/status must stay
# within 2 times a bare libcurl GET of the same engine's /health; with nothing
# listening, the probe must answer within 1.5 times a bare refused connect:
# a fresh libcurl GET of the refusing port, the same client as the first
# reference (a raw connect() and the whole route are printed beside it).
# Both sides of each comparison are measured in the same interleaved rounds.
#
# Environment:
#   BENCH_ROUNDS       measured rounds (default 400)
#   ONDREL_BUILD_DIR   the build holding ondrel-server and the layer libraries
#                      (default: build/ of this checkout, built when missing)
# Only 127.0.0.1 is addressed; whatever it starts is stopped when it ends.
set -Eeuo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
rounds="${BENCH_ROUNDS:-400}"
build_dir="${ONDREL_BUILD_DIR:-$root/build}"
# shellcheck source=bench/lib.sh
. "$here/lib.sh"
say() { echo "· $*" >&2; }
die() { echo "bench: $*" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/ondrel-engine-bench.XXXXXX")"
bench_clean_up_on_exit "$work"

if [ ! -x "$build_dir/ondrel-server" ] || [ ! -f "$build_dir/libondrel_image.a" ]; then
  say "building the project in $build_dir"
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build_dir" -j6 >/dev/null
fi
say "building the timer"
g++ -std=c++20 -O2 -Wall -Wextra -DBOOST_ASIO_NO_DEPRECATED -I"$root/src" \
  "$here/engine_probe_timer.cpp" \
  "$build_dir"/libondrel_{image,ollama,steps,app,store,base}.a -lsimdjson -lcurl -pthread \
  -o "$work/timer"

engine_port="$(bench_free_port)" || exit 1
python3 "$root/tests/support/stand_in_engine.py" --host 127.0.0.1 --port "$engine_port" \
  >"$work/engine.log" 2>&1 &
bench_track $!
bench_wait_listening "$engine_port" "$!" "the stand-in engine" || exit 1

server_port="$(bench_free_port)" || exit 1
mkdir -p "$work/server"
(cd "$work/server" && exec env ONDREL_PORT="$server_port" "$build_dir/ondrel-server" \
  >"$work/server.log" 2>&1) &
bench_track $!
bench_wait_listening "$server_port" "$!" "ondrel-server" || exit 1

say "measuring $rounds interleaved rounds"
declare -A median p90 failures
while IFS='|' read -r name m p f; do
  median[$name]="$m"
  p90[$name]="$p"
  failures[$name]="$f"
done < <("$work/timer" "$server_port" "$engine_port" "$rounds")

row() {  # name
  printf '  %-11s median %8.1f µs   p90 %8.1f µs   failed %s\n' "$1" "${median[$1]}" "${p90[$1]}" \
    "${failures[$1]}"
}
verdict() {  # measured reference limit label
  awk -v a="$1" -v b="$2" -v limit="$3" -v label="$4" 'BEGIN {
    ratio = a / b
    printf "  %-40s %.2f× (limit %.1f×) %s\n", label, ratio, limit, (ratio <= limit ? "ok" : "OVER")
    exit (ratio <= limit ? 0 : 1)
  }'
}

echo "engine status probe ($rounds rounds, one request at a time)"
for name in "route up" "bare GET" "health" "probe down" "bare refused" "connect" "route down"; do
  row "$name"
done
status=0
for name in "route up" "probe down" "route down"; do
  [ "${failures[$name]}" = 0 ] || { echo "  !! $name failed ${failures[$name]} times"; status=1; }
done
verdict "${median[route up]}" "${median[bare GET]}" 2 "route up / bare GET" || status=1
verdict "${median[probe down]}" "${median[bare refused]}" 1.5 "probe down / bare libcurl refused" || status=1
echo "  for information (no limit):"
info() { awk -v a="$1" -v b="$2" -v label="$3" 'BEGIN { printf "  %-40s %.2f×\n", label, a / b }'; }
info "${median[probe down]}" "${median[connect]}" "probe down / raw connect()"
info "${median[route down]}" "${median[bare refused]}" "route down / bare libcurl refused"
info "${median[route up]}" "${median[health]}" "route up / the server's /api/health"
exit "$status"
