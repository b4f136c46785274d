#!/usr/bin/env bash
# PDF export and read-aloud against the bare programs they run, by hand
# (never by CI or ctest):
#
#   bench/speech_pdf.sh [pdf] [speech]   (both when none is named)
#
#   pdf     POST /api/export/pdf of a ~50 KB Chinese report page beside a bare
#           chromium --headless --print-to-pdf of the same page with the same
#           flags and a fresh profile folder; target: median ratio <= 1.15
#   speech  POST /api/voice/tts of a 500-character text with the espeak-ng
#           fallback beside a bare espeak-ng of the text as the server speaks
#           it (the clean-up keeps its first 280 characters), with the same
#           voice and audio environment; target <= 1.15
#
# Both sides of each comparison run in alternating rounds (bench/lib.sh), one
# run per side and round, in milliseconds: a request from curl's connect to
# the reply's last byte (curl's own start-up is not the server's), a bare
# program from its start to its end.
#
# Environment:
#   BENCH_ROUNDS       rounds per comparison (default 11, at least 5)
#   ONDREL_BUILD_DIR   the build holding ondrel-server (default: build/ of this
#                      checkout, built when missing)
# Needs chromium, espeak-ng and curl (scripts/setup.sh installs the first
# two). Only 127.0.0.1 is addressed; whatever it starts is stopped when it ends.
set -Eeuo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
# shellcheck source=bench/lib.sh
. "$here/lib.sh"
rounds="${BENCH_ROUNDS:-11}"
build_dir="${ONDREL_BUILD_DIR:-$root/build}"
say() { echo "· $*" >&2; }
die() { echo "bench: $*" >&2; exit 1; }

parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(pdf speech)
for part in "${parts[@]}"; do
  case "$part" in pdf | speech) ;; *) die "unknown part: $part (pdf speech)" ;; esac
done
wants() { local p; for p in "${parts[@]}"; do [ "$p" = "$1" ] && return 0; done; return 1; }

for program in chromium espeak-ng curl python3; do
  command -v "$program" >/dev/null || die "$program is missing (scripts/setup.sh installs it)"
done
command -v pwsh >/dev/null || command -v powershell.exe >/dev/null &&
  die "PowerShell is on PATH: the server would read aloud through it, not espeak-ng"

work="$(mktemp -d "${TMPDIR:-/tmp}/ondrel-speech-pdf-bench.XXXXXX")"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ ! -x "$build_dir/ondrel-server" ]; then
  say "building the project in $build_dir"
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build_dir" -j6 >/dev/null
fi

# The server, with a temporary folder of its own and no speech runtime, so that
# read-aloud goes to espeak-ng.
port="$(bench_free_port)" || exit 1
mkdir -p "$work/server" "$work/tmp" "$work/no-runtime"
(cd "$work/server" && exec env ONDREL_PORT="$port" TMPDIR="$work/tmp" \
  ONDREL_SPEECH_RUNTIME="$work/no-runtime" "$build_dir/ondrel-server" >"$work/server.log" 2>&1) &
server_pid=$!
bench_wait_listening "$port" "$server_pid" ondrel-server || exit 1

# Microseconds of the wall clock, without starting a program.
now_us() { local t="$EPOCHREALTIME"; echo "${t//[.,]/}"; }
since_ms() { awk -v a="$1" -v b="$(now_us)" 'BEGIN {printf "%.1f\n", (b - a) / 1000}'; }

# One request; prints its milliseconds, fails unless it answers 200.
post_ms() {  # path body-file
  local status seconds
  read -r status seconds < <(curl -s -o "$work/reply" -w '%{http_code} %{time_total}\n' \
    --max-time 300 -H 'Content-Type: application/json' --data-binary "@$2" \
    "http://127.0.0.1:$port$1")
  [ "$status" = 200 ] || { echo "status $status: $(head -c 300 "$work/reply")"; return 1; }
  awk -v s="$seconds" 'BEGIN {printf "%.1f\n", s * 1000}'
}

