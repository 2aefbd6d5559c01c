#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every benchmark program built from bench/ (build/bin/*_bench) and prints one table of
# their figures: each measured value, its target, the ratio to its reference measured in the
# same run (min / median / max where the figure was measured in rounds), and whether it meets
# the target. The table is also written as a markdown page, build/performance.md unless
# --output names another path; a file git tracks is written over only with --force. Each
# program's own output is kept in build/bench-report/<program>.txt. The figure lines the
# programs print are described in bench/README.md. QD_BENCH_SECONDS=N shortens the wall-time
# runs (default 60 and 30 s), QD_BENCH_ROUNDS=N sets the samplers' rounds (default 5).
# Usage: bash scripts/bench.sh [--output PATH] [--force] [BUILD_DIR]
set -uo pipefail
usage="usage: bash scripts/bench.sh [--output PATH] [--force] [BUILD_DIR]"
page=""
force=0
build=build
while (($# > 0)); do
  case $1 in
    -o|--output) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; page=$2; shift 2 ;;
    --output=*) page=${1#--output=}; shift ;;
    --force) force=1; shift ;;
    -h|--help) echo "$usage"; exit 0 ;;
    -*) echo "bench: unknown option $1" >&2; echo "$usage" >&2; exit 2 ;;
    *) build=$1; shift ;;
  esac
done
# The page's path as given, from where the script was started.
[ -n "$page" ] && case $page in /*) ;; *) page=$PWD/$page ;; esac
cd "$(dirname "$0")/.."
[ -n "$page" ] || page=$build/performance.md
if ((force == 0)) && git ls-files --error-unmatch -- "$page" >/dev/null 2>&1; then
  echo "bench: $page is a tracked file; give --force to write over it" >&2
  exit 2
fi
out=$build/bench-report
mkdir -p "$out"

programs=()
for program in "$build"/bin/*_bench; do
  [ -x "$program" ] && programs+=("$program")
done
if ((${#programs[@]} == 0)); then
  echo "bench: no benchmark programs in $build/bin (build first: bash scripts/setup.sh --tests)" >&2
  exit 2
fi

figures=""
for program in "${programs[@]}"; do
  name=$(basename "$program")
  echo "bench: running $name ..." >&2
  "$program" >"$out/$name.txt" 2>&1
  # Google Benchmark ends its colour output with an escape sequence and no line break.
  lines=$(sed 's/\x1b\[[0-9;]*m//g' "$out/$name.txt" | grep '^figure |')
  if [ -z "$lines" ]; then
    echo "bench: $name printed no figure lines (see bench/README.md, $out/$name.txt)" >&2
    continue
  fi
  figures+=$lines$'\n'
done

table=$(printf '%s' "$figures" | awk -F' [|] ' '
  function num(s) { return s + 0 }
  # Three significant digits, whole numbers from 1000, millions as "1.52 M".
  function shown(s,   v) {
    if (s == "-") return s
    v = num(s)
    if (v >= 1e6 || v <= -1e6) return sprintf("%.2f M", v / 1e6)
    if (v >= 1000 || v <= -1000) return sprintf("%.0f", v)
    return sprintf("%.3g", v)
  }
  function with_unit(s, unit,   t) {
    if (s == "-") return s
    t = shown(s)
    return t ~ / M$/ && unit == "B" ? t "B" : t " " unit  # 4.92 MB, 1.54 M samples/s
  }
  # One condition: "<= 250", "< 3x", "1092 +- 2"; on the value, or on the ratio with an x.
  function meets(cond, value, ratio,   p, k, bound, x) {
    k = split(cond, p, " ")
    if (k == 3 && p[2] == "+-") return value >= num(p[1]) - num(p[3]) && value <= num(p[1]) + num(p[3])
    bound = p[2]; x = value
    if (bound ~ /x$/) { if (ratio == "") return -1; x = ratio; sub(/x$/, "", bound) }
    bound = num(bound)
    if (p[1] == "<=") return x <= bound
    if (p[1] == "<") return x < bound
    if (p[1] == ">=") return x >= bound
    if (p[1] == ">") return x > bound
    return -1
  }
  BEGIN {
    print "| figure | measured | target | reference | ratio (min / median / max) | result |"
    print "|---|---|---|---|---|---|"
    bad = 0
  }
  {
    name = $2; value = $3; unit = $4; target = $5; reference = $6; rounds = (NF >= 7 ? $7 : "")
    ratio = ""; ratio_shown = ""
    if (value != "-" && reference != "-" && num(reference) != 0) ratio = sprintf("%.2f", num(value) / num(reference))
    ratio_shown = ratio
    # Measured in rounds: the target is on the median of the ratios of the rounds.
    if (split(rounds, r, " ") == 3) {
      ratio = sprintf("%.2f", num(r[2]))
      ratio_shown = sprintf("%.2f / %.2f / %.2f", num(r[1]), num(r[2]), num(r[3]))
    }
    if (value == "-") result = "not run"
    else if (target == "-") result = "-"
    else {
      result = "pass"
      n = split(target, conds, / and /)
      for (i = 1; i <= n; i++) {
        m = meets(conds[i], num(value), ratio)
        if (m == -1) { result = "bad target"; break }
        if (!m) result = "short"
      }
    }
    if (result != "pass" && result != "-") bad = 1
    printf "| %s | %s | %s | %s | %s | %s |\n", name, with_unit(value, unit), target,
      with_unit(reference, unit), (ratio_shown == "" ? "-" : ratio_shown), result
  }
  END { exit bad }')
status=$?
printf '%s\n' "$table"
mkdir -p "$(dirname "$page")"
{
  echo "# Performance"
  echo
  echo "Measured by \`bash scripts/bench.sh\` on $(date -u +%Y-%m-%d), $(nproc) cores,"
  echo "$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), Linux $(uname -r)."
  echo "Each ratio is the value over its reference measured in the same run; figures measured in"
  echo "interleaved rounds show the rounds' ratios as min / median / max, and the target is on the median."
  echo
  printf '%s\n' "$table"
} >"$page"
echo "bench: the table is in $page" >&2
exit $status
