#!/bin/sh
# The real window program on a virtual display: it starts, its window
# appears at the size fitted to a 1280 by 720 screen with the program's mark
# as its icon, a second start only wakes it, and the end of the session
# closes it with status 0, also while the page is still loading. When the
# display goes away, the log says so.
set -u
bin=$1
. "$(dirname "$0")/display.sh"
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "SKIP: Xvfb is not installed (scripts/setup installs the package xvfb)"
  exit 77
fi
for tool in xwininfo xprop timeout dbus-run-session; do
  command -v $tool >/dev/null 2>&1 || { echo "FAIL: $tool is missing (see scripts/packages.txt)"; exit 1; }
done
# A desktop session has a message bus of its own that outlives the display,
# and folders of its own. Without a bus, the accessibility bridge's libdbus
# starts one that lives on the display, and when the display goes, libdbus
# ends the program at once with status 1 before it can say why. The bus and
# the accessibility bus it starts get the test's folders too: left to the
# defaults, the accessibility bus of every test run at the same moment
# listens on one socket in the home folder, so a program talks to another
# run's bus, which goes with that run's display.
if [ -z "${WINDOW_SMOKE_WORK:-}" ]; then
  work=$(mktemp -d)
  mkdir -m 700 "$work/run"
  export WINDOW_SMOKE_WORK="$work" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" \
    XDG_RUNTIME_DIR="$work/run"
  dbus-run-session -- sh "$0" "$@"
  rc=$?
  rm -rf "$work"
  exit $rc
fi

work=$WINDOW_SMOKE_WORK
xpid=
trap '[ -n "$xpid" ] && kill $xpid 2>/dev/null' EXIT
export ProgramData="$work/data" OSTREL_CONFIG_DIR="$work/settings" OSTREL_MACHINE_KEY="$work/machine.key" BIN="$bin"

start_display "$work" || exit 1
timeout 10 xwininfo -root >/dev/null 2>&1 || { echo "FAIL: the virtual display $DISPLAY does not answer"; exit 1; }

# The program is started bare, not under timeout(1): timeout passes a
# signal on to the program and then to its whole process group, so the
# program would get the session end twice, the second time after it had
# given the signal back to the system on its way out. A session end sends
# it once. The outer timeout bounds the whole block.
timeout 90 sh -c '
  "$BIN" & pid=$!
  windows() { xwininfo -root -tree 2>/dev/null | grep "\"Halvern Torvik Connect\"" | grep -c " 1120x630+"; }
  n=0
  while [ "$(windows)" -lt 1 ]; do
    n=$((n + 1))
    if [ $n -gt 300 ] || ! kill -0 $pid 2>/dev/null; then echo "FAIL: no window appeared"; kill $pid 2>/dev/null; exit 1; fi
    sleep 0.1
  done
  # The icon the window carries: pixels of the mark, its pink (ff4fa3)
  # among them, not an empty or missing image.
  wid=$(xwininfo -root -tree 2>/dev/null | grep "\"Halvern Torvik Connect\"" | grep " 1120x630+" | awk "{print \$1}" | head -1)
  icon=$(xprop -id "$wid" -notype -f _NET_WM_ICON 32c _NET_WM_ICON 2>/dev/null)
  case "$icon" in
    *" 4294922147,"*) ;;
    *) echo "FAIL: the window icon has none of the mark'"'"'s pink: $(echo "$icon" | cut -c1-200)"; kill $pid; exit 1 ;;
  esac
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

# The end of the session as soon as the window exists, while the page is
# still loading: the web view's helpers must not keep the program alive.
"$bin" & pid=$!
await_window $pid || exit 1
kill -TERM $pid
await_end $pid "a stop during the page load hung the program" || exit 1
wait $pid
rc=$?
[ $rc -eq 0 ] || { echo "FAIL: a stop during the page load ended with status $rc"; exit 1; }

# The display goes away under the running window: the program ends and its
# log says why.
"$bin" & pid=$!
await_window $pid || exit 1
kill $xpid
wait $xpid 2>/dev/null
xpid=
await_end $pid "the program outlived its display" || exit 1
wait $pid
rc=$?
grep -q "Halvern Torvik Connect: the display went away" "$log" || { echo "FAIL: window.log does not say the display went away (the program ended with status $rc)"; cat "$log"; exit 1; }
echo "PASS: window shown with its icon, second start woke it, clean exit also during the page load, display loss logged"
