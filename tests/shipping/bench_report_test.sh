#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/bench.sh gathers the figure lines of every build/bin/*_bench into one table, judges
# each against its target (a figure measured in rounds on its median ratio) and writes the
# table as a page; here on stand-in benchmark programs.
# Usage: bench_report_test.sh SOURCE_DIR
set -euo pipefail
source=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bin"
stand_in() {  # name, lines to print
  printf '#!/bin/sh\necho "Running $0"\nprintf "\\033[m"\nprintf "%%s\\n" "%s"\n' "$2" >"$scratch/bin/$1"
  chmod +x "$scratch/bin/$1"
}
stand_in a_bench "figure | snapshot | 76.25 | ns | <= 250 and < 3x | 29.97
figure | samples | 1.5e+06 | samples/s | >= 0.8x | 1.9e+06"
stand_in b_bench "figure | readings | 1091 | readings | 1092 +- 2 | -
figure | window memory | - | MB | <= 64 | -
figure | odd target | 5 | ns | about 5 | -
figure | seen only | 4.7 | MB | - | -
figure | copied | 130816 | B | <= 0.2x | 4.9152e+06
figure | in rounds | 5.1e+06 | samples/s | >= 1.0x | 4.6e+06 | 0.97 1.08 1.24"
stand_in c_bench "no figures here"
stand_in not_a_benchmark "figure | never read | 1 | ns | < 2 | -"

status=0
table=$(bash "$source/scripts/bench.sh" "$scratch" 2>"$scratch/err") || status=$?
expected='| figure | measured | target | reference | ratio (min / median / max) | result |
|---|---|---|---|---|---|
| snapshot | 76.2 ns | <= 250 and < 3x | 30 ns | 2.54 | pass |
| samples | 1.50 M samples/s | >= 0.8x | 1.90 M samples/s | 0.79 | short |
| readings | 1091 readings | 1092 +- 2 | - | - | pass |
| window memory | - | <= 64 | - | - | not run |
| odd target | 5 ns | about 5 | - | - | bad target |
| seen only | 4.7 MB | - | - | - | - |
| copied | 130816 B | <= 0.2x | 4.92 MB | 0.03 | pass |
| in rounds | 5.10 M samples/s | >= 1.0x | 4.60 M samples/s | 0.97 / 1.08 / 1.24 | pass |'
fail() { echo "bench report: $*"; exit 1; }
[ "$table" = "$expected" ] || fail "printed"$'\n'"$table"$'\n'"instead of"$'\n'"$expected"
[ "$status" -eq 1 ] || fail "status $status with a figure short"
grep -q "c_bench printed no figure lines" "$scratch/err" || fail "no word of c_bench: $(cat "$scratch/err")"
[ -s "$scratch/bench-report/a_bench.txt" ] || fail "a_bench's own output not kept"
grep -qF -- "$expected" "$scratch/performance.md" || fail "the page $scratch/performance.md lacks the table"
bash "$source/scripts/bench.sh" --output "$scratch/elsewhere/page.md" "$scratch" >/dev/null 2>&1 || true
[ -s "$scratch/elsewhere/page.md" ] || fail "--output PATH not written"
# A tracked file is not written over unless asked.
if bash "$source/scripts/bench.sh" --output "$source/README.md" "$scratch" >/dev/null 2>"$scratch/err"; then
  fail "wrote over README.md"
fi
grep -q "tracked file" "$scratch/err" || fail "no word of the tracked file: $(cat "$scratch/err")"
echo "bench report: table and verdicts as expected"
