#!/usr/bin/env bash
# Makes the Debian package from a built program:
#   build-deb.sh VERSION PROGRAM ICONS_DIR OUT_FILE WORK_DIR WATCHER ADMIN [PACKAGE]
# PACKAGE is "quorvane", or "quorvane-dev" for a developer build, which takes the same files and
# so cannot be installed beside the shop's package.
# Depends is computed from the program's libraries with dpkg-shlibdeps.
set -euo pipefail
version=$1 program=$2 icons=$3 out=$4 work=$5 watcher=$6 admin=$7 package=${8:-quorvane}
here=$(cd "$(dirname "$0")" && pwd)
# Semantic pre-releases sort before their release in Debian only with "~".
deb_version=${version/-/\~}

root=$work/root
rm -rf "$work"
mkdir -p "$root/DEBIAN" "$root/usr/bin" "$root/usr/share/applications" "$root/usr/share/doc/quorvane" \
  "$root/usr/share/lintian/overrides"
install -m 0755 "$program" "$root/usr/bin/quorvane"
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$root/usr/bin/quorvane"
# The update watcher, which the program copies out before an update; not for users to run.
install -D -m 0755 "$watcher" "$root/usr/libexec/quorvane/quorvane-watcher"
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$root/usr/libexec/quorvane/quorvane-watcher"
# The administrator's tool (quorvane-admin hash-pin for the ExitPin policy).
install -m 0755 "$admin" "$root/usr/bin/quorvane-admin"
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$root/usr/bin/quorvane-admin"
install -m 0644 "$here/quorvane.desktop" "$root/usr/share/applications/quorvane.desktop"
for icon in 32x32.png 128x128.png 128x128@2x.png; do
  size=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' "$icons/$icon")
  install -D -m 0644 "$icons/$icon" "$root/usr/share/icons/hicolor/$size/apps/quorvane.png"
done
install -m 0644 "$here/copyright" "$root/usr/share/doc/quorvane/copyright"
install -m 0644 "$here/lintian-overrides" "$root/usr/share/lintian/overrides/quorvane"
date=$(date -uR -d "@${SOURCE_DATE_EPOCH:-$(date +%s)}")
printf 'quorvane (%s) stable; urgency=medium\n\n  * Release %s.\n\n -- quorvane <support@quorvane.app>  %s\n' \
  "$deb_version" "$version" "$date" | gzip -9n > "$root/usr/share/doc/quorvane/changelog.gz"
chmod 0644 "$root/usr/share/doc/quorvane/changelog.gz"

# dpkg-shlibdeps reads the package list of a source tree; a minimal one beside the files will do.
mkdir -p "$work/debian"
printf 'Source: quorvane\n\nPackage: quorvane\nArchitecture: amd64\n' > "$work/debian/control"
depends=$(cd "$work" && dpkg-shlibdeps -O -e root/usr/bin/quorvane -e root/usr/bin/quorvane-admin -e root/usr/libexec/quorvane/quorvane-watcher 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "build-deb.sh: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)

if [ "$package" = quorvane ]; then conflicts=quorvane-dev; else conflicts=quorvane; fi
cat > "$root/DEBIAN/control" <<CONTROL
Package: $package
Conflicts: $conflicts
Version: $deb_version
Architecture: amd64
Maintainer: quorvane <support@quorvane.app>
Installed-Size: $size
Depends: $depends
Section: misc
Priority: optional
Homepage: https://quorvane.app
Description: point-of-sale till for the hosted quorvane shop
 quorvane opens the shop's hosted point-of-sale application in one window and
 gives it what a browser cannot: the list of installed printers, raw receipt
 printing through the print spooler and PDF label printing. It keeps itself
 current with signed updates and lives in the tray.
CONTROL
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/md5sums" "$root/DEBIAN/control"
find "$root" -type d -exec chmod 0755 {} +
dpkg-deb --build --root-owner-group -Zxz "$root" "$out" >/dev/null
echo "Debian package: $out"
