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
