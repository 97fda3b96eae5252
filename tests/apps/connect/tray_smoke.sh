#!/bin/sh
# tray_smoke.sh PROGRAM [ARGS...]: a test program of the window or its
# icon on a virtual display and a private session bus of its own
# (tray_host_test.cc and window_download_test.cc say what they check).
set -u
bin=$1
shift
. "$(dirname "$0")/display.sh"
if ! command -v Xvfb >/dev/null 2>&1 || ! command -v dbus-run-session >/dev/null 2>&1; then
  echo "SKIP: Xvfb or dbus-run-session is not installed (scripts/setup installs xvfb and dbus-daemon)"
  exit 77
fi
work=$(mktemp -d)
xpid=
trap '[ -n "$xpid" ] && kill $xpid 2>/dev/null; rm -rf "$work"' EXIT
start_display "$work" || exit 1
XDG_RUNTIME_DIR="$work" timeout 150 dbus-run-session -- "$bin" "$@"
