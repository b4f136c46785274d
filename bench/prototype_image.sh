#!/usr/bin/env bash
# The step-4 prototype image's benchmark, run by hand (never by CI or ctest):
#
#   bench/prototype_image.sh
#
# POST /api/workshops/:id/steps/4/generate-image with a blank chat model (the
# fixed prompt, no language-model call) against the stand-in image engine
# answering an image of 1 MiB (its base64 text about 1.4 MB), one request at a
# time, beside the sum of what the route cannot avoid, measured in the same
# interleaved rounds (bench/lib.sh): a bare POST of the same engine request to
# the stand-in through the server's own client, fresh for each request as the
# route's is (bench/engine_post_timer.cpp), plus the bare save cycle
# (bench/bare_save_cycle.cpp: read, parse, write, fsync, rename with the
# server's own parser and writer) of the document the route leaves behind.
# Target: the route's median at most 1.5 times that sum.
#
# The server keeps a document's megabyte buffers in its allocator's arenas
# while requests come (src/base/allocator.*) and gives the memory back a
# moment after the last large request, so that back-to-back requests find
# their pages in place, as the bare programs do.
#
# Exit status: 0 when everything could be measured, whatever the figures; 1
# when a measurement could not run. Only 127.0.0.1 is addressed; whatever it
# starts is stopped when it ends. Needs wrk, curl, python3 and libsimdjson-dev
# (for the bench programs), as bench/run.sh installs them.
#
# Environment:
#   BENCH_SECONDS     length of one side of one round (default 3)
#   BENCH_ROUNDS      rounds of each side (default 5, at least 5)
#   BENCH_IMAGE_BYTES size of the engine's image before base64 (default 1048576)
#   ONDREL_BUILD_DIR  the build to measure (default: build, made by scripts/build.sh)
#   BENCH_BUILD_DIR   where the bench programs are built (default build-bench/tools)
#   BENCH_JOBS        parallel build jobs (default: the number of cores)
set -Eeuo pipefail
trap 'echo "bench: stopped by a failed command at line $LINENO" >&2' ERR

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
# shellcheck source=bench/lib.sh
. "$here/lib.sh"
seconds="${BENCH_SECONDS:-3}"
rounds="${BENCH_ROUNDS:-5}"
image_bytes="${BENCH_IMAGE_BYTES:-1048576}"
id=ws-img00
work="$(mktemp -d "${TMPDIR:-/tmp}/ondrel-image-bench.XXXXXX")"

die() { echo "bench: $*" >&2; exit 1; }

bench_clean_up_on_exit "$work"

for tool in wrk curl python3; do command -v "$tool" >/dev/null || die "$tool is missing (bench/run.sh installs it)"; done

# ---- builds ------------------------------------------------------------------

bench_server_build || exit 1
bench_build_tools bare_save_cycle engine_post_timer || exit 1

# ---- the stand-in engine, the workshop and the server -------------------------

engine_port="$(bench_free_port)"
STAND_IN_ENGINE_LIFETIME=3600 python3 "$root/tests/support/stand_in_engine.py" \
  --host 127.0.0.1 --port "$engine_port" >"$work/engine.log" 2>&1 &
bench_track $!
bench_wait_listening "$engine_port" "$!" "the stand-in engine" || die "no stand-in engine"

# The engine's answer (too large for the environment, so set over HTTP), the
# request the route sends it, and a workshop whose first four steps are
# confirmed and whose chat model is blank.
python3 - "$work" "$image_bytes" <<'PY'
import base64, json, os, sys
work, size = sys.argv[1], int(sys.argv[2])
image = base64.b64encode(os.urandom(size)).decode()
reply = json.dumps({"image_base64": image, "mime_type": "image/png", "elapsed_ms": 850,
                    "model": "SD 1.5 + LCM"})
with open(os.path.join(work, "reply.json"), "w") as out:
    json.dump({"path": "/api/generate", "status": 200, "body": reply}, out)
style = ("clean modern UI dashboard wireframe mockup, flat vector interface design, crisp "
         "minimal layout, soft neutral background, high readability")
request = {"guidance_scale": 1.5, "height": 512,
           "negative_prompt": "blurry, low quality, distorted, watermark, ugly, text, letters, subtitle",
           "prompt": style + ", design thinking prototype concept for modern smart campus and collaborative service",
           "steps": 6, "width": 768}
with open(os.path.join(work, "engine_request.json"), "w") as out:
    out.write(json.dumps(request, separators=(",", ":"), ensure_ascii=False))
