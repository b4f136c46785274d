#!/usr/bin/env bash
# The step message and whiteboard-photo benchmark, run by hand (never by CI or
# ctest):
#
#   bench/step_messages.sh
#
# Two requests at 1 connection, each beside the bare save cycle of the
# document it saves (bench/bare_save_cycle.cpp: read, parse, write, fsync,
# rename with the server's own parser and writer), in interleaved rounds
# (bench/lib.sh):
#   - POST /api/workshops/:id/steps/0/message without a model (the local label
#     reader answers) on a workshop of ~200 KB;
#   - POST /api/workshops/:id/steps/0/action upload_board_photo with a 6 MB data
#     URL on a workshop that already holds two such photos (~12 MB); its bare
#     side is the ~18 MB document that the upload stores.
# Both requests make their document grow, so bench/restored_request.cpp puts
# the workshop file back before each request, untimed. Target: the request's
# median at most 1.5 times the bare cycle's.
#
# Exit status: 0 when everything could be measured, whatever the figures; 1
# when a measurement could not run. Only 127.0.0.1 is addressed; whatever it
# starts is stopped when it ends. Needs curl, python3 and libsimdjson-dev (for
# the bench programs), as bench/run.sh installs them.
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
work="$(mktemp -d "${TMPDIR:-/tmp}/ondrel-messages-bench.XXXXXX")"

say() { echo "· $*" >&2; }
die() { echo "bench: $*" >&2; exit 1; }

bench_clean_up_on_exit "$work"

for tool in curl python3; do command -v "$tool" >/dev/null || die "$tool is missing (bench/run.sh installs it)"; done

# ---- builds ------------------------------------------------------------------

bench_server_build || exit 1
bench_build_tools make_workshops bare_save_cycle restored_request || exit 1

# ---- the workshops, the request bodies and the server ------------------------

message_id=ws-bm000000
photo_id=ws-bp000000
say "writing a workshop of ~200 KB, one of ~12 MB with two 6 MB photos and one of ~18 MB with three"
mkdir -p "$work/workshops" "$work/bare-message" "$work/bare-photo" "$work/saved"
"$tools/make_workshops" "$work/workshops" 1 200000 ws-bm0000 >/dev/null
"$tools/make_workshops" "$work/workshops" 1 12600000 ws-bp0000 2 6291456 >/dev/null
"$tools/make_workshops" "$work/bare-photo" 1 18900000 ws-bp0000 3 6291456 >/dev/null
cp "$work/workshops/$message_id.json" "$work/bare-message/"
cp "$work/workshops/$message_id.json" "$work/workshops/$photo_id.json" "$work/saved/"
python3 - "$work" <<'PY'
import json, pathlib, sys
work = pathlib.Path(sys.argv[1])
no_model = {"model": ""}
(work / "message.json").write_text(json.dumps(
    {"message": "目标用户：夜班护士", "engine": no_model}, ensure_ascii=False), encoding="utf-8")
data_url = "data:image/jpeg;base64," + "A" * (6 * 1024 * 1024 - len("data:image/jpeg;base64,"))
(work / "photo.json").write_text(json.dumps(
    {"action": "upload_board_photo", "dataUrl": data_url, "name": "白板.jpg", "engine": no_model},
    ensure_ascii=False), encoding="utf-8")
PY
sizes="$(du -k "$work/saved/$message_id.json" "$work/saved/$photo_id.json" "$work/bare-photo/$photo_id.json" | awk '{printf "%s%d KB", (NR > 1 ? ", " : ""), $1}')"

port="$(bench_free_port)" || exit 1
bench_start_server "$port" "$work/workshops" "$work/server" || exit 1

# ---- one round of one side ---------------------------------------------------

request_ms() {  # id path-tail body-file
  "$tools/restored_request" "$port" "$seconds" "$work/workshops/$1.json" "$work/saved/$1.json" \
    "/api/workshops/$1/steps/0/$2" "$3" | tail -n 1
}

bare_ms() {  # folder
  local line
  line="$("$tools/bare_save_cycle" cycle "$1" "$seconds" 1 "$2")" || return 1
  tr ' ' '\n' <<<"$line" | awk -F= '$1 == "median_ms" {print $2}'
}

# ---- the run -----------------------------------------------------------------

echo "ONDREL step messages and photos, $(date -u '+%Y-%m-%d %H:%M UTC'): $(nproc) cores; $rounds rounds of each side, ${seconds}s a round; workshops of $sizes"
bench_load_banner start
for kind in message photo; do
  case "$kind" in
    message)
      label="POST /api/workshops/:id/steps/0/message without a model, ~200 KB workshop"
      id="$message_id" tail=message body="$work/message.json" bare="$work/bare-message" prefix=ws-bm0000
      ;;
    photo)
      label="POST /api/workshops/:id/steps/0/action upload_board_photo, 6 MB onto ~12 MB (bare: the ~18 MB result)"
      id="$photo_id" tail=action body="$work/photo.json" bare="$work/bare-photo" prefix=ws-bp0000
      ;;
  esac
  code="$(curl -s -o /dev/null -w '%{http_code}' --max-time 60 -X POST -H 'Content-Type: application/json' \
    --data-binary "@$body" "http://127.0.0.1:$port/api/workshops/$id/steps/0/$tail" || true)"
  cp "$work/saved/$id.json" "$work/workshops/$id.json"
  if [ "$code" != 200 ]; then
    echo "$label"
    echo "  !! could not be measured: it answers $code"
    BENCH_FAILED=$((BENCH_FAILED + 1))
    continue
  fi
  echo
  bench_ab "$rounds" "$label, 1 connection, beside the bare save cycle" \
    ms request "request_ms $id $tail $body" bare "bare_ms $bare $prefix" "<= 1.5" || BENCH_FAILED=$((BENCH_FAILED + 1))
done
echo
bench_load_banner end
bench_exit
