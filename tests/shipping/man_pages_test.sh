#!/usr/bin/env bash
# Each manual page renders without a warning from groff or man, and names the same options
# as its program's --help.
# Usage: man_pages_test.sh MAN_DIR BIN_DIR PROGRAM...
set -euo pipefail
. "$(dirname "$0")/options.sh"
man_dir=$1 bin_dir=$2
shift 2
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
  if ! difference=$(diff <(help_options "$bin_dir/$program") <(page_options "$page")); then
    echo "$program: --help (<) and the page (>) name different options:"; echo "$difference"
    failed=1
  fi
  [ "$(page_options "$page" | wc -l)" -gt 2 ] || { echo "$program.1: no options found"; failed=1; }
done
exit $failed
