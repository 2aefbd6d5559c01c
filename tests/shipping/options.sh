# SPDX-License-Identifier: MIT
# Sourced by the shipping tests. The options a program's --help, its manual page or its option
# table name, one per line, sorted: "--name", "--name=ARG" for a placeholder value (upper
# case: FILE, N, K:B, HEX[,HEX], FROM-TO), "--name=value" for each value of a choice ("--card=replay:"
# for replay:FILE). --help and the page are read at their definition
# lines only: those that start with an option ("  --trace=FILE ..." in --help, the tags of the
# page's OPTIONS section), a short name before it dropped ("-h, --help").

normalise_options() {
  sed -E 's/^ *-[A-Za-z], +/  /' | awk '{
    tok = $1
    eq = index(tok, "=")
    if (eq == 0) { print tok; next }
    name = substr(tok, 1, eq - 1); value = substr(tok, eq + 1)
    n = split(value, choice, "|")
    # A choice with a placeholder of its own (replay:FILE) is completed up to it.
    for (i = 1; i <= n; i++) {
      c = choice[i]; sub(/:[A-Z]+$/, ":", c)
      print name "=" (c ~ /^[A-Z][][A-Z0-9,:.-]*$/ ? "ARG" : c)
    }
  }' | sort -u
}

help_options() {  # program
  "$1" --help | grep -E '^ {1,4}(-[A-Za-z], )?--[a-z]' | normalise_options
}

page_options() {  # page file (roff or gzipped roff)
  zcat -f "$1" | groff -man -Tascii -P-cbou -rLL=200n 2>/dev/null |
    awk '/^OPTIONS/ { on = 1; next } /^[A-Z]/ { on = 0 } on' |
    grep -E '^ {7}(-[A-Za-z], )?--[a-z]' | normalise_options
}

table_options() {  # optdoc tool, program
  "$1" names "$2" | normalise_options
}
