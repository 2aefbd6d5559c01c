#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages that are missing, then configures and builds into build/.
#   bash scripts/setup.sh          what building and running the programs needs; builds the
#                                  programs, the card library, the pages and the completion
#   bash scripts/setup.sh --tests  that, and what the tests need; builds everything
# Safe to run again; a second run only rebuilds. A tree once set up for the tests keeps them.
set -euo pipefail
cd "$(dirname "$0")/.."

tests=0
case "${1:-}" in
  "") ;;
  --tests) tests=1 ;;
  *) echo "usage: bash scripts/setup.sh [--tests]" >&2; exit 2 ;;
esac

# Building and running the programs: the README's first command installs these alone.
program_packages=(
  g++ cmake make pkg-config            # compiler and build
  libpng-dev zlib1g-dev                # --screenshot PNGs; reading the gzipped console fonts
  libsdl2-dev                          # --display=window (loaded at run time; the headers to build)
  libmicrohttpd-dev                    # qd3250_exporter's HTTP server
  console-setup-linux                  # the 8x8 and 8x16 console fonts the glyphs come from
)

# The tests, the benchmarks, the Debian packages and the Python module: --tests only.
packages=(
  libgtest-dev libgmock-dev            # unit tests
  libbenchmark-dev                     # bench/
  libvterm-dev                         # tests: a real terminal emulator reads the programs' screens
  xterm x11-apps fonts-dejavu-core     # tests: a real xterm under Xvfb (fixed font), read with xwd
  mlterm                               # tests: a second sixel terminal under Xvfb
  kitty libgl1-mesa-dri                # tests: kitty's graphics protocol, drawn by Mesa's software OpenGL
  konsole                              # tests: sixel and kitty's protocol in KDE's terminal (its font: DejaVu)
  screen                               # tests: a terminal multiplexer whose alternate screen is off
  xdotool                              # tests: another client destroys the program's window; typing, resizing
  xvfb xauth                           # tests: a headless X server for the window display
  qemu-system-x86                      # tests: the virtual PC whose real port bus the programs drive
  linux-image-amd64                    # tests: the kernel that virtual PC boots
  busybox-static                       # tests: the shell and tools of its initramfs
  clang-14 libclang-rt-14-dev          # tests: the libFuzzer targets in fuzz/ (scripts/fuzz.sh)
  clang-format                         # tests: the sources are in the house style (scripts/format.sh)
  dpkg-dev debhelper dh-python fakeroot # the Debian packages (scripts/deb.sh)
  build-essential file                 # dpkg-buildpackage checks the build dependencies
  pybind11-dev python3-dev python3-pytest  # the Python module and its tests
  python3-mypy                         # tests: the Python stubs match the module (stubtest) and check calls
  lintian                              # tests: the Debian package has no lintian errors
  groff-base man-db                    # tests: the manual pages render without warnings
  bash-completion                      # where bash looks for completion scripts (its completionsdir)
  prometheus prometheus-node-exporter  # tests: a real Prometheus (and promtool) and node_exporter scrape the exporter
  python3-prometheus-client            # tests: a strict OpenMetrics parser reads the exporter's output
  systemd curl                         # tests: systemd-analyze checks the exporter's unit; the service is scraped
  chromium chromium-driver python3-selenium python3-pil  # tests: the exporter's dial in a headless Chromium, its screenshots read
  gtkwave                              # tests: qdtrace's VCD read back by vcd2fst and fst2vcd
)

wanted=("${program_packages[@]}")
((tests)) && wanted+=("${packages[@]}")
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -qq -o DPkg::Lock::Timeout=600)
  echo "setup: installing ${missing[*]}"
  # The lock timeout covers dpkg's lock, not the package lists' that an update takes: while
  # another apt holds those, ask again, for ten minutes at most.
  for ((try = 1; ; try++)); do
    if out=$("${apt[@]}" update 2>&1); then break; fi
    if ! grep -q 'Could not get lock' <<<"$out" || ((try == 120)); then echo "$out" >&2; exit 1; fi
    sleep 5
  done
  "${apt[@]}" install -y --no-install-recommends "${missing[@]}" >/dev/null
fi

if ((tests)); then
  cmake -S . -B build -DQD_WERROR=ON -DQD_BUILD_TESTS=ON -DQD_BUILD_BENCH=ON -DQD_WITH_PYTHON=ON >/dev/null
  cmake --build build -j"$(nproc)"
else
  # A new tree leaves out what only the tests need; one set up for them keeps its settings,
  # and only the programs are rebuilt.
  light=()
  [ -f build/CMakeCache.txt ] || light=(-DQD_BUILD_TESTS=OFF -DQD_BUILD_BENCH=OFF)
  cmake -S . -B build -DQD_WERROR=ON "${light[@]}" >/dev/null
  cmake --build build -j"$(nproc)" --target programs
fi
