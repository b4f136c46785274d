#!/usr/bin/env bash
# The walk of docs/API.md as a check: one workshop from its creation through
# the six steps to the project report, a PDF and a read-aloud, with no
# language model (the workshop is created with an empty model, so every draft
# comes from the fixed fallbacks), then a look at the model catalogue.
#
#   docs/walkthrough.sh [http://127.0.0.1:PORT]   (default http://127.0.0.1:3456)
#
# It starts nothing: a server must already listen at the address, which must
# be on 127.0.0.1. It creates one workshop there and leaves it; its own files
# (replies, the PDF, the WAV) go into a temporary folder that it removes.
# Exit status 0 when every reply is what the guide says; 1 at the first reply
# that is not (the request and the reply are printed); 2 for a bad address or
# a missing tool. Needs curl and python3 (scripts/setup.sh --test installs
# both); the PDF and the read-aloud need the server's chromium and espeak-ng.
set -euo pipefail

ONDREL="${1:-http://127.0.0.1:3456}"
if ! [[ "$ONDREL" =~ ^http://127\.0\.0\.1:[0-9]+$ ]]; then
  echo "walkthrough: the address must be http://127.0.0.1:PORT, not '$ONDREL'" >&2
  exit 2
fi
for tool in curl python3; do
  command -v "$tool" >/dev/null || { echo "walkthrough: $tool is missing" >&2; exit 2; }
done
work="$(mktemp -d "${TMPDIR:-/tmp}/ondrel-walkthrough-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

# api METHOD PATH [JSON-BODY]: sends one request (never through a proxy) and
# prints the reply's body; the guide defines it the same way. Here the body
# is also kept in ./body and the status in ./status for the checks.
api() {
  local request=(-sS --noproxy '*' -X "$1" "$ONDREL$2")
  if [ $# -ge 3 ]; then request+=(-H 'Content-Type: application/json' --data-binary "$3"); fi
  printf '%s %s\n' "$1" "$2" >request
  : >body
  curl "${request[@]}" -o body -w '%{http_code}' >status || true  # status 000: no reply
  cat body
}

# field PATH: the value at PATH (keys and array indexes joined by ".") of the
# JSON on standard input; a text as it is, anything else as compact JSON, and
# the length of an array or object for a last segment "#".
field() {
  python3 -c '
import json, sys
value = json.load(sys.stdin)
for key in sys.argv[1].split("."):
    if key == "#":
        value = len(value)
    else:
        value = value[int(key)] if isinstance(value, list) else value[key]
print(value if isinstance(value, str) else json.dumps(value, ensure_ascii=False, separators=(",", ":")))
' "$1"
}

fail() {
  echo "walkthrough: $(cat request): $1" >&2
  head -c 2000 body >&2 || true
  echo >&2
  exit 1
}

# expect STATUS [PATH VALUE]...: the last reply (its body on standard input)
# has STATUS, and each PATH holds VALUE exactly (as `field` prints it).
expect() {
  cat >/dev/null
  local status
  status="$(cat status)"
  [ "$status" = "$1" ] || fail "status $status, expected $1"
  shift
  while [ $# -ge 2 ]; do
    local got
    got="$(field "$1" <body)" || fail "no $1 in the reply"
    [ "$got" = "$2" ] || fail "$1 is '$got', expected '$2'"
    shift 2
  done
}

# starts_with TEXT: the file on standard input begins with TEXT.
starts_with() {
  local head
  head="$(head -c "$(printf '%s' "$1" | wc -c)")"
  [ "$head" = "$1" ] || fail "the file begins with '$head', expected '$1'"
}

# ---- The server answers.
api GET /api/health | expect 200 ok true version 2.1.0

# ---- A workshop without a model.
WS=$(api POST /api/workshops '{"title":"交接改进","teamName":"蓝队","members":"小林、小周","engine":{"model":""}}' | field workshop.id)
expect 200 workshop.title 交接改进 workshop.engine.model '' workshop.steps.# 6 </dev/null
[[ "$WS" =~ ^ws-[0-9a-f]{8}$ ]] || fail "the new id is '$WS'"

# ---- Step 0 (第 01 步 · 理解与提出问题): the problem.
api POST "/api/workshops/$WS/steps/1/enter" | expect 403 unlocked false error '前序步骤尚未确认，当前步骤已锁定。'
api POST "/api/workshops/$WS/steps/0/enter" | expect 200 unlocked true
api POST "/api/workshops/$WS/steps/0/message" '{"message":"目标用户：夜班护士\n具体场景：交接班\n遇到的问题：口头交接容易漏项"}' | expect 200 aiPowered false reply '可以从三个角度研究。请比较后点选一个作为本轮命题。' workshop.steps.0.candidates.# 3
api POST "/api/workshops/$WS/steps/0/message" '{"message":"修改命题 2：如何让夜班护士交接不漏项？"}' | expect 200 reply '已更新候选命题 2。请比较后点击下方按钮选定本轮命题。'
api PUT "/api/workshops/$WS/artifacts/0" '{"html":"<section>问题方向卡</section>"}' | expect 200 ownerStep 0 workshop.artifacts.saved.0 '<section>问题方向卡</section>'
api POST "/api/workshops/$WS/steps/0/action" '{"action":"choose_topic","index":1}' | expect 200 workshop.steps.0.chosen '如何让夜班护士交接不漏项？' workshop.steps.0.confirmed true

# ---- Step 1 (第 02 步 · 共情用户): the interview.
api POST "/api/workshops/$WS/steps/1/enter" | expect 200 unlocked true
api POST "/api/workshops/$WS/steps/1/message" '{"message":"学生拟题：你最近一次交接漏了什么？"}' | expect 200 reply '已记录学生拟题，将随主要问题一起核对。'
api POST "/api/workshops/$WS/steps/1/message" '{"message":"访谈对象：护士长；想了解什么：交接习惯"}' | expect 200 reply '已为「护士长」拟好两栏访谈提纲草稿。核对满意后点击「确认访谈提纲」。' workshop.steps.1.guideVersion 1
api POST "/api/workshops/$WS/steps/1/message" '{"message":"修改扩展问题：交接时谁在场？"}' | expect 200 reply '已更新扩展问题（V2）。请核对两栏问题，满意后点击「确认访谈提纲」。' workshop.steps.1.guideDraft.扩展问题 '交接时谁在场？'
api POST "/api/workshops/$WS/steps/1/action" '{"action":"confirm_guide"}' | expect 200 workshop.steps.1.ready true workshop.steps.1.fields.扩展问题 '交接时谁在场？'
api POST "/api/workshops/$WS/steps/1/action" '{"action":"submit_interview_recording","transcript":"护士长：交接的时候最怕漏掉药品。每次都要翻三个本子才能找齐！"}' | expect 200 workshop.steps.1.interviewQuotes '["护士长：交接的时候最怕漏掉药品","每次都要翻三个本子才能找齐"]'
api POST "/api/workshops/$WS/steps/1/action" '{"action":"select_interview_quote","quote":"交接的时候最怕漏掉药品"}' | expect 200 workshop.steps.1.fields.一句原话 '交接的时候最怕漏掉药品' workshop.steps.1.canConfirm false
api POST "/api/workshops/$WS/steps/1/action" '{"action":"submit_discovery_description","scene":"凌晨四点的交接班","behavior":"一边交接一边翻记录本"}' | expect 200 workshop.steps.1.fields.当时情境 '凌晨四点的交接班' workshop.steps.1.canConfirm true
api POST "/api/workshops/$WS/steps/1/action" '{"action":"upload_board_photo","dataUrl":"data:image/png;base64,iVBORw0KGgo=","name":"访谈白板.png"}' | expect 200 workshop.steps.1.boardPhotos.0.name 访谈白板.png workshop.steps.1.discoveryPhoto 'data:image/png;base64,iVBORw0KGgo='
api POST "/api/workshops/$WS/steps/1/action" '{"action":"confirm_step"}' | expect 200 workshop.steps.1.confirmed true

# ---- Step 2 (第 03 步 · 综合与定义): persona and HMW; users and scene come from step 0.
api POST "/api/workshops/$WS/steps/2/enter" | expect 200 workshop.steps.2.fields.目标用户 夜班护士 workshop.steps.2.fields.具体场景 交接班
api POST "/api/workshops/$WS/steps/2/message" '{"message":"画像名称：小林\n核心需求：安心交接\n核心阻碍：信息零散\n期望结果：零漏项"}' | expect 200 reply '核心字段已齐备。请先选择用户画像侧重点，再发送「HMW 原稿：……」。' workshop.steps.2.canConfirm true
api POST "/api/workshops/$WS/steps/2/action" '{"action":"choose_persona_focus","focus":"效率"}' | expect 200 workshop.steps.2.personaChosen 效率 workshop.steps.2.personaDetails.职位 护士长
api POST "/api/workshops/$WS/steps/2/message" '{"message":"HMW 原稿：我们如何让交接不漏项"}' | expect 200 reply '已基于你的 HMW 原稿生成 3 个改写候选。请对比原稿与改写版本，选定本轮 HMW。' workshop.steps.2.hmwRewrites.0 '我们如何帮助夜班护士在交接班中克服信息零散，从而零漏项？'
api POST "/api/workshops/$WS/steps/2/action" '{"action":"choose_hmw","text":"我们如何帮助夜班护士在交接班中克服信息零散，从而零漏项？"}' | expect 200 workshop.steps.2.hmwChoice '我们如何帮助夜班护士在交接班中克服信息零散，从而零漏项？'
api POST "/api/workshops/$WS/steps/2/action" '{"action":"confirm_step"}' | expect 200 workshop.steps.2.confirmed true

# ---- Step 3 (第 04 步 · 创意发散): the idea phases.
api POST "/api/workshops/$WS/steps/3/message" '{"message":"速写点子：扫码交接"}' | expect 200 reply '已记录这一项速写点子。可继续分享其他速写，或选一个作为 SCAMPER 改造起点。' workshop.steps.3.ideas.sketches '["扫码交接"]'
api POST "/api/workshops/$WS/steps/3/action" '{"action":"ideas_seed","seed":"扫码交接"}' | expect 200 workshop.steps.3.ideas.phase scamper
api POST "/api/workshops/$WS/steps/3/message" '{"message":"改造点子：加语音备注"}' | expect 200 reply '已记录「S · 替换」的改造变体。可换一个 SCAMPER 维度继续深化，或点击进入小组投票。'
api POST "/api/workshops/$WS/steps/3/action" '{"action":"ideas_vote","text":"加语音备注","delta":2}' | expect 200 workshop.steps.3.ideas.votes.加语音备注 2
api POST "/api/workshops/$WS/steps/3/action" '{"action":"ideas_select_winner","text":"扫码加语音交接"}' | expect 200 workshop.steps.3.ideas.phase usage workshop.steps.3.fields.一句话点子 扫码加语音交接
api POST "/api/workshops/$WS/steps/3/message" '{"message":"使用过程：交班前扫码，口述补充"}' | expect 200 workshop.steps.3.ideas.phase test
api POST "/api/workshops/$WS/steps/3/message" '{"message":"最想验证什么：交接是否更快"}' | expect 200 reply '资料齐备。确认后，右侧会输出点子描述单（4-1），并解锁第 05 步「制作原型」。' workshop.steps.3.ideas.phase ready workshop.steps.3.canConfirm true
api POST "/api/workshops/$WS/steps/3/action" '{"action":"confirm_step"}' | expect 200 workshop.steps.3.confirmed true

# ---- Step 4 (第 05 步 · 制作原型): a timed activity fills the fields.
api POST "/api/workshops/$WS/steps/4/action" '{"action":"summarize_activity","activityTitle":"原型速写","durationSeconds":120,"transcript":"原型用途：演示扫码交接\n展示图说明：扫码界面"}' | expect 200 workshop.steps.4.fields '{"原型用途":"演示扫码交接","展示图说明":"扫码界面"}' workshop.steps.4.activityLogs.# 1
api POST "/api/workshops/$WS/steps/4/action" '{"action":"select_prototype_type","typeIndex":2}' | expect 200 workshop.steps.4.prototypeImage 2 workshop.steps.4.storyboardPanels.# 9 workshop.steps.4.canConfirm true
api POST "/api/workshops/$WS/steps/4/action" '{"action":"approve_storyboard"}' | expect 200 workshop.steps.4.storyApproved true
api POST "/api/workshops/$WS/steps/4/action" '{"action":"confirm_step"}' | expect 200 workshop.steps.4.confirmed true

# ---- Step 5 (第 06 步 · 测试与迭代): the goal comes from step 3.
api POST "/api/workshops/$WS/steps/5/enter" | expect 200 workshop.steps.5.fields.测试目标 交接是否更快
api POST "/api/workshops/$WS/steps/5/action" '{"action":"confirm_test_materials"}' | expect 200 workshop.steps.5.ready true
api POST "/api/workshops/$WS/steps/5/message" '{"message":"现场反馈：用户说扫码很快\n本轮改进：加大按钮"}' | expect 200 reply '已汇总现场反馈并整理四格表与迭代记录卡。核对无误后请点击「确认本步成果」，解锁第 07 步生成项目报告。' workshop.steps.5.feedbackGrid.positive '现场记录：用户说扫码很快'
api POST "/api/workshops/$WS/steps/5/action" '{"action":"confirm_step"}' | expect 200 workshop.steps.5.confirmed true

# ---- The project report, its markdown, a PDF and a read-aloud.
api POST "/api/workshops/$WS/report/generate" '{"useLocalModel":false}' | expect 200 aiPowered false workshop.report.confirmed false
api POST "/api/workshops/$WS/report/fact" '{"id":"2.1","value":"小林访谈，小周记录"}' | expect 200 workshop.report.facts '{"2.1":"小林访谈，小周记录"}'
api PUT "/api/workshops/$WS/report" '{"confirmed":true}' | expect 200 workshop.report.confirmed true
api GET "/api/workshops/$WS/report/markdown" > project-report.md
expect 200 </dev/null
starts_with '# 学生设计思维项目报告' <project-report.md
api POST /api/export/pdf '{"html":"<html><head><meta charset=utf-8></head><body><h1>交接改进 · 项目报告</h1></body></html>","filename":"交接改进.pdf","workshopId":"'"$WS"'"}' > report.pdf
expect 200 </dev/null
starts_with '%PDF-' <report.pdf
api POST /api/voice/tts '{"text":"欢迎来到设计思维工作坊","speed":1.0}' | field audioBase64 | base64 -d > welcome.wav
expect 200 mimeType audio/wav </dev/null
starts_with RIFF <welcome.wav

# ---- The model catalogue, and a pause of a download that never started.
api GET /api/models/catalog | expect 200 ok true models.# 10 models.1.id ollama:qwen3.5:4b
api POST /api/models/pause '{"id":"ollama:qwen2.5:1.5b"}' | expect 200 ok true task.status paused

echo "walkthrough: every reply as the guide says (workshop $WS)"
