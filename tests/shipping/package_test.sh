#!/usr/bin/env bash
# `cpack -G DEB` makes the package; unpacked into a scratch root, its programs run from there
# (the simulated card); lintian finds no error in it.
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package: $*"; exit 1; }

cpack -G DEB -B "$scratch/out" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$scratch/cpack.log")"
deb=$(echo "$scratch"/out/qd3250-tools_*.deb)
[ -f "$deb" ] || fail "no package made"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = qd3250-tools ] || fail "name $(field Package)"
[ -n "$(field Maintainer)" ] || fail "no maintainer"
field Depends | grep -q libpng || fail "Depends lacks libpng: $(field Depends)"
field Depends | grep -q -i 'sdl\|sixel' && fail "SDL2 and libsixel must be recommendations: $(field Depends)"
field Recommends | grep -q libsdl2 || fail "Recommends lacks SDL2: $(field Recommends)"
field Recommends | grep -q libsixel || fail "Recommends lacks libsixel: $(field Recommends)"
version=$(field Version)

root=$scratch/root
dpkg -x "$deb" "$root"
[ -f "$root/usr/share/doc/qd3250-tools/copyright" ] || fail "no copyright file"
[ "$("$root/usr/bin/qd3250" --version | head -1)" = "qd3250 $version" ] || fail "qd3250 --version: $("$root/usr/bin/qd3250" --version)"
# 3250 ends on the broken pipe (141) once head has its lines.
samples=$("$root/usr/bin/3250" < /dev/null | head -3 || true)
# Each sample starts a new line, so the first of the three lines is empty.
[ "$(grep -cE '^ position = +[0-9A-F]+$' <<<"$samples")" -eq 2 ] || fail "3250 printed: $samples"

report=$(lintian --tag-display-limit 0 "$deb" 2>/dev/null || true)
if grep -q '^E:' <<<"$report"; then fail "lintian errors:"$'\n'"$report"; fi
echo "package: $(basename "$deb") installs and runs; lintian: $(grep -c '^W:' <<<"$report" || true) warnings, no errors"
