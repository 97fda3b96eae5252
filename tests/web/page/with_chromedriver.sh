#!/bin/sh
# Runs a command beside this machine's chromedriver, for the page tests of
# the Windows build: the test program under Wine serves the panel on
# 127.0.0.1, and the Linux browser that chromedriver drives opens it there.
#
#   with_chromedriver.sh COMMAND ARGS...
#
# The command sees OSTREL_WEBDRIVER_PORT (chromedriver's loopback port) and
# OSTREL_CHROMIUM (the browser program). Without chromium or chromedriver
# the command runs alone, and its tests skip saying why.
set -eu
driver=$(command -v chromedriver || true)
chromium=$(command -v chromium || true)
if [ -z "$driver" ] || [ -z "$chromium" ]; then
  exec "$@"
fi
dir=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
# Port 0: the driver takes a free port and says which.
"$driver" --port=0 >"$dir/driver.out" 2>&1 &
pid=$!
port=
tries=0
while [ -z "$port" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ]; then
    echo "with_chromedriver.sh: chromedriver did not start:" >&2
    cat "$dir/driver.out" >&2
    exit 1
  fi
  sleep 0.1
  port=$(sed -n 's/.*started successfully on port \([0-9]*\).*/\1/p' "$dir/driver.out")
done
OSTREL_WEBDRIVER_PORT=$port OSTREL_CHROMIUM=$chromium "$@" || status=$?
exit "${status:-0}"
