# Interleaved comparisons for ONDREL's benchmark scripts. Source it:
#
#   . "$(dirname "$0")/lib.sh"
#
#   bench_ab <rounds> <label> <unit> <name A> <command A> <name B> <command B> [<target>]
#
# Runs command A, then command B, <rounds> times (A B A B ...), so that both
# sides meet the same moments of the machine's load. Each command is a shell
# string (run with eval, so shell functions work) whose last line of output is
# the round's figure: one number in <unit> (requests/s, ms, ...). Prints one row
#
#   <label>
#     <name A> median <a> <unit> (<min>-<max>)   <name B> median <b> <unit> (<min>-<max>)
#     A/B median of the rounds' ratios <r> (<min>-<max>)   [target A/B <target>  PASS|MISS]
#
# where the ratio is taken round by round (A of round i over B of round i) and
# its median is the figure to read. <target> is a comparison for that median
# ("<= 2.5", ">= 0.7"); the row says whether it was met. A missed target is a
# result, not a failure: bench_ab returns 0. It returns 1 (and prints why in the
# row) only when a command failed or printed no number, that is when the figure
# could not be measured; the caller then counts it in BENCH_FAILED.
# After each call BENCH_A, BENCH_B, BENCH_RATIO, BENCH_RATIO_MIN, BENCH_RATIO_MAX
# hold the figures (empty when it failed).
#
#   bench_load_banner start|end    the load average, and a warning at the start
#                                  when the machine is already busy
#   bench_median <numbers...>      the median (mean of the middle two when even)
#   bench_exit                     exits 0 unless a measurement failed
#
# Rounds: BENCH_ROUNDS (default 5, and never fewer than 5) is what scripts
# should pass as <rounds>: "${BENCH_ROUNDS:-5}".

BENCH_FAILED=${BENCH_FAILED:-0}

bench_median() {
  printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {
    if (NR == 0) exit 1
    if (NR % 2) printf "%.6g\n", v[(NR + 1) / 2]
    else printf "%.6g\n", (v[NR / 2] + v[NR / 2 + 1]) / 2
  }'
}

bench_min() { printf '%s\n' "$@" | sort -g | head -n1; }
bench_max() { printf '%s\n' "$@" | sort -g | tail -n1; }

# A figure as printed: three significant digits, at most three decimals.
bench_fmt() {
  awk -v v="$1" 'BEGIN {
    a = (v < 0) ? -v : v
    if (a >= 1000) printf "%.0f", v
    else if (a >= 100) printf "%.1f", v
    else if (a >= 10) printf "%.2f", v
    else printf "%.3f", v
  }'
}

# True when "<value> <comparison>" holds, e.g. bench_holds 2.1 "<= 2.5".
bench_holds() { awk "BEGIN {exit !($1 $2)}"; }

# One round of one side: the number on the command's last line of output.
bench_figure() {
  local output figure
  output="$(eval "$1")" || { echo "failed (status $?): $(tail -n1 <<<"$output")"; return 1; }
  figure="$(tail -n1 <<<"$output" | tr -d '[:space:]')"
  if ! awk -v f="$figure" 'BEGIN {exit !(f ~ /^[0-9]*\.?[0-9]+([eE][-+]?[0-9]+)?$/)}'; then
    echo "no figure: $(tail -n1 <<<"$output")"
    return 1
  fi
  echo "$figure"
}

bench_ab() {
  local rounds="$1" label="$2" unit="$3" name_a="$4" cmd_a="$5" name_b="$6" cmd_b="$7"
  local target="${8:-}" i a b problem=""
  local -a as=() bs=() ratios=()
  [ "$rounds" -ge 5 ] 2>/dev/null || rounds=5
  BENCH_A="" BENCH_B="" BENCH_RATIO="" BENCH_RATIO_MIN="" BENCH_RATIO_MAX=""
  for ((i = 1; i <= rounds; i++)); do
    echo "· $label: round $i of $rounds" >&2
    a="$(bench_figure "$cmd_a")" || { problem="$name_a: $a"; break; }
    b="$(bench_figure "$cmd_b")" || { problem="$name_b: $b"; break; }
    if awk -v b="$b" 'BEGIN {exit !(b == 0)}'; then problem="$name_b measured 0"; break; fi
    as+=("$a") bs+=("$b")
    ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.6g", a / b}')")
  done
  echo "$label"
  if [ -n "$problem" ]; then
    echo "  !! could not be measured (round $i): $problem"
    BENCH_FAILED=$((BENCH_FAILED + 1))
    return 1
  fi
  BENCH_A="$(bench_median "${as[@]}")"
  BENCH_B="$(bench_median "${bs[@]}")"
  BENCH_RATIO="$(bench_median "${ratios[@]}")"
  BENCH_RATIO_MIN="$(bench_min "${ratios[@]}")"
  BENCH_RATIO_MAX="$(bench_max "${ratios[@]}")"
  printf '  %-14s median %10s %-5s (%s-%s)\n' "$name_a" "$(bench_fmt "$BENCH_A")" "$unit" \
    "$(bench_fmt "$(bench_min "${as[@]}")")" "$(bench_fmt "$(bench_max "${as[@]}")")"
  printf '  %-14s median %10s %-5s (%s-%s)\n' "$name_b" "$(bench_fmt "$BENCH_B")" "$unit" \
    "$(bench_fmt "$(bench_min "${bs[@]}")")" "$(bench_fmt "$(bench_max "${bs[@]}")")"
  local verdict=""
  if [ -n "$target" ]; then
    if bench_holds "$BENCH_RATIO" "$target"; then verdict="target $target  PASS"; else verdict="target $target  MISS"; fi
  fi
  printf '  %-14s median %10s       (%s-%s) over %d rounds   %s\n' "$name_a/$name_b" \
    "$(bench_fmt "$BENCH_RATIO")" "$(bench_fmt "$BENCH_RATIO_MIN")" "$(bench_fmt "$BENCH_RATIO_MAX")" \
    "$rounds" "$verdict"
  return 0
}

