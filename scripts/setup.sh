#!/usr/bin/env bash
# Installs the Debian packages that building and testing ONDREL need.
# Only missing packages are installed; the package lists are refreshed first
# when anything is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libboost1.81-dev nlohmann-json3-dev libcurl4-openssl-dev libgtest-dev
  libsimdjson-dev libxxhash-dev
  # Read-aloud without the neural runtime, and PDF export (without a CJK font
  # the browser prints Chinese as boxes).
  espeak-ng chromium fonts-wqy-microhei
)
if [ "${1:-}" = "--test" ]; then
  # clang-14 and its runtime build the libFuzzer targets (fuzz/run.sh);
  # clang-format-14 checks the layout of the sources (scripts/check_format.sh);
  # pdftotext reads the exported PDFs back; openssl makes the test CA of the
  # stand-in model hub, and the system store (ca-certificates) must not
  # trust it; curl runs the walk of docs/API.md (docs/walkthrough.sh).
  packages+=(python3 clang-14 libclang-rt-14-dev clang-format-14 poppler-utils openssl ca-certificates curl)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
