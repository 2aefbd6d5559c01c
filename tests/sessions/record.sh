#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Records again the sessions the replay tests play back, on the simulated card:
#   qd3250    resolution 1000 typed, then M, R and q, about two seconds; screenshot, log, output
#   quadpeek  a card at 0x310 (typed 310), its first passes; output
#   3250      its first passes; output
#   qd3250_exporter  resolution 1000, about two seconds of polls; screenshot, log, output
# Usage: tests/sessions/record.sh [BIN_DIR]   (default: build/bin)
# A change that alters what a program does on the bus or on the screen makes the replay
# tests fail; once the change is meant, record the sessions again with this and commit them
# (and raise the program's bus_traffic in its info.h when its bus traffic changed).
# ports-only/ holds a session as traces were before they held the whole session (ports and
# keys alone), to show that such traces still replay; it is never recorded again.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../../build/bin}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The samplers' sessions are cut after this many passes: what the trace and the output hold
# when the key comes then (looking for a key writes nothing into the trace).
passes=200

# The trace holds the whole session, the ticks the passes read included: its replay at full
# speed, with nothing typed, must give the recorded screen and log back exactly.
record_qd3250() {
  (echo 1000; sleep 0.7; printf m; sleep 0.7; printf r; sleep 0.7; printf q) |
    "$bin/qd3250" --display=none --trace="$here/qd3250.trace" \
      --screenshot="$here/qd3250.png" --log="$here/qd3250.csv" > "$here/qd3250.out"
  "$bin/qd3250" --card=replay:"$here/qd3250.trace" --replay-speed=max --display=none \
    --screenshot="$scratch/replay.png" --log="$scratch/replay.csv" < /dev/null > /dev/null
  if ! cmp -s "$here/qd3250.png" "$scratch/replay.png" || ! cmp -s "$here/qd3250.csv" "$scratch/replay.csv"; then
    echo "qd3250: the replay of the new recording differs from it" >&2
    return 1
  fi
}

# The exporter serves nothing here (--listen=none): what it read, drew and logged is the session.
record_exporter() {
  local try
  for try in 1 2 3 4 5; do
    echo 1000 | "$bin/qd3250_exporter" --listen=none --duration=2 --trace="$here/qd3250_exporter.trace" \
      --screenshot="$here/qd3250_exporter.png" --log="$here/qd3250_exporter.csv" > "$here/qd3250_exporter.out"
    echo 1000 | "$bin/qd3250_exporter" --listen=none --card=replay:"$here/qd3250_exporter.trace" \
      --replay-speed=max --screenshot="$scratch/exporter.png" --log="$scratch/exporter.csv" > /dev/null
    if cmp -s "$here/qd3250_exporter.png" "$scratch/exporter.png" &&
       cmp -s <(cut -d, -f2 --complement "$here/qd3250_exporter.csv") \
              <(cut -d, -f2 --complement "$scratch/exporter.csv"); then
      return 0
    fi
    echo "qd3250_exporter: a poll came late while recording (try $try); recording again" >&2
  done
  echo "qd3250_exporter: no clean recording in five tries; is the machine busy?" >&2
  return 1
}

# name, the trace line that starts a pass, the typed input, options...
record_sampler() {
  local name=$1 pass_start=$2 input=$3
  shift 3
  (printf '%s' "$input"; sleep 0.3; printf q) |
    "$bin/$name" "$@" --trace="$scratch/$name.trace" > "$scratch/$name.out"
  # Cut before pass n + 1, and ended there as the key would have ended it.
  awk -v start="$pass_start" -v n="$passes" '$0 == start && ++seen > n { exit } { print }' \
    "$scratch/$name.trace" > "$here/$name.trace"
  echo "E 0" >> "$here/$name.trace"
  # Each pass's line starts with its line break: the text before break n + 1.
  awk -v n="$passes" 'NR > n + 1 { exit } { printf "%s%s", (NR > 1 ? "\n" : ""), $0 }' \
    "$scratch/$name.out" > "$here/$name.out"
  local got
  got=$(grep -c -x -- "$pass_start" "$here/$name.trace" || true)
  if [ "$got" -ne "$passes" ]; then
    echo "$name: only $got passes recorded" >&2
    return 1
  fi
}

record_qd3250
record_exporter
record_sampler quadpeek "W 0318 00" $'310\n' --sim-address=310 --sim-rpm=6000,-4500,3000,-1500
record_sampler 3250 "W 0301 02" "" --sim-rpm=6000,0,0,0
ls -l "$here"
