#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole test suite, as CI runs it: the sources in the house style, the normal build's tests,
# the same suite built with the address and undefined-behaviour sanitizers, and a short run of
# each fuzz target.
# Run scripts/setup.sh --tests first (it installs the packages and builds build/).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/format.sh --check
ctest --test-dir build --output-on-failure -j4
bash scripts/sanitize.sh
bash scripts/fuzz.sh "${QD_FUZZ_SECONDS:-5}"
