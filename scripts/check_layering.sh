#!/usr/bin/env bash
# Checks that each folder of src includes only the folders below it: the
# generic pieces include nothing of the server, the shared state only those
# pieces and the store it holds, and each subsystem only what it builds on.
# Prints every include that breaks this and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/../src"

# folder: the folders it may include besides its own ("*": any).
declare -A allowed=(
  [base]=""
  [store]="base"
  [app]="base store"
  [ollama]="base app"
  [workflow]="base app ollama store"
  [step_engine]="base app workflow ollama store"
  [voice]="base app step_engine workflow ollama store"
  [image]="base app step_engine workflow ollama store voice"
  [models]="base app ollama voice"
  [pdf]="base app workflow store"
  [main]="*"
)

status=0
for folder in */; do
  folder="${folder%/}"
  if [[ -z "${allowed[$folder]+set}" ]]; then
    echo "src/$folder: a folder the layering table does not know" >&2
    status=1
    continue
  fi
  [[ "${allowed[$folder]}" == "*" ]] && continue
  while IFS=: read -r file line text; do
    target="$(sed -E 's/^#include "([^/"]+)\/.*/\1/' <<<"$text")"
    [[ "$target" == "$folder" ]] && continue
    if [[ " ${allowed[$folder]} " != *" $target "* ]]; then
      echo "src/$file:$line: $folder may not include $target" >&2
      status=1
    fi
  done < <(grep -rnE '^#include "[^/"]+/' "$folder" || true)
done
exit "$status"
