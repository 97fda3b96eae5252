#!/bin/sh
# Runs a command beside fake backends that take commands on their control
# route, for programs that cannot start the fake themselves: the Windows
# tests under Wine.
#
#   with_fake.sh FAKEBACKEND COMMAND ARGS...
#
# The command sees OSTREL_FAKE_URL (http://127.0.0.1:PORT),
# OSTREL_FAKE_TLS_URL (https://localhost:PORT: Wine refuses TLS to an
# address), OSTREL_FAKE_CA (that fake's CA file) and OSTREL_FAKE_OTHER_TLS_URL
# (a TLS fake whose CA nobody trusts). The fakes end when the command does.
set -eu
fake=$1
shift
dir=$(mktemp -d)
pids=
cleanup() {
  exec 3>&- 4>&- 5>&-
  for p in $pids; do wait "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT
mkfifo "$dir/plain.in" "$dir/tls.in" "$dir/other.in"
# Each fake holds only its own input open: it ends when that input does.
"$fake" -control <"$dir/plain.in" >"$dir/plain.out" &
pids="$pids $!"
exec 3>"$dir/plain.in"
"$fake" -control -tls <"$dir/tls.in" >"$dir/tls.out" 3>&- &
pids="$pids $!"
exec 4>"$dir/tls.in"
"$fake" -control -tls <"$dir/other.in" >"$dir/other.out" 3>&- 4>&- &
pids="$pids $!"
exec 5>"$dir/other.in"
lines() { wc -l <"$1" 2>/dev/null || echo 0; }
tries=0
while [ "$(lines "$dir/plain.out")" -lt 1 ] || [ "$(lines "$dir/tls.out")" -lt 2 ] ||
  [ "$(lines "$dir/other.out")" -lt 2 ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 300 ]; then
    echo "with_fake.sh: the fake backend did not start" >&2
    exit 1
  fi
  sleep 0.1
done
localhost() { sed -n 1p "$1" | sed 's#//127\.0\.0\.1:#//localhost:#'; }
OSTREL_FAKE_URL=$(sed -n 1p "$dir/plain.out")
OSTREL_FAKE_TLS_URL=$(localhost "$dir/tls.out")
OSTREL_FAKE_CA=$(sed -n 2p "$dir/tls.out")
OSTREL_FAKE_OTHER_TLS_URL=$(localhost "$dir/other.out")
export OSTREL_FAKE_URL OSTREL_FAKE_TLS_URL OSTREL_FAKE_CA OSTREL_FAKE_OTHER_TLS_URL
status=0
# The command (and any wineserver it starts) must not hold the fakes' inputs.
"$@" 3>&- 4>&- 5>&- || status=$?
exit "$status"
