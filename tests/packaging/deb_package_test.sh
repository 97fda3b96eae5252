#!/bin/sh
# deb_package_test.sh BUILD_DIR WORK_DIR: makes the package with cpack and
# checks what the package tool will see: its name and version, both
# programs, the service unit, and the scripts that make the group and
# restart the service.
set -eu
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/*.deb)
fail() { echo "FAIL: $*"; exit 1; }

[ "$(dpkg-deb -f "$deb" Package)" = halvern-torvik-connect ] || fail "package name"
version=$(sed -n 's/#define OSTREL_BUILD_VERSION "\(.*\)"/\1/p' "$build/generated/build_stamp.h")
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version), want $version"
dpkg-deb -f "$deb" Depends | grep -q adduser || fail "depends on adduser"
dpkg-deb -f "$deb" Depends | grep -q libcurl || fail "library dependencies"

dpkg-deb -c "$deb" >"$work/contents"
for f in './usr/bin/ostrel' './usr/bin/halvern-torvik-connect' './usr/lib/systemd/system/ostrel.service' \
  './usr/share/applications/halvern-torvik-connect.desktop' './usr/share/doc/halvern-torvik-connect/copyright' \
  './usr/share/doc/halvern-torvik-connect/changelog.gz'; do
  grep -qF "$f" "$work/contents" || fail "missing $f"
done

dpkg-deb -e "$deb" "$work/control"
[ -x "$work/control/postinst" ] && [ -x "$work/control/prerm" ] && [ -x "$work/control/postrm" ] || fail "maintainer scripts"
grep -q 'addgroup --system ostrel' "$work/control/postinst" || fail "postinst makes no group"
grep -q 'systemctl restart ostrel.service' "$work/control/postinst" || fail "postinst restarts nothing"
grep -q '/etc/xdg/autostart/halvern-torvik-connect.desktop' "$work/control/conffiles" || fail "autostart entry not a conffile"
[ "$(dpkg-deb -f "$deb" Description | wc -l)" -gt 1 ] || fail "no extended description"
sh -n "$work/control/postinst" && sh -n "$work/control/prerm" && sh -n "$work/control/postrm" || fail "script syntax"

dpkg-deb -x "$deb" "$work/root"
grep -q '^KillMode=process' "$work/root/usr/lib/systemd/system/ostrel.service" || fail "unit ends the hand-over"
grep -q '^Type=notify' "$work/root/usr/lib/systemd/system/ostrel.service" || fail "unit does not run the service path"
"$work/root/usr/bin/ostrel" version >/dev/null || fail "packaged program does not run"
echo "deb package: $(basename "$deb") good"
