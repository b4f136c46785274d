#!/usr/bin/env bash
# The model catalogue listing against its bare parts, run by hand (never by CI
# or ctest):
#
#   bench/catalog_listing.sh
#
# With a stand-in Ollama answering /api/tags and a models folder of 2,000
# files (in the two hub models' folders), the median of GET
# /api/models/catalog must stay within 3 times the sum of a bare GET of the
# same stand-in's /api/tags and a bare walk of the same folder, all measured
# in the same interleaved rounds.
#
# Environment:
#   BENCH_ROUNDS       measured rounds (default 200)
#   ONDREL_BUILD_DIR   the build holding ondrel-server (default: build/ of this
#                      checkout, built when missing)
# Only 127.0.0.1 is addressed; whatever it starts is stopped when it ends.
set -Eeuo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
rounds="${BENCH_ROUNDS:-200}"
build_dir="${ONDREL_BUILD_DIR:-$root/build}"
. "$here/lib.sh"
say() { echo "· $*" >&2; }
die() { echo "bench: $*" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/ondrel-catalog-bench.XXXXXX")"
bench_clean_up_on_exit "$work"

if [ ! -x "$build_dir/ondrel-server" ]; then
  say "building the project in $build_dir"
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build_dir" -j6 --target ondrel-server >/dev/null
fi
say "building the timer"
g++ -std=c++20 -O2 -Wall -Wextra "$here/catalog_timer.cpp" -lcurl -o "$work/timer"

say "writing 2,000 model files"
models="$work/server/data/models"
for folder in sd15-lcm minicpm-o-4.5-4bit; do
  for part in $(seq 0 9); do
    mkdir -p "$models/$folder/part$part"
    for file in $(seq 0 99); do printf 'weights' >"$models/$folder/part$part/f$file.bin"; done
  done
done
touch "$models/sd15-lcm/part0/f0.bin.part"
rm "$models/sd15-lcm/part0/f0.bin"

tags_port="$(bench_free_port)"
python3 - "$tags_port" >"$work/tags.log" 2>&1 <<'PY' &
import http.server, json, sys
BODY = json.dumps({"models": [{"name": "qwen3.5:4b", "size": 3400000000,
                               "digest": "sha256:0123456789abcdef", "modified_at": "2025-01-01T00:00:00Z"},
                              {"name": "qwen2.5:1.5b", "size": 986000000,
                               "digest": "sha256:fedcba9876543210", "modified_at": "2025-01-01T00:00:00Z"}]}).encode()
class Tags(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(BODY)))
        self.end_headers()
        self.wfile.write(BODY)
    def log_message(self, *args):
        pass
class Server(http.server.ThreadingHTTPServer):
    request_queue_size = 128
    daemon_threads = True
Server(("127.0.0.1", int(sys.argv[1])), Tags).serve_forever()
PY
bench_track $!
bench_wait_listening "$tags_port" "$!" "the stand-in Ollama" || exit 1

server_port="$(bench_free_port)"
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
done < <("$work/timer" "$server_port" "$tags_port" "$models" "$rounds")

echo "model catalogue listing ($rounds rounds, 2,000 files, one request at a time)"
for name in listing tags walk; do
  printf '  %-8s median %9.1f µs   p90 %9.1f µs   failed %s\n' "$name" "${median[$name]}" \
    "${p90[$name]}" "${failures[$name]}"
done
status=0
for name in listing tags walk; do
  [ "${failures[$name]}" = 0 ] || { echo "  !! $name failed ${failures[$name]} times"; status=1; }
done
awk -v a="${median[listing]}" -v t="${median[tags]}" -v w="${median[walk]}" 'BEGIN {
  ratio = a / (t + w)
  printf "  listing / (tags + walk)   %.2f× (limit 3.0×) %s\n", ratio, (ratio <= 3 ? "ok" : "OVER")
  exit (ratio <= 3 ? 0 : 1)
}' || status=1
exit "$status"
