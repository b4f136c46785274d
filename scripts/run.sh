#!/usr/bin/env bash
# Installs what is missing, builds, and runs the server with its defaults in the
# folder this is called from.
#
# ONDREL_JOBS: parallel build jobs (default: all cores, `nproc`).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bash "$here/setup.sh"
bash "$here/build.sh" ondrel-server
exec "$here/../build/ondrel-server"
