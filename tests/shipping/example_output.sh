# SPDX-License-Identifier: MIT
# What the examples print, as the install and package tests check it; sourced, with fail()
# defined by the caller.

# read_counter: ten readings of a turning shaft, "counter 1: N", rising.
check_readings() {
  local output=$1
  [ "$(wc -l <<<"$output")" -eq 10 ] || fail "$2 printed: $output"
  awk '$1 != "counter" || $2 != "1:" { exit 1 } NR > 1 && $3 <= last { exit 1 } { last = $3 }' \
    <<<"$output" || fail "$2 printed: $output"
}

# two_cards: the card at 0x300 passes its check and counts up, the one at 0x310 passes and
# counts down, ten readings each.
check_two_cards() {
  local output=$1
  [ "$(wc -l <<<"$output")" -eq 2 ] || fail "$2 printed: $output"
  awk 'NR == 1 && $3 != "0x300:" { exit 1 } NR == 2 && $3 != "0x310:" { exit 1 }
       $4 != "0" || $5 != "wrong" || NF != 18 { exit 1 }
       { for (i = 10; i <= NF; ++i) if (NR == 1 ? $i <= $(i - 1) : $i >= $(i - 1)) exit 1 }' \
    <<<"$output" || fail "$2 printed: $output"
}
