#!/bin/sh
# The notification-area icon's tests on a virtual display and a private
# session bus of their own (tray_host_test.cc says what they check).
set -u
bin=$1
. "$(dirname "$0")/display.sh"
if ! command -v Xvfb >/dev/null 2>&1 || ! command -v dbus-run-session >/dev/null 2>&1; then
  echo "SKIP: Xvfb or dbus-run-session is not installed (scripts/setup installs xvfb and dbus-daemon)"
  exit 77
fi
work=$(mktemp -d)
xpid=
trap '[ -n "$xpid" ] && kill $xpid 2>/dev/null; rm -rf "$work"' EXIT
start_display "$work" || exit 1
XDG_RUNTIME_DIR="$work" timeout 60 dbus-run-session -- "$bin"