steps = []
for index in range(6):
    steps.append({"confirmed": index < 4, "fields": {}, "notes": [], "prototypeImage": None,
                  "customPrototypeImage": None, "generatedPrompt": None})
steps[3]["fields"] = {"一句话点子": "共享雨伞柜"}
steps[4]["fields"] = {"原型用途": "验证借还流程", "展示图说明": "校门口的智能柜"}
document = {"id": "ws-img00", "title": "原型图基准", "teamName": "基准队", "members": "",
            "createdAt": "2026-01-01T00:00:00+00:00", "updatedAt": "2026-01-01T00:00:00+00:00",
            "engine": {"model": "", "port": 11434}, "steps": steps,
            "artifacts": {"drafts": [None] * 10, "saved": [None] * 10},
            "report": {"markdown": None, "confirmed": False, "facts": {}}}
os.makedirs(os.path.join(work, "workshops"))
with open(os.path.join(work, "workshops", "ws-img00.json"), "w", encoding="utf-8") as out:
    out.write(json.dumps(document, ensure_ascii=False, indent=2, sort_keys=True))
PY
curl -sf --max-time 20 -o /dev/null -H 'Content-Type: application/json' \
  --data-binary "@$work/reply.json" "http://127.0.0.1:$engine_port/stand-in/reply" ||
  die "the stand-in refused its reply"

port="$(bench_free_port)"
bench_start_server "$port" "$work/workshops" "$work/server" || die "no server"

route_url="http://127.0.0.1:$port/api/workshops/$id/steps/4/generate-image"
route_body="{\"imagePort\":$engine_port}"
code="$(curl -s -o "$work/first.json" -w '%{http_code}' --max-time 130 \
  -H 'Content-Type: application/json' --data-binary "$route_body" "$route_url" || true)"
[ "$code" = 200 ] || die "the route answers $code: $(head -c 300 "$work/first.json")"

# ---- one round of one side ---------------------------------------------------

# Median latency of one POST at one connection; fails on any reply but 2xx.
post_ms() {  # url body
  BENCH_BODY="$2" wrk -t1 -c1 -d"${seconds}s" --timeout 130s \
    --latency -s "$here/prototype_image.lua" "$1" >"$work/wrk.txt"
  if grep -qE 'Non-2xx|Socket errors' "$work/wrk.txt"; then
    grep -E 'Non-2xx|Socket errors' "$work/wrk.txt" >&2
    return 1
  fi
  awk '$1 == "50%" {
    v = $2; unit = v; sub(/[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v)
    printf "%.3f\n", v * ((unit == "us") ? 0.001 : (unit == "s") ? 1000 : 1)
  }' "$work/wrk.txt"
}

route_ms() { post_ms "$route_url" "$route_body"; }

# The bare engine request, then the bare save cycle of the document as the
# route has just left it; prints their sum.
bare_sum_ms() {
  local engine cycle
  engine="$("$tools/engine_post_timer" "$engine_port" /api/generate "$work/engine_request.json" \
    "$seconds")" || return 1
  engine="$(tr ' ' '\n' <<<"$engine" | awk -F= '$1 == "median_ms" {print $2}')"
  mkdir -p "$work/bare"
  cp "$work/workshops/$id.json" "$work/bare/$id.json"
  cycle="$("$tools/bare_save_cycle" cycle "$work/bare" "$seconds" 1 "${id%00}")" || return 1
  cycle="$(tr ' ' '\n' <<<"$cycle" | awk -F= '$1 == "median_ms" {print $2}')"
  echo "bare engine request $engine ms + bare save cycle $cycle ms" >&2
  awk -v a="$engine" -v b="$cycle" 'BEGIN {printf "%.3f\n", a + b}'
}

# ---- the run -----------------------------------------------------------------

doc_kb="$(($(stat -c %s "$work/workshops/$id.json") / 1000))"
echo "ONDREL step-4 prototype image, $(date -u '+%Y-%m-%d %H:%M UTC'): $(nproc) cores; $rounds rounds of each side, ${seconds}s a round; an image of $image_bytes bytes, a stored document of ~$doc_kb KB"
bench_load_banner start
bench_ab "$rounds" "POST /api/workshops/:id/steps/4/generate-image (blank model), beside a bare engine request plus the bare save cycle" \
  ms route "route_ms" "bare sum" "bare_sum_ms" "<= 1.5" || true
echo
bench_load_banner end
bench_exit
