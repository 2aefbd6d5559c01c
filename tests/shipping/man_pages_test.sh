#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Each manual page renders without a warning from groff or man, and lists every option of its
# program's option table, as the program's --help does.
# Usage: man_pages_test.sh MAN_DIR BIN_DIR OPTDOC PROGRAM...
set -euo pipefail
. "$(dirname "$0")/options.sh"
man_dir=$1 bin_dir=$2 optdoc=$3
shift 3
failed=0
hyphen=$(printf '\xe2\x80\x90')  # U+2010, what groff makes of a hyphen in UTF-8
for program in "$@"; do
  page=$man_dir/$program.1
  # groff on the page as written; man on the installed, gzipped page the way lintian renders it.
  warnings=$({
    groff -ww -z -man "$page"
    LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page.gz" >/dev/null
  } 2>&1)
  if [ -n "$warnings" ]; then
    echo "$program.1: warnings when rendered:"; echo "$warnings"; failed=1
  fi
  # Every dash is written \- (an option, a minus sign, a file name): rendered with a plain "-"
  # as the hyphen it strictly is, as some formatters do, none may show; the page's date aside.
  hyphenated=$(sed '/^\.TH /a .char - \\[hy]' "$page" | groff -man -rHY=0 -Tutf8 -P-cbou -rLL=200n 2>/dev/null |
    LC_ALL=C sed -E "s/[0-9]{4}$hyphen[0-9]{2}$hyphen[0-9]{2}//g" | LC_ALL=C grep "$hyphen" || true)
  if [ -n "$hyphenated" ]; then
    echo "$program.1: a dash not written \\- shows as a hyphen:"; echo "$hyphenated"; failed=1
  fi
  if ! difference=$(diff <(table_options "$optdoc" "$program") <(page_options "$page")); then
    echo "$program: the option table (<) and the page (>) name different options:"; echo "$difference"
    failed=1
  fi
  if ! difference=$(diff <(table_options "$optdoc" "$program") <(help_options "$bin_dir/$program")); then
    echo "$program: the option table (<) and --help (>) name different options:"; echo "$difference"
    failed=1
  fi
  [ "$(page_options "$page" | wc -l)" -gt 2 ] || { echo "$program.1: no options found"; failed=1; }
done
exit $failed
