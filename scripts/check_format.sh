#!/usr/bin/env bash
# Checks that the C++ sources of src, tests, bench and fuzz are formatted as
# .clang-format says. Prints each file that clang-format-14 would change and
# fails when there is one; `clang-format-14 -i <file>` formats it.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format-14 >/dev/null || { echo "clang-format-14 is missing (scripts/setup.sh --test)" >&2; exit 1; }

mapfile -t files < <(find src tests bench fuzz -type f \( -name '*.cpp' -o -name '*.hpp' \) | sort)
differing=()
for file in "${files[@]}"; do
  if ! clang-format-14 --dry-run --Werror "$file" >/dev/null 2>&1; then differing+=("$file"); fi
done
if [ ${#differing[@]} -gt 0 ]; then
  printf '%s\n' "${differing[@]}" >&2
  echo "${#differing[@]} of ${#files[@]} files differ from .clang-format (clang-format-14 -i <file>)" >&2
  exit 1
fi
