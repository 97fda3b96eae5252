#!/bin/sh
# The files the Windows service opens per pass over an export folder of
# shipped, unchanged estimates, counted under Wine from its file trace
# (every NtCreateFile and NtOpenFile the program makes), and the time of a
# pass. The service is signed in to the fake backend and started as the
# shop's IT person starts it, under `sc`; it ships every set once, and from
# then on each pass only looks. Passes are told apart by the heartbeat each
# writes at its end. Prints, for the steady passes, the opens of each pass
# by folder (export folder, service folder, configuration, the rest) and
# the files of the export folder opened, which should be none.
#
#   bench/agent/wine_pass_opens.sh BUILD_WIN [SETS]
#
# BUILD_WIN is the Windows build (build-win); the Linux build beside it
# (build) gives the fake backend. SETS defaults to 200. Runs in a prefix of
# its own, BUILD_WIN/wineprefix-passopens, whose Wine it ends afterwards.
set -eu
src=$(cd "$(dirname "$0")/../.." && pwd)
win=$(cd "$1" && pwd)
sets=${2:-200}
exe=$win/apps/ostrel/ostrel.exe
fake=$src/build/tests/fakebackend/fakebackend
[ -x "$fake" ] || { echo "wine_pass_opens: no fake backend at $fake (build the Linux tree first)" >&2; exit 1; }
winpath() { echo "Z:$1" | tr / '\\'; }
export TZ=UTC WINEPREFIX=$win/wineprefix-passopens WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=-all
drive=$WINEPREFIX/drive_c
work=$(mktemp -d)
fake_pid=
cleanup() {
  exec 3>&- 2>/dev/null || true
  wine sc stop Ostrel >/dev/null 2>&1 || true
  wineserver -k 2>/dev/null || true
  [ -n "$fake_pid" ] && wait "$fake_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$src/scripts/wine-run" cmd.exe /c exit 0 >/dev/null 2>&1
wine sc stop Ostrel >/dev/null 2>&1 || true
wine sc delete Ostrel >/dev/null 2>&1 || true
wineserver -k 2>/dev/null || true
rm -rf "$drive/ProgramData/ostrel" "$drive/ems"
mkdir -p "$drive/ems"
# Each set's envelope names its own stem, so no two share their content.
i=0
while [ $i -lt "$sets" ]; do
  i=$((i + 1))
  stem=$(printf 'P%06d' $i)
  wine "$exe" fixture -stem "$stem" "C:\\ems" >/dev/null 2>&1 &
  [ $((i % 8)) -eq 0 ] && wait
done
wait
sets=$(ls "$drive/ems" | grep -c '\.ENV$')
echo "$sets sets in the export folder"
mkfifo "$work/fake.in"
"$fake" -user shop@example.com:shop-password <"$work/fake.in" >"$work/fake.out" &
fake_pid=$!
exec 3>"$work/fake.in"
for _ in $(seq 100); do [ -s "$work/fake.out" ] && break; sleep 0.1; done
url=$(sed -n 1p "$work/fake.out")
echo shop-password | wine "$exe" enroll -config-dir 'C:\ProgramData\ostrel' -backend "$url" -email shop@example.com \
  -password-stdin -shop-id shop-1 -watch-dir 'C:\ems' >"$work/enroll.out" 2>&1 || { cat "$work/enroll.out" >&2; exit 1; }
wine sc create Ostrel binPath= "$exe run -config-dir C:\\ProgramData\\ostrel -interval 5s -quiet 1s -html=false C:\\ems" \
  >/dev/null 2>&1
wineserver -k 2>/dev/null || true
wineserver -w
# Wine starts afresh with sc, so its service manager, and the service
# with it, inherit the trace setting and write the trace to sc's error.
WINEDEBUG=trace+file wine sc start Ostrel >/dev/null 2>"$work/trace.txt" &
status="$drive/ProgramData/ostrel/service/status.json"
log="$drive/ProgramData/ostrel/service/logs/ostrel.log"
# Every set shipped.
deadline=$(($(date +%s) + 900))
delivered() { n=$(grep -c ' delivered (' "$log" 2>/dev/null) || true; echo "${n:-0}"; }
while [ "$(delivered)" -lt "$sets" ]; do
  [ "$(date +%s)" -lt "$deadline" ] || { echo "wine_pass_opens: not every set was delivered" >&2; tail "$log" >&2; exit 1; }
  sleep 2
done
# Five heartbeats, five passes that only look.
beats=0 last=
while [ $beats -lt 6 ]; do
  [ "$(date +%s)" -lt "$deadline" ] || break
  now=$(date -r "$status" +%s%N 2>/dev/null || true)
  [ -n "$now" ] && [ "$now" != "$last" ] && beats=$((beats + 1)) last=$now
  sleep 0.5
done
wine sc stop Ostrel >/dev/null 2>&1 || true
sleep 3
# The trace writes each backslash of a name twice.
awk '
  /trace:file:Nt(Create|Open)File / {
    if (!match($0, /name=L"[^"]*"/)) next
    name = substr($0, RSTART + 7, RLENGTH - 8)
    gsub(/\\\\/, "/", name)
    # A pass ends with its heartbeat, a new file beside status.json.
    if (index(name, "/status.json.tmp") && / disp=2 /) { pass++; next }
    if (pass < 1) next
    where = "other"
    if (name ~ /\/ems(\/|$)/) where = "export"
    else if (index(name, "/ProgramData/ostrel/service")) where = "service"
    else if (index(name, "/ProgramData/ostrel")) where = "config"
    n[pass, where]++
    if (where == "export" && name !~ /\/ems$/) files[pass]++
    if (where == "service" || where == "config") {
      rel = substr(name, index(name, "/ProgramData/ostrel") + 20)
      if (length(seen[pass]) < 200) seen[pass] = seen[pass] " " (rel == "" ? "." : rel)
    }
  }
  END {
    # The passes before the last (which the stop cut short).
    printf "%-6s %8s %8s %8s %14s  %s\n", "pass", "export", "service", "config", "export files", "what of the configuration folder (.)"
    for (p = pass - 4; p < pass; p++)
      if (p >= 1) printf "%-6d %8d %8d %8d %14d %s\n", p, n[p, "export"], n[p, "service"], n[p, "config"], files[p], seen[p]
  }' "$work/trace.txt"
if [ -n "${OSTREL_KEEP_TRACE:-}" ]; then cp "$work/trace.txt" "$OSTREL_KEEP_TRACE"; fi
