#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completion offers each program the options its --help names, the values of the
# options that take a choice, and file names for the options that take a file.
# Usage: completion_test.sh COMPLETION_SCRIPT BIN_DIR [PROGRAM...]
# With programs: their options and choices against their --help. Without: the word-splitting
# and file-name cases.
set -euo pipefail
. "$(dirname "$0")/options.sh"
script=$1 bin_dir=$2
shift 2
. "$script"
failed=0

# Completes the words as bash would split them (at "=") and prints the candidates.
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _qd3250_tools
  printf '%s\n' "${COMPREPLY[@]}" | sort
}
expect() {  # description, expected (newline-separated), words...
  local what=$1 want=$2
  shift 2
  local got
  got=$(complete_words "$@")
  if [ "$got" != "$want" ]; then
    echo "$what: completed"; echo "$got"; echo "instead of"; echo "$want"; failed=1
  fi
}

for program in "$@"; do
  names() { sed 's/=.*/=/' | sort -u; }
  if ! difference=$(diff <(help_options "$bin_dir/$program" | names) <(complete_words "$program" -- | names)); then
    echo "$program: --help (<) and the completion (>) name different options:"; echo "$difference"
    failed=1
  fi
  # The values of each choice (--card=sim, --card=ioport, ...).
  for option in $(help_options "$bin_dir/$program" | grep -v '=ARG$' | grep = | sed 's/=.*//' | sort -u); do
    want=$(help_options "$bin_dir/$program" | sed -n "s/^$option=//p" | grep -vx ARG | sort)
    got=$(complete_words "$program" "$option" =)
    if [ "$got" != "$want" ]; then
      echo "$program $option: --help names"; echo "$want"; echo "the completion"; echo "$got"; failed=1
    fi
  done
done

[ $# -gt 0 ] && exit $failed

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/run.trace" "$scratch/other"
cd "$scratch"
# --card's values as --help lists them, whatever backends there are.
cards=$(help_options "$bin_dir/3250" | sed -n 's/^--card=//p' | sort)
first=$(head -n1 <<<"$cards")
expect "card values" "$cards" 3250 --card =
expect "card value prefix" "$(grep "^${first:0:1}" <<<"$cards")" quadpeek --card = "${first:0:1}"
expect "trace file" "run.trace" 3250 --trace = r
expect "option without splitting at =" "$(grep "^${first:0:2}" <<<"$cards" | sed 's/^/--card=/')" 3250 --card="${first:0:2}"
expect "an option's name" "--sim-address=" 3250 --sim-a
expect "the next word after a whole option" "" 3250 --help ""
# A trace to replay, after "replay:": bash splits at ":" too by default, and replaces only
# what follows it; with ":" or "=" left out of COMP_WORDBREAKS the reply keeps what precedes.
expect "replay files, split at = and :" "run.trace" qd3250 --card = replay : r
expect "replay files right after the colon" $'other\nrun.trace' quadpeek --card = replay :
expect "replay files, split at = only" "replay:run.trace" 3250 --card = replay:r
expect "replay files, split at : only" "run.trace" qdscan --card=replay : r
expect "replay files without splitting" "--card=replay:run.trace" qd3250 --card=replay:r
expect "a choice that ends in a colon" "replay:" qd3250 --card = re
exit $failed
