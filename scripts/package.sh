#!/usr/bin/env bash
# Builds the Debian package of Wavory, wavory_<version>_<arch>.deb:
#   package.sh [output folder]          (default: the package's build folder)
# The program is built in a folder of its own (WAVORY_PACKAGE_BUILD_DIR, default
# build-package/) with Debian's hardening flags, without tests or benchmarks. The
# package holds what `cmake --install` puts in place (program, menu entry, icons,
# metainfo, manual pages) and depends on what the built program links
# (dpkg-shlibdeps). lintian checks it when it is installed: an error fails, its
# whole report is kept beside the package as wavory_<version>_<arch>.lintian.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
build=${WAVORY_PACKAGE_BUILD_DIR:-$top/build-package}
out=${1:-$build}
mkdir -p "$out"
out=$(cd "$out" && pwd)

version=$(sed -n 's/^project(Wavory VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
arch=$(dpkg --print-architecture)
[ -n "$version" ] || { echo "package: no version in CMakeLists.txt" >&2; exit 1; }
# The files' times and the archive's are those of the commit: the same source gives the same package.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$top" log -1 --format=%ct 2>/dev/null || date +%s)}

# The flags a Debian package is built with: all of Debian's hardening, and paths
# relative to the source folder (the build type's own flags come after them).
flags() { (cd "$top" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"); }
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DWAVORY_BUILD_TESTS=OFF -DWAVORY_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$(flags CFLAGS) $(flags CPPFLAGS)" -DCMAKE_CXX_FLAGS="$(flags CXXFLAGS) $(flags CPPFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" >/dev/null
cmake --build "$build" -j"$(nproc)" --target wavory

umask 022
work=$(mktemp -d "${TMPDIR:-/tmp}/wavory-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root
DESTDIR=$root cmake --install "$build" >/dev/null
rm -f "$build/install_manifest.txt" "$build/install_prefix.txt"

strip --remove-section=.comment --remove-section=.note --strip-unneeded "$root/usr/bin/wavory"
gzip -9n "$root"/usr/share/man/man1/*.1
doc=$root/usr/share/doc/wavory
mkdir -p "$doc"
cp "$top/data/package/copyright" "$doc/copyright"
# A package of the project's own making carries its changelog in Debian's form.
{
  echo "wavory ($version) unstable; urgency=medium"
  echo
  echo "  * Release $version, built from commit $(git -C "$top" rev-parse --short HEAD 2>/dev/null || echo unknown)."
  echo
  echo " -- The Wavory developers <developers@wavory.org>  $(date -R -u -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n >"$doc/changelog.gz"

# Depends: the packages of the libraries the program links, at the versions its symbols need.
mkdir -p "$work/src/debian"
touch "$work/src/debian/control"
depends=$(cd "$work/src" && dpkg-shlibdeps -O -e"$root/usr/bin/wavory" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "package: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "$root/usr/bin/wavory"
mkdir -p "$root/DEBIAN"
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
size=$(du -k -s --apparent-size --exclude=DEBIAN "$root" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@INSTALLED_SIZE@/$size/" -e "s/@DEPENDS@/$depends/" \
  "$top/data/package/control.in" >"$root/DEBIAN/control"
chmod 0644 "$root/DEBIAN/md5sums" "$root/DEBIAN/control"
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

deb=$out/wavory_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "package: $deb ($(du -k "$deb" | cut -f1) KiB, installed $size KiB)"
echo "package: Depends: $depends"

if command -v lintian >/dev/null; then
  report=${deb%.deb}.lintian
  status=0
  lintian --allow-root --display-info --fail-on error "$deb" >"$report" 2>&1 || status=$?
  if [ -s "$report" ]; then sed 's/^/lintian: /' "$report"; else echo "lintian: no complaint"; fi
  [ "$status" = 0 ] || { echo "package: lintian reports errors" >&2; exit 1; }
fi
