#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the whole suite with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ (no link-time optimisation, the first report ends the run) and runs its tests;
# the programs the end-to-end tests start are the sanitized ones. Checks of wall-clock timing
# are left out: a sanitized build is several times slower, and timing belongs to bench/.
set -euo pipefail
cd "$(dirname "$0")/.."

flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=OFF -DQD_WERROR=ON \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DQD_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"${QD_JOBS:-$(nproc)}"

# Tests that assert on wall-clock time.
timing='^TickClockReal\.'
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# SDL's own leak inside libdbus, and nothing else.
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
# The virtual PC boots its own copies of the programs; it runs once, in the normal tree. So do
# the checks of what a user installs: a sanitized library does not link into a plain program.
ctest --test-dir build-asan --output-on-failure -j4 -LE 'vm|shipping' -E "$timing"