bench_load_banner() {
  local load cores
  load="$(cut -d' ' -f1-3 /proc/loadavg)"
  cores="$(nproc)"
  echo "load average (1, 5, 15 min) at the $1: $load on $cores cores"
  if [ "$1" = start ] && awk -v l="${load%% *}" -v n="$cores" 'BEGIN {exit !(l > n / 4)}'; then
    echo "!! the machine was busy when the run began (1-min load ${load%% *} > $cores / 4):" \
      "absolute figures understate it; the interleaved ratios still compare like with like"
  fi
}

bench_exit() {
  if [ "$BENCH_FAILED" -gt 0 ]; then
    echo "!! $BENCH_FAILED measurement(s) could not run" >&2
    exit 1
  fi
  exit 0
}

# ---- ports ---------------------------------------------------------------------

bench_port_listens() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# A port below the ephemeral range that nothing listens on.
bench_free_port() {
  local p _
  for _ in $(seq 1 500); do
    p=$((20000 + RANDOM % 12000))
    bench_port_listens "$p" || { echo "$p"; return 0; }
  done
  echo "bench: no free port found" >&2
  return 1
}

# Waits up to 10 s for <port> to listen while <pid> lives; 1 (with the reason
# on standard error) when it does not.
bench_wait_listening() {  # port pid what
  local _
  for _ in $(seq 1 200); do
    bench_port_listens "$1" && return 0
    kill -0 "$2" 2>/dev/null || { echo "bench: $3 exited before listening" >&2; return 1; }
    sleep 0.05
  done
  echo "bench: $3 did not listen on port $1 within 10 s" >&2
  return 1
}

# ---- builds, servers and clean-up ----------------------------------------------

BENCH_LIB_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Sets build_dir to ONDREL_BUILD_DIR, or builds ondrel-server with
# scripts/build.sh into build/; 1 when it holds no server build.
bench_server_build() {
  if [ -n "${ONDREL_BUILD_DIR:-}" ]; then
    build_dir="$(cd "$ONDREL_BUILD_DIR" && pwd)" || return 1
  else
    echo "· building the project (scripts/build.sh)" >&2
    bash "$BENCH_LIB_ROOT/scripts/build.sh" ondrel-server >/dev/null || return 1
    build_dir="$BENCH_LIB_ROOT/build"
  fi
  if [ ! -x "$build_dir/ondrel-server" ] || [ ! -f "$build_dir/libondrel_base.a" ]; then
    echo "bench: no server build in $build_dir" >&2
    return 1
  fi
}

# Builds the named bench programs against build_dir's layer libraries into
# BENCH_BUILD_DIR (default build-bench/tools) with BENCH_JOBS jobs; sets tools.
bench_build_tools() {  # target...
  tools="${BENCH_BUILD_DIR:-$BENCH_LIB_ROOT/build-bench/tools}"
  echo "· building the bench programs in $tools" >&2
  cmake -S "$BENCH_LIB_ROOT/bench" -B "$tools" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DONDREL_SOURCE_DIR="$BENCH_LIB_ROOT" -DONDREL_BUILD_DIR="$build_dir" >/dev/null &&
    cmake --build "$tools" --parallel "${BENCH_JOBS:-$(nproc)}" --target "$@" >/dev/null
}

# Processes stopped when the script ends (bench_track adds one).
BENCH_PIDS=()
bench_track() { BENCH_PIDS+=("$1"); }

bench_stop_pid() {
  kill -TERM "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# On exit, stops every tracked process and removes <folder>; an interrupt or a
# TERM ends the script through that same exit.
bench_clean_up_on_exit() {  # folder
  BENCH_WORK_DIR="$1"
  trap bench_clean_up EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

bench_clean_up() {
  local pid
  for pid in "${BENCH_PIDS[@]}"; do bench_stop_pid "$pid"; done
  rm -rf "$BENCH_WORK_DIR"
}

# Starts build_dir's ondrel-server on <port> over the workshops in <data dir>,
# in <folder> (its log, output and models folders there); sets server_pid,
# tracks it and waits until it listens.
bench_start_server() {  # port data-dir folder
  mkdir -p "$3"
  (cd "$3" && exec env ONDREL_PORT="$1" ONDREL_DATA_DIR="$2" \
    ONDREL_OUTPUT_DIR="$3/output" ONDREL_MODELS_DIR="$3/models" \
    "$build_dir/ondrel-server" >"$3/log" 2>&1) &
  server_pid=$!
  bench_track "$server_pid"
  bench_wait_listening "$1" "$server_pid" ondrel-server
}
