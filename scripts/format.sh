#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The C++ sources in the house style (.clang-format at the top):
#   bash scripts/format.sh          reformats them in place
#   bash scripts/format.sh --check  changes nothing; says which files differ, status 1 if any
set -euo pipefail
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
  mapfile -t files < <(find . -path ./build\* -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
fi
case "${1:-}" in
  "") clang-format -i --style=file "${files[@]}" ;;
  --check)
    differ=0
    for f in "${files[@]}"; do
      if ! clang-format --style=file "$f" | cmp -s - "$f"; then
        echo "format: not in the house style: $f" >&2
        differ=1
      fi
    done
    if ((differ)); then
      echo "format: run bash scripts/format.sh" >&2
      exit 1
    fi ;;
  *) echo "usage: bash scripts/format.sh [--check]" >&2; exit 2 ;;
esac