bench_load_banner start

if wants pdf; then
  say "writing a ~50 KB report page"
  python3 - "$work" "$port" <<'PY'
import json, sys
work, port = sys.argv[1], sys.argv[2]
rows = "".join(
    "<tr><td>第 %02d 条</td><td>同学们在食堂排队太久，午休时间被压缩，需要更快的取餐方式。</td>"
    "<td>访谈与观察</td></tr>" % i for i in range(1, 340))
page = ("<!doctype html><html><head><meta charset=\"utf-8\"><title>项目报告</title>"
        "<style>body{font-family:sans-serif} td{border:1px solid #999;padding:4px}</style>"
        "</head><body><h1>项目报告</h1><h2>第 02 步 · 共情用户</h2><table>" + rows +
        "</table></body></html>")
with open(work + "/page.json", "w") as out:
    json.dump({"html": page, "filename": "项目报告"}, out, ensure_ascii=False)
# The bare run prints the page exactly as the server hands it to the browser.
based = page.replace("<head>", "<head><base href=\"http://127.0.0.1:%s/\">" % port, 1)
with open(work + "/page.html", "w") as out:
    out.write(based)
print("page: %d bytes" % len(page.encode()))
PY
  sandbox=()
  [ "$(id -u)" = 0 ] && sandbox=(--no-sandbox)
  bare_pdf_ms() {
    local start profile
    start="$(now_us)"
    profile="$(mktemp -d "$work/profile.XXXXXX")"
    chromium --headless --disable-gpu --no-pdf-header-footer --print-to-pdf="$work/bare.pdf" \
      "${sandbox[@]}" --user-data-dir="$profile" --no-first-run --disable-background-networking \
      "file://$work/page.html" >/dev/null 2>&1 || { echo "chromium failed"; return 1; }
    rm -rf "$profile"
    since_ms "$start"
    head -c 5 "$work/bare.pdf" | grep -q '%PDF-' || { echo "no PDF"; return 1; }
  }
  post_ms /api/export/pdf "$work/page.json" >/dev/null  # warm-up
  bare_pdf_ms >/dev/null
  bench_ab "$rounds" "PDF export of a 50 KB report page" ms \
    "export" "post_ms /api/export/pdf $work/page.json" "bare chromium" bare_pdf_ms "<= 1.15" || true
fi

if wants speech; then
  # 50 sentences of 10 characters: the clean-up keeps the first 28 (280 characters).
  sentence="我们一起讨论用户需求。"
  text=""
  for _ in $(seq 1 50); do text+="$sentence"; done
  spoken=""
  for _ in $(seq 1 28); do spoken+="$sentence"; done
  python3 -c 'import json,sys; json.dump({"text": sys.argv[1]}, open(sys.argv[2], "w"), ensure_ascii=False)' \
    "$text" "$work/speech.json"
  printf '%s' "$spoken" >"$work/spoken.txt"
  # The voice and the audio environment the server gives espeak-ng.
  quiet=(env PULSE_SERVER=unix:/dev/null/no-sound-server PULSE_CLIENTCONFIG=/dev/null)
  voice=cmn
  "${quiet[@]}" espeak-ng --voices=cmn | awk '$2 == "cmn-latn-pinyin" {found = 1} END {exit !found}' &&
    voice=cmn-latn-pinyin
  bare_espeak_ms() {
    local start
    start="$(now_us)"
    "${quiet[@]}" espeak-ng -v "$voice" -s 161 -w "$work/bare.wav" --stdin <"$work/spoken.txt" ||
      { echo "espeak-ng failed"; return 1; }
    since_ms "$start"
  }
  post_ms /api/voice/tts "$work/speech.json" >/dev/null  # warm-up
  bench_ab "$rounds" "read-aloud of a 500-character text through espeak-ng" ms \
    "read-aloud" "post_ms /api/voice/tts $work/speech.json" "bare espeak-ng" bare_espeak_ms \
    "<= 1.15" || true
fi

bench_load_banner end
bench_exit
