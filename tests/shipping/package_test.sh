#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages as a user gets them: scripts/deb.sh builds the source package, the five
# binary packages and their -dbgsym packages; lintian --pedantic finds no error and no
# warning; they install together with scripts/deb.sh install, as the README says; the pages,
# the completion and the documentation are there; the programs are hardened
# (bind-now, PIE, fortified calls); a CMake project and a pkg-config build link the installed
# library, the two-card example among them; the installed Python module reads the simulated
# card, and its type stubs are there; the exporter's service is sandboxed and starts as its
# unit starts it. Installs for real, so root only
# (skipped otherwise), and removes the packages again at the end.
# Usage: package_test.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail
source=$1 scratch=$2
fail() { echo "package: $*"; exit 1; }
. "$source/tests/shipping/example_output.sh"
[ "$(id -u)" -eq 0 ] || { echo "package: needs root to install the packages; skipped"; exit 77; }
rm -rf "$scratch"
mkdir -p "$scratch"
out=$scratch/deb
packages=(qd3250-tools libqd3250card2 libqd3250card-dev python3-qd3250 prometheus-qd3250-exporter)
# Packages from an earlier run of the user's own are left alone.
for p in "${packages[@]}"; do
  ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
    { echo "package: $p is installed already; skipped"; exit 77; }
done
trap 'dpkg --purge "${packages[@]}" "${packages[@]/%/-dbgsym}" >/dev/null 2>&1 || true' EXIT

(cd "$source" && QD_DEB_OUT=$out bash scripts/deb.sh >/dev/null) || fail "scripts/deb.sh failed"
version=$(cd "$source" && dpkg-parsechangelog -S Version)
for p in "${packages[@]}"; do
  [ -f "$out/${p}_${version}_amd64.deb" ] || fail "no $p package"
done
for p in qd3250-tools libqd3250card2 python3-qd3250 prometheus-qd3250-exporter; do
  [ -f "$out/${p}-dbgsym_${version}_amd64.deb" ] || fail "no $p-dbgsym package"
done
[ -f "$out/qd3250-tools_$version.dsc" ] || fail "no source package"

report=$(lintian --pedantic --tag-display-limit 0 "$out/qd3250-tools_${version}_amd64.changes" 2>&1 || true)
if grep -qE '^[EW]:' <<<"$report"; then fail "lintian:"$'\n'"$report"; fi

field() { dpkg-deb -f "$out/$1_${version}_amd64.deb" "$2"; }
field qd3250-tools Recommends | grep -q libsdl2 || fail "qd3250-tools does not recommend SDL2"
field libqd3250card-dev Depends | grep -q "libqd3250card2 (= $version)" || fail "-dev does not depend on the library"
grep -qE '\.a$|include/' <<<"$(dpkg-deb -c "$out/libqd3250card2_${version}_amd64.deb")" &&
  fail "libqd3250card2 holds more than the shared library"
dpkg-deb -I "$out/libqd3250card2_${version}_amd64.deb" symbols >/dev/null || fail "no symbols file"

# As the README installs them.
(cd "$source" && QD_DEB_OUT=$out bash scripts/deb.sh install) >"$scratch/install.log" 2>&1 ||
  fail "scripts/deb.sh install failed: $(cat "$scratch/install.log")"
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" | grep -q 'install ok installed' || fail "$p did not install"
done

# Hardened programs: bind-now, position-independent, fortified calls.
for program in qd3250 quadpeek 3250 qdtrace qdscan qd3250_exporter; do
  bin=/usr/bin/$program
  grep -qE 'BIND_NOW|FLAGS_1.*NOW' <<<"$(readelf -d "$bin")" || fail "$program is not linked with bind-now"
  grep -q 'DYN' <<<"$(readelf -h "$bin")" || fail "$program is not position-independent"
done
# (grep -q on a pipe would end readelf early, which pipefail takes for a failure.)
grep -q '__[a-z]*_chk@' <<<"$(readelf --dyn-syms -W /usr/bin/qd3250)" || fail "qd3250 has no fortified calls"

[ "$(qd3250 --version | head -1)" = "qd3250 $version" ] || fail "qd3250 --version: $(qd3250 --version)"
man -w qd3250 >/dev/null || fail "man does not find qd3250(1)"
# The user's documentation, compressed or not, with every picture it shows beside it.
docs=/usr/share/doc/qd3250-tools
for doc in displays.md scripting.md; do
  text=$(zcat -f "$docs/$doc" "$docs/$doc.gz" 2>/dev/null || true)
  [ -n "$text" ] || fail "no $docs/$doc"
  for picture in $(grep -o '([a-z_-]*\.png)' <<<"$text" | tr -d '()'); do
    [ -f "$docs/$picture" ] || fail "$doc shows $picture, which the package does not hold"
  done
done
# The loader answers 124 ("try again") once it has loaded a completion.
bash -c '. /usr/share/bash-completion/bash_completion; _completion_loader qd3250; complete -p qd3250' \
  >/dev/null 2>&1 || fail "bash does not load the completion for qd3250"

