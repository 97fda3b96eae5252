#!/bin/sh
# The service as a shop's IT person starts it under Wine, from a shell with
# nothing else of Wine running: enroll against the fake backend, sc create,
# and `wine sc start`, which boots Wine anew and returns. Wine ends its
# system processes, the service's among them, a few seconds after the last
# ordinary Wine program has gone; the service must go on all the same. The
# sets waiting at the start and one written once sc has long returned must
# reach the backend; once the service is stopped, Wine must end as well,
# since nothing of the service may keep it up after its stop.
#
#   alone_under_wine.sh OSTREL_EXE FAKEBACKEND WINE_RUN PREFIX
#
# PREFIX is this test's own: no other program may run in it meanwhile, or
# that program would keep Wine up.
set -eu
export TZ=UTC
# A Linux path as Wine's drive Z: names it.
winpath() { echo "Z:$1" | tr / '\\'; }
exe=$(winpath "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")")
fake=$2
wine_run=$3
export WINEPREFIX=$4 WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
drive=$WINEPREFIX/drive_c

work=$(mktemp -d)
fake_pid=
cleanup() {
  exec 3>&-
  [ -n "$fake_pid" ] && wait "$fake_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "alone_under_wine: $*" >&2
  echo "--- the service's log:" >&2
  cat "$drive/ProgramData/ostrel/service/logs/ostrel.log" >&2 2>/dev/null || true
  echo "--- its heartbeat:" >&2
  cat "$drive/ProgramData/ostrel/service/status.json" >&2 2>/dev/null || true
  exit 1
}

# The prefix is made on first use; its server must be gone before each
# start below, as on a machine where nothing of Wine runs.
OSTREL_WINESERVER_LINGER=0 "$wine_run" cmd.exe /c exit 0 >/dev/null 2>&1
wineserver -w
wine sc stop Ostrel >/dev/null 2>&1 || true
wine sc delete Ostrel >/dev/null 2>&1 || true
rm -rf "$drive/ProgramData/ostrel" "$drive/ems"
mkdir -p "$drive/ems" "$work/staging"

mkfifo "$work/fake.in"
"$fake" -user shop@example.com:shop-password <"$work/fake.in" >"$work/fake.out" &
fake_pid=$!
exec 3>"$work/fake.in"
for _ in $(seq 100); do [ -s "$work/fake.out" ] && break; sleep 0.1; done
url=$(sed -n 1p "$work/fake.out")
[ -n "$url" ] || fail "the fake backend did not start"

# The sets the backend took so far (the fake lists its requests, then "end").
delivered() {
  before=$(grep -c '^end$' "$work/fake.out" || true)
  echo requests >&3
  for _ in $(seq 100); do
    [ "$(grep -c '^end$' "$work/fake.out" || true)" -gt "$before" ] && break
    sleep 0.1
  done
  awk -v k="$before" '/^end$/ { n++; next } n == k && /"\/v1\/ingest\/bms"/ { c++ } END { print c + 0 }' "$work/fake.out"
}
# Waits up to $2 seconds for $1 sets to have been delivered.
await() {
  deadline=$(($(date +%s) + $2))
  while [ "$(delivered)" -lt "$1" ]; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 1
  done
}
state() { wine sc query Ostrel 2>/dev/null | sed -n 's/^ *STATE *: *\([0-9]*\).*/\1/p'; }

win_staging=$(winpath "$work/staging")
for stem in W0001 W0002 W0003 LATE001; do
  wine "$exe" fixture -stem "$stem" "$win_staging\\$stem" >/dev/null 2>&1 || fail "fixture $stem failed"
done
for stem in W0001 W0002 W0003; do cp "$work/staging/$stem"/* "$drive/ems/"; done
echo shop-password | wine "$exe" enroll -config-dir 'C:\ProgramData\ostrel' -backend "$url" -email shop@example.com \
  -password-stdin -shop-id shop-1 -watch-dir 'C:\ems' >"$work/enroll.out" 2>&1 || fail "enroll: $(cat "$work/enroll.out")"
wine sc create Ostrel binPath= "$exe run -config-dir C:\\ProgramData\\ostrel -interval 5s -html=false C:\\ems" \
  >"$work/create.out" 2>&1 || fail "sc create: $(cat "$work/create.out")"

wineserver -w
wine sc start Ostrel >"$work/start.out" 2>&1 || fail "sc start: $(cat "$work/start.out")"
echo "started; sc returned at $(date +%T)"
await 3 120 || fail "the sets waiting at the start were not all delivered ($(delivered) of 3)"
# Well past the moment Wine ends its system processes once sc has gone.
sleep 10
cp "$work/staging/LATE001"/* "$drive/ems/"
echo "a set written at $(date +%T)"
await 4 60 || fail "a set written $(($(date +%s) - $(date -r "$drive/ems/LATE001.ENV" +%s))) s ago was not delivered"
[ "$(state)" = 4 ] || fail "the service is not running (state $(state))"

wine sc stop Ostrel >/dev/null 2>&1
for _ in $(seq 60); do [ "$(state)" = 1 ] && break; sleep 1; done
[ "$(state)" = 1 ] || fail "the service did not stop (state $(state))"
timeout 60 wineserver -w || fail "Wine kept running for a minute after the service stopped"
echo "4 sets delivered; the service ran on after sc returned, and Wine ended after its stop"
