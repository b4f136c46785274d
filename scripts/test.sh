#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bash "$here/setup.sh" --test
bash "$here/build.sh"
cd "$here/../build"
ctest --output-on-failure --parallel "$(nproc)" --timeout 300
