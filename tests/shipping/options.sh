# Sourced by the shipping tests. The options a program's --help and its manual page name,
# one per line, sorted: "--name", "--name=ARG" for a placeholder value, "--name=value" for
# each value of a choice ("--card=replay:" for replay:FILE). Both read the definition lines only: those that start with an
# option ("  --trace=FILE ..." in --help, the tags of the page's OPTIONS section).

normalise_options() {
  awk '{
    tok = $1
    eq = index(tok, "=")
    if (eq == 0) { print tok; next }
    name = substr(tok, 1, eq - 1); value = substr(tok, eq + 1)
    if (value !~ /[a-z]/) { print name "=ARG"; next }
    n = split(value, choice, "|")
    # A choice that takes its own placeholder (replay:FILE) is completed up to it.
    for (i = 1; i <= n; i++) { sub(/:[A-Z]+$/, ":", choice[i]); print name "=" choice[i] }
  }' | sort -u
}

help_options() {  # program
  "$1" --help | grep -E '^ {1,4}--[a-z]' | normalise_options
}

page_options() {  # page file (roff or gzipped roff)
  zcat -f "$1" | groff -man -Tascii -P-cbou -rLL=200n 2>/dev/null |
    awk '/^OPTIONS/ { on = 1; next } /^[A-Z]/ { on = 0 } on' |
    grep -E '^ {7}--[a-z]' | normalise_options
}
