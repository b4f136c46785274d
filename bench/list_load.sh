#!/usr/bin/env bash
# The workshop list under a mixed load, two server builds side by side, run by
# hand (never by CI or ctest):
#
#   bench/list_load.sh <server A> <server B>
#
# Both servers get their own copy of the same workshops (BENCH_WORKSHOPS of
# BENCH_BYTES each) and, in alternating rounds (A B A B ...), BENCH_SECONDS of
# mixed_load at BENCH_CONNECTIONS connections: BENCH_KINDS (lists, reads and
# updates) in equal parts. Each round prints the p50, p99 and rate of each
# kind and the server's processor time per request (user and system, from
# /proc: the figure least moved by other load on the machine); the end prints
# the medians of the rounds' figures per side, and their A/B.
#
# Environment: BENCH_ROUNDS (default 5), BENCH_SECONDS (8), BENCH_CONNECTIONS
# (256), BENCH_KINDS (list,read,update), BENCH_WORKSHOPS (16), BENCH_BYTES
# (200000), ONDREL_BUILD_DIR (the
# build whose layer libraries the bench programs link; default build),
# BENCH_BUILD_DIR (where they are built; default build-bench/list-load).
# Only 127.0.0.1 is addressed; whatever the script starts is stopped at its end.
set -Eeuo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
. "$here/lib.sh"

[ $# -eq 2 ] || { echo "usage: $0 <server A> <server B>" >&2; exit 2; }
server_a="$(realpath "$1")"
server_b="$(realpath "$2")"
rounds="${BENCH_ROUNDS:-5}"
seconds="${BENCH_SECONDS:-8}"
connections="${BENCH_CONNECTIONS:-256}"
count="${BENCH_WORKSHOPS:-16}"
bytes="${BENCH_BYTES:-200000}"
kinds="${BENCH_KINDS:-list,read,update}"
IFS=, read -r -a kind_names <<<"$kinds"
build_dir="$(cd "${ONDREL_BUILD_DIR:-$root/build}" && pwd)"
tools="${BENCH_BUILD_DIR:-$root/build-bench/list-load}"

work="$(mktemp -d "${TMPDIR:-/tmp}/ondrel-list-load.XXXXXX")"
server_pid=""
stop_server() {
  [ -n "$server_pid" ] || return 0
  kill -TERM "$server_pid" 2>/dev/null || true
  for _ in $(seq 1 50); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}
trap 'stop_server; rm -rf "$work"' EXIT

cmake -S "$here" -B "$tools" -G Ninja -DCMAKE_BUILD_TYPE=Release -DONDREL_SOURCE_DIR="$root" \
  -DONDREL_BUILD_DIR="$build_dir" >/dev/null
cmake --build "$tools" --target make_workshops mixed_load >/dev/null

"$tools/make_workshops" "$work/workshops" "$count" "$bytes" ws-load >/dev/null
mapfile -t ids < <(cd "$work/workshops" && ls -- *.json | sed 's/\.json$//')

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# User and system time of a process so far, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# One round against one server on a fresh copy of the workshops; the last line
# is the list's p99.
round() {  # server label
  local dir="$work/$2" port
  rm -rf "$dir" && mkdir -p "$dir" && cp -r "$work/workshops" "$dir/workshops"
  port="$(free_port)"
  (cd "$dir" && exec env ONDREL_PORT="$port" ONDREL_DATA_DIR="$dir/workshops" \
    ONDREL_OUTPUT_DIR="$dir/output" ONDREL_MODELS_DIR="$dir/models" "$1" >"$dir/server.log" 2>&1) &
  server_pid=$!
  for _ in $(seq 1 100); do
    curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$port/api/health" && break
    sleep 0.1
  done
  # The first list meets every file unknown; the rounds measure the steady state.
  curl -s -o /dev/null --max-time 30 "http://127.0.0.1:$port/api/workshops"
  local before after
  before="$(cpu_ticks "$server_pid")"
  "$tools/mixed_load" "$port" "$connections" "$seconds" "$kinds" "${ids[@]}" >"$dir/result.txt"
  after="$(cpu_ticks "$server_pid")"
  awk -v ticks="$((after - before))" -v hz="$(getconf CLK_TCK)" '
    $2 == "count" {requests += $3}
    END {printf "cpu     per request %.4f ms\n", ticks * 1000 / hz / requests}' \
    "$dir/result.txt" >"$dir/cpu.txt"
  cat "$dir/result.txt" "$dir/cpu.txt" >&2
  stop_server
  tail -n1 "$dir/result.txt"
}

bench_load_banner start
declare -A p99s rates
cpus_a="" cpus_b=""
for ((i = 1; i <= rounds; i++)); do
  for side in A B; do
    server="$server_a"
    [ "$side" = B ] && server="$server_b"
    echo "· round $i, $side" >&2
    round "$server" "$side" >/dev/null
    for kind in "${kind_names[@]}"; do
      p99s[$side-$kind]+="$(awk -v k="$kind" '$1 == k {print $10}' "$work/$side/result.txt") "
      rates[$side-$kind]+="$(awk -v k="$kind" '$1 == k {print $12}' "$work/$side/result.txt") "
    done
    cpu="$(awk '{print $4}' "$work/$side/cpu.txt") "
    if [ "$side" = A ]; then cpus_a+="$cpu"; else cpus_b+="$cpu"; fi
  done
done
echo "load ($kinds): $connections connections, $count workshops of $bytes bytes," \
  "${seconds}s x $rounds rounds each; A $server_a, B $server_b"
row() {  # what kind unit values-A values-B
  # shellcheck disable=SC2086
  local a b
  a="$(bench_median $4)" b="$(bench_median $5)"
  printf '  %-7s %-4s median  A %8s %-4s B %8s %-4s A/B %s\n' "$2" "$1" "$(bench_fmt "$a")" "$3" \
    "$(bench_fmt "$b")" "$3" "$(bench_fmt "$(awk -v a="$a" -v b="$b" 'BEGIN {print a / b}')")"
  echo "      rounds A: $4 B: $5"
}
for kind in "${kind_names[@]}"; do
  row p99 "$kind" ms "${p99s[A-$kind]}" "${p99s[B-$kind]}"
  row rate "$kind" /s "${rates[A-$kind]}" "${rates[B-$kind]}"
done
row cpu "request" ms "$cpus_a" "$cpus_b"
bench_load_banner end
