#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# `cmake --install` into a scratch prefix: the programs, pages, completion, library, headers
# and pkg-config file land in the GNU layout and nothing else does; every installed header
# compiles on its own and all of them together; the shared library exports only qd3250::; the example builds against the installed library with pkg-config,
# shared and static, and reads the simulated card.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR PROGRAM...
set -euo pipefail
build=$1 source=$2
shift 2
programs=("$@")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
fail() { echo "install: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
cd "$prefix"
libdir=$(dirname "$(find . -name qd3250card.pc)")
libdir=${libdir%/pkgconfig}
libdir=${libdir#./}

# Every file is one a user needs, in its place.
while read -r file; do
  case $file in
    bin/*) [[ " ${programs[*]} " == *" ${file#bin/} "* ]] || fail "unexpected program $file" ;;
    "$libdir"/libqd3250card.so | "$libdir"/libqd3250card.so.* | "$libdir"/libqd3250card.a) ;;
    "$libdir"/pkgconfig/qd3250card.pc | "$libdir"/cmake/qd3250card/*.cmake) ;;
    lib/python3/dist-packages/qd3250.*.so) ;;
    include/qd3250/*/*) fail "unexpected header $file" ;;
    include/qd3250/*.h) ;;
    share/man/man1/*.1.gz) ;;
    share/bash-completion/completions/*) ;;
    share/doc/qd3250-tools/LICENSE) ;;
    share/doc/qd3250-tools/*.md | share/doc/qd3250-tools/*.png) ;;
    share/doc/qd3250-tools/examples/*.cpp) ;;
    *) fail "unexpected file $file" ;;
  esac
done < <(find . -type f -o -type l | sed 's|^\./||' | sort)
for program in "${programs[@]}"; do
  [ -x "bin/$program" ] || fail "bin/$program missing"
  [ -f "share/man/man1/$program.1.gz" ] || fail "share/man/man1/$program.1.gz missing"
  [ -e "share/bash-completion/completions/$program" ] || fail "completion for $program missing"
done
# The user's documentation, with every picture it shows beside it.
for doc in displays.md scripting.md; do
  [ -f "share/doc/qd3250-tools/$doc" ] || fail "share/doc/qd3250-tools/$doc missing"
  for picture in $(grep -o '([a-z_-]*\.png)' "share/doc/qd3250-tools/$doc" | tr -d '()'); do
    [ -f "share/doc/qd3250-tools/$picture" ] || fail "$doc shows $picture, which is not installed"
  done
done
# man finds the pages below the prefix; bash takes the completion from its place.
MANPATH=$prefix/share/man man -w "${programs[0]}" >/dev/null || fail "man does not find ${programs[0]}(1)"
for program in "${programs[@]}"; do
  bash -c '. "$1" && complete -p "$2"' _ "share/bash-completion/completions/$program" "$program" \
    >/dev/null || fail "the completion installed for $program does not load"
done
soname=$(objdump -p "$libdir/libqd3250card.so" | awk '/SONAME/ { print $2 }')
[[ $soname =~ ^libqd3250card\.so\.[0-9]+$ ]] || fail "soname '$soname'"
[ -e "$libdir/$soname" ] || fail "$soname missing"

export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
read -ra cflags < <(pkg-config --cflags qd3250card)
read -ra libs < <(pkg-config --libs qd3250card)
# Each header stands alone: it includes what it uses, and only what is installed. Together
# they clash in nothing.
headers=$(cd include/qd3250 && ls -- *.h)
[[ " ${headers//$'\n'/ } " == *" qd3250.h "* ]] || fail "no umbrella header qd3250/qd3250.h"
compile() { c++ -std=c++20 -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Werror -fsyntax-only -x c++ - "${cflags[@]}"; }
for header in $headers; do
  echo "#include <qd3250/$header>" | compile || fail "$header does not compile on its own"
done
for header in $headers; do echo "#include <qd3250/$header>"; done | compile ||
  fail "the headers do not compile together"

# The shared library's interface is the qd3250 namespace: its functions and variables, and
# the type information and virtual tables of its classes.
exported=$(nm -D --defined-only "$libdir/libqd3250card.so" | awk '{ print $3 }' | c++filt |
  grep -Ev '^((typeinfo|typeinfo name|vtable) for )?qd3250::' || true)
[ -z "$exported" ] || fail "libqd3250card.so exports more than qd3250::: $exported"

example=$source/examples/read_counter.cpp
c++ -std=c++20 -Wall -Wextra -Werror "$example" "${cflags[@]}" "${libs[@]}" -o "$scratch/shared"
c++ -std=c++20 -Wall -Wextra -Werror "$example" "${cflags[@]}" "$prefix/$libdir/libqd3250card.a" \
  -o "$scratch/static"
objdump -p "$scratch/shared" | grep -q "NEEDED.*$soname" || fail "the example does not use $soname"
for variant in shared static; do
  output=$(LD_LIBRARY_PATH=$prefix/$libdir "$scratch/$variant")
  # Ten readings of a turning shaft: ten lines, rising.
  [ "$(wc -l <<<"$output")" -eq 10 ] || fail "$variant example printed: $output"
  awk '$1 != "counter" || $2 != "1:" { exit 1 } NR > 1 && $3 <= last { exit 1 } { last = $3 }' \
    <<<"$output" || fail "$variant example printed: $output"
done
echo "install: ${#programs[@]} programs, library $soname, example runs shared and static"