# A CMake project and a pkg-config build on the installed library, shared and static.
example=/usr/share/doc/libqd3250card-dev/examples/read_counter.cpp
[ -f "$example" ] || fail "no example in libqd3250card-dev"
c++ -std=c++20 -Wall -Wextra -Werror "$example" $(pkg-config --cflags --libs qd3250card) -o "$scratch/pc_shared"
check_readings "$("$scratch/pc_shared")" "the pkg-config build"
c++ -std=c++20 -Wall -Wextra -Werror "$example" $(pkg-config --cflags qd3250card) \
  "$(pkg-config --variable=libdir qd3250card)/libqd3250card.a" -o "$scratch/pc_static"
check_readings "$("$scratch/pc_static")" "the static pkg-config build"
cmake -S "$source/tests/shipping/consumer" -B "$scratch/consumer" -DQD_EXAMPLE="$example" >/dev/null ||
  fail "find_package(qd3250card) failed"
cmake --build "$scratch/consumer" >/dev/null || fail "the CMake project does not build"
check_readings "$("$scratch/consumer/example")" "the CMake project (shared)"
check_readings "$("$scratch/consumer/example_static")" "the CMake project (static)"
grep -q 'NEEDED.*libqd3250card\.so\.2' <<<"$(objdump -p "$scratch/consumer/example")" ||
  fail "qd3250::card is not the shared library"

# Two cards from two threads, both ways.
two_cards=/usr/share/doc/libqd3250card-dev/examples/two_cards.cpp
c++ -std=c++20 -Wall -Wextra -Werror -pthread "$two_cards" $(pkg-config --cflags --libs qd3250card) -o "$scratch/two_pc"
check_two_cards "$("$scratch/two_pc")" "the two-card pkg-config build"
cmake -S "$source/tests/shipping/consumer" -B "$scratch/consumer_two" -DQD_EXAMPLE="$two_cards" >/dev/null ||
  fail "find_package(qd3250card) failed for two_cards"
cmake --build "$scratch/consumer_two" >/dev/null || fail "the two-card CMake project does not build"
check_two_cards "$("$scratch/consumer_two/example")" "the two-card CMake project"

# The installed Python module, from Debian's python3, outside the source tree, with its stubs.
(cd "$scratch" && /usr/bin/python3 /usr/share/doc/python3-qd3250/examples/read_counter.py) >"$scratch/py.out" ||
  fail "the Python example failed"
check_readings "$(cat "$scratch/py.out")" "the Python example"
check_two_cards "$(cd "$scratch" && /usr/bin/python3 /usr/share/doc/python3-qd3250/examples/two_cards.py)" \
  "the Python two-card example"
[ -f /usr/lib/python3/dist-packages/qd3250-stubs/__init__.pyi ] || fail "no type stubs in python3-qd3250"
# The exporter's service: a unit systemd accepts, sandboxed to an exposure systemd rates OK at
# worst, with one capability and a read-only system; and it starts as the unit starts it (its
# options from the defaults file, as an unprivileged user with only that capability and no new
# privileges; on the simulated card, as this machine has no card).
unit=/lib/systemd/system/prometheus-qd3250-exporter.service
[ -f "$unit" ] && [ -f /etc/default/prometheus-qd3250-exporter ] || fail "no exporter unit or defaults file"
man -w qd3250_exporter >/dev/null || fail "man does not find qd3250_exporter(1)"
verify=$(systemd-analyze verify "$unit" 2>&1) || fail "systemd-analyze verify: $verify"
systemd-analyze security --offline=true --threshold=30 "$unit" >"$scratch/security.txt" 2>&1 ||
  fail "the unit's exposure is above 3.0: $(tail -1 "$scratch/security.txt")"
for setting in CapabilityBoundingSet=CAP_SYS_RAWIO AmbientCapabilities=CAP_SYS_RAWIO NoNewPrivileges=yes \
    ProtectSystem=strict DynamicUser=yes; do
  grep -qx "$setting" "$unit" || fail "the unit lacks $setting"
done
args=$(. /etc/default/prometheus-qd3250-exporter && echo "$ARGS")
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
[ "$exec_start" = '/usr/bin/qd3250_exporter $ARGS' ] || fail "ExecStart is $exec_start"
# shellcheck disable=SC2086
setpriv --reuid=nobody --regid=nogroup --clear-groups --no-new-privs --bounding-set=-all,+sys_rawio \
  --inh-caps=-all,+sys_rawio --ambient-caps=-all,+sys_rawio \
  /usr/bin/qd3250_exporter $args --card=sim --listen=127.0.0.1:0 </dev/null >"$scratch/service.out" 2>&1 &
service=$!
for _ in $(seq 50); do grep -q '^Listening on ' "$scratch/service.out" && break; sleep 0.1; done
url=$(sed -n 's/^Listening on //p' "$scratch/service.out")
metrics=$(curl -sf "${url}metrics") || { kill $service; fail "the service did not serve: $(cat "$scratch/service.out")"; }
kill -TERM $service
wait $service || true
grep -qx 'qd3250_up 1' <<<"$metrics" || fail "the service's card is not up: $metrics"

echo "package: ${#packages[@]} packages and their debug symbols build, install and work; lintian --pedantic is clean"
