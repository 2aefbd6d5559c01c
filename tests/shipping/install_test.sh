#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# `cmake --install` into a scratch prefix: the programs, pages, completion, library, headers
# and pkg-config file land in the GNU layout and nothing else does; every installed header
# compiles on its own and all of them together; the shared library exports only qd3250::
# without its detail, and the archive defines nothing outside qd3250:: (no platform::); the
# examples build against the installed library with pkg-config (shared and static) and with
# CMake's find_package, and read the simulated cards; and a ThreadSanitizer build of the
# library, installed on its own, runs the two-card example from two threads without a report.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR PROGRAM...
set -euo pipefail
build=$1 source=$2
shift 2
programs=("$@")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
fail() { echo "install: $*"; exit 1; }
. "$source/tests/shipping/example_output.sh"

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
    lib/python3/dist-packages/qd3250.*.so | lib/python3/dist-packages/qd3250-stubs/__init__.pyi) ;;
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
inside=$(nm -D --defined-only "$libdir/libqd3250card.so" | c++filt | grep -F 'qd3250::detail::' || true)
[ -z "$inside" ] || fail "libqd3250card.so exports its base: $inside"
# The archive's own global symbols (weak ones are the standard library's inline code, made
# where it is used) are the library's, and nothing of the platform's is in it at all.
defined=$(nm -C --defined-only "$libdir/libqd3250card.a" | awk '$2 ~ /^[TDBRGS]$/ { $1 = ""; $2 = ""; print }' |
  sed 's/^ *//' | grep -Ev '^((typeinfo|typeinfo name|vtable) for )?qd3250::' || true)
[ -z "$defined" ] || fail "libqd3250card.a defines more than qd3250::: $defined"
platform=$(nm -C "$libdir/libqd3250card.a" | grep -F 'platform::' || true)
[ -z "$platform" ] || fail "libqd3250card.a holds platform:: symbols: $platform"

example=$source/examples/read_counter.cpp
c++ -std=c++20 -Wall -Wextra -Werror "$example" "${cflags[@]}" "${libs[@]}" -o "$scratch/shared"
c++ -std=c++20 -Wall -Wextra -Werror "$example" "${cflags[@]}" "$prefix/$libdir/libqd3250card.a" \
  -o "$scratch/static"
objdump -p "$scratch/shared" | grep -q "NEEDED.*$soname" || fail "the example does not use $soname"
for variant in shared static; do
  check_readings "$(LD_LIBRARY_PATH=$prefix/$libdir "$scratch/$variant")" "the $variant example"
done

# Two cards from two threads, through pkg-config and through find_package.
two_cards=$source/examples/two_cards.cpp
warnings=(-Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Werror)
c++ -std=c++20 "${warnings[@]}" -pthread "$two_cards" "${cflags[@]}" "${libs[@]}" -o "$scratch/two_shared"
c++ -std=c++20 "${warnings[@]}" -pthread "$two_cards" "${cflags[@]}" "$prefix/$libdir/libqd3250card.a" \
  -o "$scratch/two_static"
cmake -S "$source/tests/shipping/consumer" -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DQD_EXAMPLE="$two_cards" >/dev/null || fail "find_package(qd3250card) failed"
cmake --build "$scratch/consumer" >/dev/null || fail "the CMake project does not build"
for run in two_shared two_static consumer/example consumer/example_static; do
  check_two_cards "$(LD_LIBRARY_PATH=$prefix/$libdir "$scratch/$run")" "$run"
done

# The library alone, built and installed with ThreadSanitizer, and the two-card example on
# it both ways: any report fails the run.
tsan=(-fsanitize=thread -g -O1)
cmake -S "$source" -B "$scratch/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=OFF \
  -DCMAKE_CXX_FLAGS="${tsan[*]}" -DQD_BUILD_TESTS=OFF -DQD_BUILD_BENCH=OFF -DQD_WITH_PYTHON=OFF \
  -DQD_WITH_WINDOW=OFF -DQD_INSTALL_DOCS=OFF >/dev/null
cmake --build "$scratch/tsan" --target qd3250card qd3250card_static -j"${QD_JOBS:-4}" >/dev/null
cmake --install "$scratch/tsan" --prefix "$scratch/tsan-prefix" --component card >/dev/null
tsan_libdir=$(dirname "$(find "$scratch/tsan-prefix" -name qd3250card.pc)")
tsan_libdir=${tsan_libdir%/pkgconfig}
read -ra tsan_pc < <(PKG_CONFIG_PATH=$tsan_libdir/pkgconfig pkg-config --cflags --libs qd3250card)
c++ -std=c++20 "${tsan[@]}" -pthread "$two_cards" "${tsan_pc[@]}" -o "$scratch/two_tsan_pc"
cmake -S "$source/tests/shipping/consumer" -B "$scratch/consumer_tsan" -DCMAKE_PREFIX_PATH="$scratch/tsan-prefix" \
  -DCMAKE_CXX_FLAGS="${tsan[*]}" -DQD_EXAMPLE="$two_cards" >/dev/null || fail "find_package on the TSan tree failed"
cmake --build "$scratch/consumer_tsan" >/dev/null || fail "the CMake project does not build with TSan"
for run in two_tsan_pc consumer_tsan/example consumer_tsan/example_static; do
  output=$(TSAN_OPTIONS="halt_on_error=1 exitcode=66" LD_LIBRARY_PATH=$tsan_libdir "$scratch/$run" 2>&1) ||
    fail "ThreadSanitizer on $run: $output"
  check_two_cards "$output" "$run under ThreadSanitizer"
done
echo "install: ${#programs[@]} programs, library $soname, examples run shared and static, from CMake, under TSan"
