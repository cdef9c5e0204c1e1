#!/usr/bin/env bash
# Builds the Debian package, unpacks it into a scratch root and runs the
# installed qrvm on an example; the man pages must be in place and render.
set -eu
build=$1
source=$2
if ! command -v dpkg-deb >/dev/null || ! command -v cpack >/dev/null; then
  echo "SKIP: dpkg-deb or cpack is missing"
  exit 77
fi
work=$(mktemp -d /tmp/qrvm-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null
deb=$(ls "$work"/out/*.deb)
dpkg-deb --info "$deb" | grep -q "Package: qrvm"
dpkg-deb -x "$deb" "$work/root"
for f in usr/bin/qrvm usr/bin/qrasm usr/share/man/man1/qrvm.1 usr/share/man/man1/qrasm.1; do
  [ -e "$work/root/$f" ] || { echo "FAIL: $f is not in the package"; exit 1; }
done
out=$("$work/root/usr/bin/qrvm" "$source/examples/hello.qa")
[ "$(printf '%s\n' "$out" | tail -n 2)" = "$(printf 'Hello, world!\nQrVM Stopped')" ] || { echo "FAIL: $out"; exit 1; }
out=$(echo 'set 0 42 1 put 0 1 end' | "$work/root/usr/bin/qrasm" | tail -n 1)
[ "$out" = ">>>QrVM Stopped" ] || { echo "FAIL: qrasm said $out"; exit 1; }
if command -v man >/dev/null; then
  for page in qrvm qrasm; do
    MANWIDTH=80 man -l "$work/root/usr/share/man/man1/$page.1" 2>&1 | grep -q "^NAME" || { echo "FAIL: man $page"; exit 1; }
  done
fi
echo "ok: $(basename "$deb")"
