#!/usr/bin/env bash
# A model hub download against curl, run by hand (never by CI or ctest):
#
#   bench/hub_download.sh
#
# A repository of two files, 1 GiB together, served by the stand-in TLS hub
# (tests/support/tls_hub.py) behind the CONNECT proxy of the tests
# (tests/support/connect_proxy.py). The server downloads it through
# POST /api/models/download; curl downloads the same two files through the
# same proxy, trusting the same test CA. Rounds alternate between the two.
# The server's throughput must reach at least 90 % of curl's, and its peak
# resident memory (VmHWM, over its whole life) must stay under 40 MB.
#
# Environment:
#   BENCH_ROUNDS       measured rounds per side (default 5)
#   BENCH_FILE_MIB     size of each of the two files in MiB (default 512)
#   ONDREL_BUILD_DIR   the build holding ondrel-server (default: build/ of this
#                      checkout, built when missing)
# Only 127.0.0.1 is addressed; the proxy sends every tunnel to the local hub.
# The files live in a temporary folder that is removed at the end, as is
# whatever the script started.
set -Eeuo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build_dir="$(realpath -m "${ONDREL_BUILD_DIR:-$root/build}")"
file_mib="${BENCH_FILE_MIB:-512}"
. "$here/lib.sh"
say() { echo "· $*" >&2; }
die() { echo "bench: $*" >&2; exit 1; }

for program in python3 openssl curl; do
  command -v "$program" >/dev/null || die "$program is missing"
done

work="$(mktemp -d "${TMPDIR:-/tmp}/ondrel-hub-bench.XXXXXX")"
bench_clean_up_on_exit "$work"

if [ ! -x "$build_dir/ondrel-server" ]; then
  say "building the project in $build_dir"
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build_dir" -j6 --target ondrel-server >/dev/null
fi

repo="SimianLuo/LCM_Dreamshaper_v7"  # the repository of the catalogue's image model
files=(unet/diffusion_pytorch_model.safetensors text_encoder/model.safetensors)
bytes=$((file_mib * 1024 * 1024))
total=$((2 * bytes))
say "writing two files of $file_mib MiB"
mkdir -p "$work/hub" "$work/curl"
for i in 0 1; do head -c "$bytes" /dev/urandom >"$work/hub/file$i"; done

python3 - "$work" "$repo" "$bytes" "${files[@]}" <<'PY'
import json, sys
work, repo, size, paths = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
routes = {"/api/models/%s/tree/main?recursive=true" % repo:
          {"body": json.dumps([{"type": "file", "path": p, "size": size} for p in paths])}}
for i, p in enumerate(paths):
    routes["/%s/resolve/main/%s" % (repo, p)] = {"file": "%s/hub/file%d" % (work, i)}
json.dump(routes, open(work + "/routes.json", "w"))
PY

# Long enough for the default rounds on a busy machine; the scripts end
# themselves after it should this one die first.
lifetime=1800
python3 "$root/tests/support/tls_hub.py" --certs "$work" --names hf-mirror.com,huggingface.co \
  --routes "$work/routes.json" --log /dev/null --port-file "$work/hub.port" \
  --lifetime "$lifetime" 2>"$work/hub.err" &
bench_track $!
for _ in $(seq 1 600); do [ -s "$work/hub.port" ] && break; sleep 0.05; done
[ -s "$work/hub.port" ] || die "the hub did not start: $(cat "$work/hub.err")"
python3 "$root/tests/support/connect_proxy.py" --to "$(cat "$work/hub.port")" --log /dev/null \
  --port-file "$work/proxy.port" --lifetime "$lifetime" 2>"$work/proxy.err" &
bench_track $!
for _ in $(seq 1 600); do [ -s "$work/proxy.port" ] && break; sleep 0.05; done
[ -s "$work/proxy.port" ] || die "the proxy did not start: $(cat "$work/proxy.err")"
proxy="http://127.0.0.1:$(cat "$work/proxy.port")"

server_port="$(bench_free_port)"
mkdir -p "$work/server"
(cd "$work/server" && exec env ONDREL_PORT="$server_port" HTTPS_PROXY="$proxy" https_proxy= \
  NO_PROXY= no_proxy= SSL_CERT_FILE="$work/ca.crt" ONDREL_MODELS_DIR="$work/models" \
  "$build_dir/ondrel-server" >"$work/server.log" 2>&1) &
server_pid=$!
bench_track "$server_pid"
bench_wait_listening "$server_port" "$server_pid" "ondrel-server" || die "$(tail -n 20 "$work/server.log")"
api="http://127.0.0.1:$server_port/api/models"

now() { date +%s.%N; }
mib_per_s() { awk -v b="$total" -v s="$1" -v e="$2" 'BEGIN {printf "%.1f\n", b / 1048576 / (e - s)}'; }

# One download by the server, from the start request until the listing shows
# it completed.
server_round() {
  rm -rf "$work/models"
  sync
  local start row status
  start="$(now)"
  curl -sS -o /dev/null -H 'Content-Type: application/json' -d '{"id":"sd15-lcm"}' "$api/download"
  while :; do
    # Rows are flat objects: the model's is the one between braces naming it.
    row="$(curl -sS "$api/catalog?port=1" | grep -o '{[^{}]*"id":"sd15-lcm"[^{}]*}')"
    status="$(grep -o '"status":"[a-z]*"' <<<"$row" | cut -d'"' -f4)"
    [ "$status" = downloading ] || break
    sleep 0.02
  done
  local end
  end="$(now)"
  [ "$status" = completed ] || { echo "the download ended as: $(grep -o '"error":"[^"]*"' <<<"$row")"; return 1; }
  mib_per_s "$start" "$end"
}

# The same two files by curl, one after the other, into files of its own.
curl_round() {
  rm -rf "$work/curl"/*
  sync
  local start path i=0
  start="$(now)"
  for path in "${files[@]}"; do
    curl -sS --fail --cacert "$work/ca.crt" -x "$proxy" -o "$work/curl/file$i" \
      "https://hf-mirror.com/$repo/resolve/main/$path"
    i=$((i + 1))
  done
  mib_per_s "$start" "$(now)"
}

bench_load_banner start
bench_ab "${BENCH_ROUNDS:-5}" "hub download of $((2 * file_mib)) MiB in two files, through the proxy" \
  MiB/s server server_round curl curl_round ">= 0.9" || true
peak_kb="$(awk '/^VmHWM:/ {print $2}' "/proc/$server_pid/status")"
awk -v kb="$peak_kb" 'BEGIN {
  mb = kb * 1024 / 1e6
  printf "  server peak resident memory (VmHWM) %.1f MB   (limit 40 MB) %s\n", mb, (mb < 40 ? "PASS" : "MISS")
}'
cmp -s "$work/hub/file0" "$work/models/sd15-lcm/${files[0]}" &&
  cmp -s "$work/hub/file1" "$work/models/sd15-lcm/${files[1]}" ||
  { echo "  !! the server's last download differs from the hub's files"; BENCH_FAILED=$((BENCH_FAILED + 1)); }
bench_load_banner end
bench_exit
