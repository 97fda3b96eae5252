#!/bin/sh
# The Windows agent's dump in a terminal shows the table's text as it is:
# "café" and "€ euro Œ", where a console left in its OEM code page shows
# "cafÃ©" and "â¬ euro Å". Wine gives a program a console when it starts
# on a terminal, so the program runs on a pseudo-terminal that script(1)
# opens, in a UTF-8 locale; what that terminal received is checked. The
# same dump redirected to a file must stay UTF-8 bytes.
#
#   utf8_console.sh OSTREL_EXE WINE_RUN...
#
# Exits 77 (skipped) when no terminal can be had here, saying why.
set -eu
given=$1
shift
skip() {
  echo "utf8_console: skipped: $*"
  exit 77
}
command -v script >/dev/null 2>&1 || skip "no script(1) here to give Wine a terminal"
command -v perl >/dev/null 2>&1 || skip "no perl here to read the terminal's screen"
script -qec true /dev/null </dev/null >/dev/null 2>&1 || skip "script(1) cannot open a pseudo-terminal here"
exe=$(cd "$(dirname "$given")" && pwd)/$(basename "$given")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A dBase III table of one character field NAME (10), two records in
# Windows-1252: "caf\xE9" and "\x80 euro \x8C".
{
  printf '\003\176\011\025\002\000\000\000\101\000\013\000'
  printf '\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000'
  printf 'NAME\000\000\000\000\000\000\000C\000\000\000\000\012\000'
  printf '\000\000\000\000\000\000\000\000\000\000\000\000\000\000'
  printf '\015'
  printf ' caf\351      '
  printf ' \200 euro \214  '
  printf '\032'
} >"$work/T.DBF"

fail=0
check() {
  what=$1
  file=$2
  for want in "café" "€ euro Œ"; do
    if ! grep -qF "$want" "$file"; then
      echo "utf8_console: $what does not show \"$want\"" >&2
      fail=1
    fi
  done
  if grep -qF "Ã©" "$file"; then
    echo "utf8_console: $what shows the UTF-8 bytes in another code page (\"cafÃ©\")" >&2
    fail=1
  fi
}

cd "$work"
# The command line script runs, with every word quoted for its shell.
quoted=
for word in "$@" "$exe" dump T.DBF; do
  quoted="$quoted '$(printf '%s' "$word" | sed "s/'/'\\\\''/g")'"
done
LANG=C.UTF-8 LC_ALL=C.UTF-8 script -qec "$quoted" /dev/null </dev/null >terminal.out 2>&1 || {
  echo "utf8_console: the dump on a terminal failed:" >&2
  cat terminal.out >&2
  exit 1
}
# A program without a console writes its bytes to the terminal untouched,
# which would pass for a right console: Wine's console shows its screen
# through the terminal's own control sequences.
if ! grep -q "$(printf '\033')\[" terminal.out; then
  cat terminal.out
  skip "this Wine gave the program no console on the terminal (what it got is above)"
fi
# Wine's console draws each character by itself, between control
# sequences, and a blank as a cursor step: the screen's text is what is
# left once the steps are blanks again and the rest is dropped.
perl -pe 's/\e\[(\d*)C/" " x ($1 || 1)/ge; s/\e\[[0-9;?]*[A-Za-z]//g; s/\r//g' terminal.out >screen.txt
check "the console" screen.txt

LANG=C.UTF-8 LC_ALL=C.UTF-8 "$@" "$exe" dump T.DBF </dev/null >redirected.out 2>&1
check "the redirected output" redirected.out
# Redirected, the text is the program's own bytes: no control sequences.
if grep -q "$(printf '\033')" redirected.out; then
  echo "utf8_console: the redirected output holds terminal control sequences" >&2
  fail=1
fi

if [ $fail -ne 0 ]; then
  echo "utf8_console: what the terminal showed:" >&2
  cat screen.txt >&2
  exit 1
fi
echo "utf8_console: the console and the redirected output both show café and € euro Œ"
