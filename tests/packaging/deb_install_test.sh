#!/bin/sh
# deb_install_test.sh BUILD_DIR WORK_DIR FAKEBACKEND: the package as a Linux
# user meets it, on a fresh Debian bookworm root that the test makes itself
# with debootstrap (once per machine, kept in OSTREL_CACHE, default
# ~/.cache/ostrel): installed with apt-get, a member of the group ostrel
# signs the PC in against a loopback TLS backend, a user outside the group is
# told why the credential is not readable, systemd verifies the unit and
# rates its confinement, and remove and purge leave what each should.
# Skipped (status 77) where it cannot run: not root, or no debootstrap.
set -eu
build=$1
work=$2
fake=$3
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }
[ "$(id -u)" -eq 0 ] || skip "making a root and installing into it needs root"
command -v debootstrap >/dev/null || skip "debootstrap is not installed (scripts/setup installs it)"

cache=${OSTREL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ostrel}
root=$cache/bookworm-package-root
rm -rf "$work"
mkdir -p "$work" "$cache"

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/*.deb)

# Nothing is ever removed below a folder that still has a mount inside it.
unmount_below() {
  for d in dev/pts dev proc sys; do umount "$1/$d" 2>/dev/null || true; done
  if grep -q " $1/" /proc/mounts; then fail "$1 still has mounts inside it"; fi
}

# One root per machine: made whole under another name, then moved into place.
exec 9>"$cache/bookworm-package-root.lock"
flock 9
if [ ! -f "$root/.ready" ]; then
  src=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
  [ -n "$src" ] || src=$(awk '/^deb /{print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
  [ -n "$src" ] || skip "this machine names no Debian package source to make a root from"
  unmount_below "$root.new"
  rm -rf "$root.new"
  echo "making a bookworm root in $root (once per machine)"
  debootstrap --variant=minbase bookworm "$root.new" "$src" >"$work/debootstrap.log" 2>&1 ||
    { tail -20 "$work/debootstrap.log"; fail "debootstrap"; }
  cp /etc/apt/sources.list.d/*.sources "$root.new/etc/apt/sources.list.d/" 2>/dev/null || true
  cp /etc/resolv.conf "$root.new/etc/resolv.conf" 2>/dev/null || true
  if ls /usr/local/share/ca-certificates/*.crt >/dev/null 2>&1; then
    mkdir -p "$root.new/usr/local/share/ca-certificates"
    cp /usr/local/share/ca-certificates/*.crt "$root.new/usr/local/share/ca-certificates/"
  fi
  chroot "$root.new" apt-get update -q >"$work/apt-update.log" 2>&1 || { tail -20 "$work/apt-update.log"; fail "apt-get update"; }
  # systemd for systemd-analyze; ca-certificates as a shop's machine has it.
  chroot "$root.new" sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends systemd ca-certificates' \
    >"$work/apt-base.log" 2>&1 || { tail -20 "$work/apt-base.log"; fail "installing systemd into the root"; }
  touch "$root.new/.ready"
  unmount_below "$root.new"
  unmount_below "$root"
  rm -rf "$root"
  mv "$root.new" "$root"
fi

mounted=""
cleanup() {
  for m in $mounted; do umount "$m" 2>/dev/null || true; done
  [ -n "${fakepid:-}" ] && kill "$fakepid" 2>/dev/null || true
}
trap cleanup EXIT
for d in proc dev; do
  mountpoint -q "$root/$d" || { mount --bind "/$d" "$root/$d" && mounted="$root/$d $mounted"; }
done
in_root() { chroot "$root" "$@"; }

# What an earlier run may have left.
in_root dpkg --purge halvern-torvik-connect >/dev/null 2>&1 || true
for u in shopuser stranger; do in_root userdel -r "$u" >/dev/null 2>&1 || true; done
rm -rf "$root/srv/ems" "$root/tmp/backend-ca.pem"

cp "$deb" "$root/tmp/package.deb"
in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends /tmp/package.deb' \
  >"$work/install.log" 2>&1 || { tail -30 "$work/install.log"; fail "apt-get install of the package"; }
for f in /usr/bin/ostrel /usr/bin/halvern-torvik-connect /usr/lib/systemd/system/ostrel.service \
  /usr/share/applications/halvern-torvik-connect.desktop /etc/xdg/autostart/halvern-torvik-connect.desktop \
  /usr/share/icons/hicolor/256x256/apps/halvern-torvik-connect.png /usr/share/doc/halvern-torvik-connect/copyright \
  /usr/share/doc/halvern-torvik-connect/changelog.gz /var/lib/ostrel-machine/machine.key; do
  [ -e "$root$f" ] || fail "the installed package has no $f"
done
for d in "/var/lib/ostrel root:ostrel 2770" "/var/lib/ostrel/service root:ostrel 2750" "/var/lib/ostrel-machine root:root 755"; do
  set -- $d
  [ "$(in_root stat -c '%U:%G %a' "$1")" = "$2 $3" ] || fail "$1 is $(in_root stat -c '%U:%G %a' "$1"), want $2 $3"
done

# The unit as systemd reads it, and how much of the system it exposes.
in_root systemd-analyze verify /usr/lib/systemd/system/ostrel.service /usr/lib/systemd/system/var-lib-ostrel-service.mount \
  >"$work/verify.log" 2>&1 ||
  { cat "$work/verify.log"; fail "systemd-analyze verify"; }
in_root systemd-analyze security --offline=true --no-pager /usr/lib/systemd/system/ostrel.service >"$work/security.log" 2>&1 || true
exposure=$(sed -n 's/.*Overall exposure level for ostrel.service: \([0-9.]*\).*/\1/p' "$work/security.log")
[ -n "$exposure" ] || { cat "$work/security.log"; fail "systemd-analyze security gave no figure"; }
echo "systemd-analyze security: exposure $exposure"
awk -v e="$exposure" 'BEGIN { exit !(e <= 5.0) }' || { cat "$work/security.log"; fail "exposure $exposure, want at most 5.0"; }

