#!/bin/sh
# The real window program on a virtual display: it starts, its window
# appears at the size fitted to a 1280 by 720 screen, a second start only
# wakes it, and the end of the session closes it with status 0.
#
# The X server is started here rather than through xvfb-run -a: that one
# guesses a free display number and races other servers started at the same
# moment. Xvfb -displayfd picks a free number itself and writes it once it
# accepts connections.
set -u
bin=$1
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "SKIP: Xvfb is not installed (scripts/setup installs the package xvfb)"
  exit 77
fi
for tool in xwininfo timeout; do
  command -v $tool >/dev/null 2>&1 || { echo "FAIL: $tool is missing (see scripts/packages.txt)"; exit 1; }
done

work=$(mktemp -d)
xpid=
trap '[ -n "$xpid" ] && kill $xpid 2>/dev/null; rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"
export ProgramData="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" \
  XDG_RUNTIME_DIR="$work/run" OSTREL_CONFIG_DIR="$work/settings" OSTREL_MACHINE_KEY="$work/machine.key" BIN="$bin"

: >"$work/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x720x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xpid=$!
n=0
until grep -q '^[0-9][0-9]*$' "$work/display" 2>/dev/null; do
  n=$((n + 1))
  if [ $n -gt 300 ] || ! kill -0 $xpid 2>/dev/null; then echo "FAIL: the virtual display did not start"; cat "$work/xvfb.log"; exit 1; fi
  sleep 0.1
done
DISPLAY=:$(cat "$work/display")
export DISPLAY
timeout 10 xwininfo -root >/dev/null 2>&1 || { echo "FAIL: the virtual display $DISPLAY does not answer"; exit 1; }

timeout 90 sh -c '
  timeout 60 "$BIN" & pid=$!
  windows() { xwininfo -root -tree 2>/dev/null | grep "\"Halvern Torvik Connect\"" | grep -c " 1120x630+"; }
  n=0
  while [ "$(windows)" -lt 1 ]; do
    n=$((n + 1))
    if [ $n -gt 300 ] || ! kill -0 $pid 2>/dev/null; then echo "FAIL: no window appeared"; kill $pid 2>/dev/null; exit 1; fi
    sleep 0.1
  done
  timeout 20 "$BIN" || { echo "FAIL: a second start did not end cleanly"; kill $pid; exit 1; }
  [ "$(windows)" -eq 1 ] || { echo "FAIL: a second start opened another window"; kill $pid; exit 1; }
  kill -TERM $pid
  wait $pid
  rc=$?
  [ $rc -eq 0 ] || { echo "FAIL: the program ended with status $rc"; exit 1; }
'
rc=$?
[ $rc -eq 0 ] || exit 1
log="$work/cache/Halvern Torvik Connect/logs/window.log"
starts=$(grep -c "Halvern Torvik Connect .* starting" "$log" 2>/dev/null)
[ "$starts" = 2 ] || { echo "FAIL: window.log has $starts start lines, want 2"; cat "$log"; exit 1; }
echo "PASS: window shown, second start woke it, clean exit"
