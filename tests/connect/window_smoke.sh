#!/bin/sh
# The real window program on a virtual display: it starts, its window
# appears at the size fitted to a 1280 by 720 screen, a second start only
# wakes it, and the end of the session closes it with status 0.
set -u
bin=$1
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "SKIP: xvfb-run is not installed (scripts/setup installs the package xvfb)"
  exit 77
fi
for tool in xauth xwininfo timeout; do
  command -v $tool >/dev/null 2>&1 || { echo "FAIL: $tool is missing (see scripts/packages.txt)"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"
export ProgramData="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" \
  XDG_RUNTIME_DIR="$work/run" OSTREL_CONFIG_DIR="$work/settings" OSTREL_MACHINE_KEY="$work/machine.key" BIN="$bin"

timeout 90 xvfb-run -a -s "-screen 0 1280x720x24" sh -c '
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