# A desktop user in the group signs the PC in, before the service ever ran.
in_root useradd -m shopuser
in_root useradd -m stranger
in_root adduser --quiet shopuser ostrel
mkdir -p "$root/srv/ems"
mkfifo "$work/fake.in"
"$fake" -tls -user shop@example.com:pw <"$work/fake.in" >"$work/fake.out" 2>"$work/fake.err" &
fakepid=$!
exec 8>"$work/fake.in"
tries=0
while [ "$(wc -l <"$work/fake.out")" -lt 2 ]; do
  tries=$((tries + 1))
  [ $tries -le 300 ] || fail "the fake backend did not start: $(cat "$work/fake.err")"
  sleep 0.1
done
url=$(sed -n 1p "$work/fake.out")
cp "$(sed -n 2p "$work/fake.out")" "$root/tmp/backend-ca.pem"
chmod 0644 "$root/tmp/backend-ca.pem"
as() { user=$1; shift; in_root runuser -u "$user" -- env SSL_CERT_FILE=/tmp/backend-ca.pem HOME="/home/$user" "$@"; }
echo pw | as shopuser ostrel login -email shop@example.com -password-stdin -backend "$url" -shop-id SHOP1 \
  -watch-dir /srv/ems >"$work/login.out" 2>&1 || { cat "$work/login.out"; fail "the group member's first sign-in"; }
grep -q '^connected\.' "$work/login.out" || { cat "$work/login.out"; fail "the sign-in did not say connected"; }
as shopuser ostrel login -show >"$work/show.out" 2>&1 || { cat "$work/show.out"; fail "login -show by the member"; }
grep -q 'credential  present' "$work/show.out" || { cat "$work/show.out"; fail "the member's -show: want the credential present"; }
as stranger ostrel login -show >"$work/stranger.out" 2>&1 || true
grep -q 'credential  NOT READABLE by this account (.*permission denied); run this as root or a member of the group ostrel' \
  "$work/stranger.out" || { cat "$work/stranger.out"; fail "a non-member's -show: want the permission named"; }
if grep -q DAMAGED "$work/stranger.out"; then cat "$work/stranger.out"; fail "a permission error called DAMAGED"; fi
in_root ostrel login -show | grep -q 'credential  present' || fail "root's -show: want the credential present"

# Remove keeps the configuration and the sign-in; purge takes both.
in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get remove -y -q halvern-torvik-connect' >"$work/remove.log" 2>&1 ||
  { tail -20 "$work/remove.log"; fail "apt-get remove"; }
[ ! -e "$root/usr/bin/ostrel" ] || fail "remove left /usr/bin/ostrel"
[ -f "$root/var/lib/ostrel/hash-secret.bin" ] || fail "remove took the sign-in"
in_root dpkg --purge halvern-torvik-connect >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg --purge"; }
for f in /var/lib/ostrel /var/lib/ostrel-machine /etc/xdg/autostart/halvern-torvik-connect.desktop; do
  [ ! -e "$root$f" ] || fail "purge left $f"
done
echo "deb install: installed, signed in by a group member, exposure $exposure, removed and purged"
