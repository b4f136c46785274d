#!/usr/bin/env bash
# The server's resident memory after large request bodies, run by hand (never
# by CI or ctest):
#
#   bench/large_bodies.sh
#
# Starts ondrel-server on a free port in a temporary folder, sends REQUESTS
# (default 50) PATCH requests of a ~30 MB JSON document (many short texts, as
# a long list of notes would be) to one workshop, CONCURRENCY (default 16) at
# a time, then samples the idle server's resident memory every 5 s for a
# minute. It ends with status 0 when the memory came back under LIMIT_MB
# (default 100) within that minute. Only 127.0.0.1 is addressed; the server is
# stopped when it ends.
#
# Environment:
#   ONDREL_BUILD_DIR  where ondrel-server is built (default: build, built by
#                     scripts/build.sh when missing)
#   REQUESTS, CONCURRENCY, LIMIT_MB
set -Eeuo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
requests="${REQUESTS:-50}"
concurrency="${CONCURRENCY:-16}"
limit_mb="${LIMIT_MB:-100}"

say() { echo "· $*" >&2; }
die() { echo "large_bodies: $*" >&2; exit 1; }
for tool in curl python3; do command -v "$tool" >/dev/null || die "needs $tool"; done

build_dir="${ONDREL_BUILD_DIR:-$root/build}"
if [ ! -x "$build_dir/ondrel-server" ]; then
  [ -z "${ONDREL_BUILD_DIR:-}" ] || die "no ondrel-server in $build_dir"
  bash "$root/scripts/build.sh" ondrel-server >/dev/null
fi
server="$(cd "$build_dir" && pwd)/ondrel-server"

work="$(mktemp -d "${TMPDIR:-/tmp}/ondrel-large.XXXXXX")"
pid=""
cleanup() {
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
mkdir -p "$work/run"
(cd "$work/run" && exec env ONDREL_PORT="$port" "$server" >"$work/server.log" 2>&1) &
pid=$!
base="http://127.0.0.1:$port"
for _ in $(seq 1 100); do
  curl -sf --noproxy '*' "$base/api/health" >/dev/null 2>&1 && break
  kill -0 "$pid" 2>/dev/null || die "the server ended: $(cat "$work/server.log")"
  sleep 0.1
done

rss_mb() { awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$pid/status"; }

id="$(curl -sf --noproxy '*' -X POST -H 'Content-Type: application/json' \
  --data-binary '{"title":"large bodies"}' "$base/api/workshops" |
  python3 -c 'import json,sys; d=json.load(sys.stdin); print(d.get("workshop", d)["id"])')"

# ~30 MB (the limit is 31,457,280 bytes) of short notes.
python3 - "$work/body.json" <<'PY'
import json, sys
note = "a sticky note of about forty bytes ....."
count = 30_000_000 // (len(note) + 3)
body = {"title": "large bodies", "notes": [note] * count}
with open(sys.argv[1], "w") as out:
    json.dump(body, out, separators=(",", ":"))
PY
say "body: $(stat -c %s "$work/body.json") bytes; idle before: $(rss_mb) MB"

started=$(date +%s.%N)
seq 1 "$requests" | xargs -P "$concurrency" -I{} \
  curl -s --noproxy '*' -o /dev/null -w '%{http_code}\n' -X PATCH \
  -H 'Content-Type: application/json' --data-binary @"$work/body.json" \
  "$base/api/workshops/$id" >"$work/codes"
ended=$(date +%s.%N)
ok="$(grep -c '^200$' "$work/codes" || true)"
[ "$ok" -eq "$requests" ] || die "only $ok of $requests requests answered 200"
awk -v n="$requests" -v a="$started" -v b="$ended" 'BEGIN { printf "%d requests of 30 MB in %.1f s\n", n, b - a }'

echo "resident memory after the load: $(rss_mb) MB"
under_at=""
for t in 5 10 15 20 25 30 35 40 45 50 55 60; do
  sleep 5
  now="$(rss_mb)"
  echo "  after ${t} s idle: ${now} MB"
  if [ -z "$under_at" ] && awk -v m="$now" -v l="$limit_mb" 'BEGIN { exit !(m < l) }'; then
    under_at="$t"
  fi
done
if [ -n "$under_at" ]; then
  echo "under ${limit_mb} MB after ${under_at} s idle"
else
  echo "still over ${limit_mb} MB after 60 s idle"
  exit 1
fi
