#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#
# ONDREL_JOBS: parallel jobs of the build and of the test run (default: all
# cores, `nproc`), for a small or shared machine.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bash "$here/setup.sh" --test
bash "$here/build.sh"
cd "$here/../build"
ctest --output-on-failure --parallel "${ONDREL_JOBS:-$(nproc)}" --timeout 300
