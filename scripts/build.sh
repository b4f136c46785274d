#!/usr/bin/env bash
# Configures and builds ONDREL in ./build (Release): the targets named on the
# command line (ondrel-server, ondrel-tests, ...), or everything by default.
#
# ONDREL_JOBS: parallel build jobs (default: all cores, `nproc`), for a small
# or shared machine. The test script and .ci/run take theirs from it too.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build build --parallel "${ONDREL_JOBS:-$(nproc)}" "${targets[@]}"
