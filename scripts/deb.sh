#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages with debhelper into build/deb/ (never into the parent folder):
# the native source package, qd3250-tools, libqd3250card2, libqd3250card-dev, python3-qd3250
# and their -dbgsym packages. `scripts/deb.sh install` then installs them (as root, or
# through sudo); `scripts/deb.sh symbols` writes debian/libqd3250card2.symbols anew from the
# library just built, after a deliberate change of its interface. Run scripts/setup.sh --tests
# first: it installs the build dependencies.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${QD_DEB_OUT:-build/deb}
version=$(dpkg-parsechangelog -S Version)

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

if [ "${1:-}" = install ]; then
  debs=("$out"/*_"$version"_*.deb)
  [ -e "${debs[0]}" ] || { echo "deb.sh: no packages in $out; run bash scripts/deb.sh first" >&2; exit 2; }
  # apt takes a file for a package only by a path with a slash in it.
  for i in "${!debs[@]}"; do debs[i]=$(realpath "${debs[i]}"); done
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y \
    --no-install-recommends "${debs[@]}"
  exit 0
fi

if [ "${1:-}" = symbols ]; then
  deb=$out/libqd3250card2_${version}_amd64.deb
  [ -e "$deb" ] || { echo "deb.sh: no $deb; run bash scripts/deb.sh first" >&2; exit 2; }
  root=$(mktemp -d)
  trap 'rm -rf "$root"' EXIT
  dpkg -x "$deb" "$root"
  # From the library alone: the file in debian/ is no basis for its own replacement. Every
  # symbol is as old as this version; programs build against the -dev package.
  : >"$root/none"
  dpkg-gensymbols -q -plibqd3250card2 -v"$version" -I"$root/none" \
    -e"$root"/usr/lib/*/libqd3250card.so.* -O"$root/symbols"
  sed -e "s/^\( .*@Base\) .*/\1 $version/" -e "1a\\* Build-Depends-Package: libqd3250card-dev" \
    "$root/symbols" >debian/libqd3250card2.symbols
  echo "deb.sh: debian/libqd3250card2.symbols holds $(grep -c '@Base' debian/libqd3250card2.symbols) symbols"
  exit 0
fi

# A copy of the sources the package is made of, so that the build's own output and the
# packages stay below build/.
src=$out/qd3250-tools-$version
rm -rf "$out"
mkdir -p "$src"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard | grep -zv '^build' |
    xargs -0 cp --parents -t "$src" 2>/dev/null || true
  # Files deleted in the work tree but still in the index are not copied.
else
  tar --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$src"
fi
(cd "$src" && dpkg-buildpackage -us -uc --build=full -j"$(nproc)") >"$out/build.log" 2>&1 ||
  { tail -40 "$out/build.log" >&2; echo "deb.sh: dpkg-buildpackage failed; see $out/build.log" >&2; exit 1; }
rm -rf "$src"
ls "$out"
