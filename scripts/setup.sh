#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages the build and the tests need (only those missing), then
# configures and builds into build/. Safe to run again; a second run only rebuilds.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  g++ cmake make pkg-config            # compiler and build
  libgtest-dev libgmock-dev            # unit tests
  libbenchmark-dev                     # bench/
  libpng-dev zlib1g-dev                # --screenshot PNGs; reading the gzipped console fonts
  libsdl2-dev                          # --display=window
  libvterm-dev                         # tests: a real terminal emulator reads the programs' screens
  libsixel-dev                         # --display=sixel (loaded at run time; the header to build)
  xterm x11-apps fonts-dejavu-core     # tests: a real xterm under Xvfb (fixed font), read with xwd
  mlterm                               # tests: a second sixel terminal under Xvfb
  kitty libgl1-mesa-dri                # tests: kitty's graphics protocol, drawn by Mesa's software OpenGL
  konsole                              # tests: sixel and kitty's protocol in KDE's terminal (its font: DejaVu)
  screen                               # tests: a terminal multiplexer whose alternate screen is off
  xdotool                              # tests: another client destroys the program's window; typing, resizing
  console-setup-linux                  # the 8x8 and 8x16 console fonts the glyphs come from
  xvfb xauth                           # tests: a headless X server for the window display
  qemu-system-x86                      # tests: the virtual PC whose real port bus the programs drive
  linux-image-amd64                    # tests: the kernel that virtual PC boots
  busybox-static                       # tests: the shell and tools of its initramfs
  clang-14 libclang-rt-14-dev          # tests: the libFuzzer targets in fuzz/ (scripts/fuzz.sh)
  dpkg-dev debhelper dh-python fakeroot # the Debian packages (scripts/deb.sh)
  build-essential file                 # dpkg-buildpackage checks the build dependencies
  pybind11-dev python3-dev python3-pytest  # the Python module and its tests
  lintian                              # tests: the Debian package has no lintian errors
  groff-base man-db                    # tests: the manual pages render without warnings
  bash-completion                      # where bash looks for completion scripts (its completionsdir)
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "setup: installing ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi

cmake -S . -B build -DQD_WERROR=ON -DQD_WITH_PYTHON=ON >/dev/null
cmake --build build -j"$(nproc)"
