#!/bin/sh
# The agent's Windows build run as a shop runs it, under Wine, beside the
# Linux build. fixture, scan, read, convert and report on a realistic set
# must print the same lines as the Linux build (folder names aside); then
# enroll and one unattended run deliver the set to the fake backend over
# https://localhost, its CA in the prefix's machine root store.
#
#   windows_blackbox.sh OSTREL_EXE TRUSTROOT_EXE LINUX_OSTREL FAKEBACKEND
#
# Windows programs run through $OSTREL_WINE_RUN (the build's wine-run, or
# plain wine). Exits non-zero on the first difference.
set -eu
export TZ=UTC
win_exe=$1
trustroot=$2
lin_exe=$3
fake=$4
wine_run=${OSTREL_WINE_RUN:-wine}

work=$(mktemp -d)
fake_pid=
cleanup() {
  exec 3>&-
  [ -n "$fake_pid" ] && wait "$fake_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

win() { $wine_run "$win_exe" "$@" 3>&-; }

# Folder names, drive letters, Windows separators and line ends aside, and
# what differs from one run to the next on one system too: the time of the
# run and the per-run salt of the redaction tokens. The report's agent line
# names the build (its commit and system), which is not output.
normal() {
  tr -d '\r' | sed -E -e 's#[A-Za-z]:\\#/#g' -e 's#\\#/#g' -e "s#$work/lin#DIR#g" -e "s#$work/win#DIR#g" \
    -e 's#^(agent +[^ ]+) \([0-9a-f]+\) [a-z0-9]+/[a-z0-9]+$#\1 BUILD#' \
    -e 's#-[0-9]{8}-[0-9]{6}#-STAMP#g' -e 's#[0-9]{4}-[0-9]{2}-[0-9]{2}[T ][0-9]{2}:[0-9]{2}:[0-9]{2}Z?#TIME#g' \
    -e 's#<([a-z_]+):[0-9a-f]{8} #<\1:TOKEN #g'
}

fail=0
same() {
  name=$1
  if ! diff -u "$work/$name.lin" "$work/$name.win" >"$work/$name.diff"; then
    echo "windows_blackbox: '$name' differs from the Linux build:" >&2
    cat "$work/$name.diff" >&2
    fail=1
  else
    echo "same: $name ($(wc -l <"$work/$name.lin") lines)"
  fi
}

# One realistic set: an estimate with its memo files, a supplement of it,
# and a partial export the checks must flag.
for side in lin win; do
  mkdir -p "$work/$side/out"
done
step() {
  name=$1
  shift
  # Each side runs in its own folder, so relative output lands there.
  # The exit status is compared too, so a program that did not run at all
  # says so rather than as missing lines.
  (set +e; cd "$work/lin" && "$lin_exe" "$@" 2>&1; echo "exit status $?") | normal >"$work/$name.lin"
  (set +e; cd "$work/win" && win "$@" 2>&1; echo "exit status $?") | normal >"$work/$name.win"
  same "$name"
}
# The files are given one old time on both sides, so both see them settled
# and print the same times for them.
step fixture fixture -stem EST0001 export
step fixture-supp fixture -stem SUP0001 -supp 1 -vendor M export
step fixture-partial fixture -stem PRT0001 -omit LIN,STL export
touch -d '2026-01-05 10:00:00' "$work/lin/export"/* "$work/win/export"/*
step scan scan -settle export
step read read -v -info export
step convert convert -out-dir out export
(cd "$work/lin/out" && ls | sort) | normal >"$work/convert-files.lin"
(cd "$work/win/out" && ls | sort) | normal >"$work/convert-files.win"
same convert-files
for f in $(cd "$work/lin/out" && ls *.xml); do
  stem=${f%%-*}
  tr -d '\r' <"$work/lin/out/$f" >"$work/xml.lin"
  tr -d '\r' <"$(ls "$work/win/out/$stem"-*.xml | head -1)" >"$work/xml.win"
  if cmp -s "$work/xml.lin" "$work/xml.win"; then
    echo "same: $stem BMS document ($(wc -c <"$work/xml.lin") bytes)"
  else
    echo "windows_blackbox: the $stem BMS document differs" >&2
    diff "$work/xml.lin" "$work/xml.win" | head -20 >&2
    fail=1
  fi
done
step report report -redact export

# enroll and run -once against the fake backend, over TLS to localhost.
mkfifo "$work/fake.in"
"$fake" -tls -user shop@example.com:shop-password <"$work/fake.in" >"$work/fake.out" &
fake_pid=$!
exec 3>"$work/fake.in"
for _ in $(seq 100); do [ "$(wc -l <"$work/fake.out")" -ge 2 ] && break; sleep 0.1; done
url=$(sed -n 1p "$work/fake.out" | sed 's#//127\.0\.0\.1:#//localhost:#')
ca=$(sed -n 2p "$work/fake.out")
$wine_run "$trustroot" "$ca" 3>&-
# The machine's sealing key lives in the prefix: the Windows build seals
# with DPAPI.
echo shop-password | win enroll -config-dir "$work/win/config" -backend "$url" -email shop@example.com \
  -password-stdin -shop-id SHOP-1 -shop-name "Main St Collision" -watch-dir "$work/win/export" 2>&1 | normal
win run -once -config-dir "$work/win/config" -out-dir "$work/win/run-out" 2>&1 | normal | tail -20
echo requests >&3
got=
for _ in $(seq 50); do
  sleep 0.1
  got=$(sed -n '3,$p' "$work/fake.out")
  case $got in *end*) break ;; esac
done
echo "$got"
# The two whole sets (estimate and supplement) go out; the partial one stays.
uploads=$(echo "$got" | grep '"method":"POST"' | grep -c '"path":"/v1/ingest/bms"' || true)
bad=$(echo "$got" | grep '"signed":true' | grep -vc '"verdict":""' || true)
if [ "$uploads" -ne 2 ] || [ "$bad" -ne 0 ]; then
  echo "windows_blackbox: expected 2 signed, verified uploads; got $uploads upload(s), $bad refused" >&2
  fail=1
else
  echo "delivered: $uploads upload(s), every signed request verified"
fi
exit "$fail"
