# Shared by the window tests' scripts: a virtual display of the test's own.
# start_display WORK starts Xvfb (1280 by 720), sets xpid and exports
# DISPLAY, or prints why not and returns 1. Xvfb -displayfd picks a free
# display number itself and writes it once it accepts connections, so
# servers started at the same moment never race for one. -noreset: an X
# server resets when its last client leaves, refusing connections for that
# instant, and between two starts of the program there is no client.
start_display() {
  : >"$1/display"
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x720x24 3>"$1/display" >"$1/xvfb.log" 2>&1 &
  xpid=$!
  n=0
  until grep -q '^[0-9][0-9]*$' "$1/display" 2>/dev/null; do
    n=$((n + 1))
    if [ $n -gt 300 ] || ! kill -0 $xpid 2>/dev/null; then echo "FAIL: the virtual display did not start"; cat "$1/xvfb.log"; return 1; fi
    sleep 0.1
  done
  DISPLAY=:$(cat "$1/display")
  export DISPLAY
}

# await_window PID: waits until a window of that very program shows (its
# _NET_WM_PID names PID), or the program has ended, at most 30 seconds. A
# window of the program's name alone may still be one of a program that has
# just ended: the display drops it only once it has read that client's end,
# and meanwhile the new program may not even have opened the display.
window_of() {
  for w in $(xwininfo -root -tree 2>/dev/null | grep "\"Halvern Torvik Connect\"" | awk '{print $1}'); do
    xprop -id "$w" _NET_WM_PID 2>/dev/null | grep -q " = $1\$" && return 0
  done
  return 1
}
await_window() {
  n=0
  until window_of "$1"; do
    n=$((n + 1))
    if [ $n -gt 600 ] || ! kill -0 "$1" 2>/dev/null; then echo "FAIL: no window appeared"; kill "$1" 2>/dev/null; return 1; fi
    sleep 0.05
  done
}

# await_end PID WHAT: waits at most 20 seconds for the program to end.
await_end() {
  n=0
  while kill -0 "$1" 2>/dev/null; do
    n=$((n + 1))
    if [ $n -gt 200 ]; then echo "FAIL: $2"; kill -KILL "$1"; return 1; fi
    sleep 0.1
  done
}
