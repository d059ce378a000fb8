#!/usr/bin/env bash
# Installs the program into a temporary prefix as a user would, checks what a
# desktop needs from it with the desktop's own validators, then uninstalls and
# checks that the prefix is empty again.
#   install-test.sh <build folder>
set -euo pipefail
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/wavory-install.XXXXXX")
saved=$(mktemp -d "${TMPDIR:-/tmp}/wavory-install-record.XXXXXX")
# A real install's record in the build folder is put back afterwards, untouched.
for f in install_manifest.txt install_prefix.txt; do
  [ -e "$build/$f" ] && mv "$build/$f" "$saved/$f"
done
restore() {
  for f in install_manifest.txt install_prefix.txt; do
    rm -f "$build/$f"
    [ -e "$saved/$f" ] && mv "$saved/$f" "$build/$f"
  done
  rm -rf "$saved" "$prefix"
}
trap restore EXIT
fail() { echo "install-test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

share=$prefix/share
desktop=$share/applications/org.wavory.Wavory.desktop
metainfo=$share/metainfo/org.wavory.Wavory.metainfo.xml
[ -x "$prefix/bin/wavory" ] || fail "no program in $prefix/bin"
[ -f "$desktop" ] || fail "no menu entry"
[ -f "$metainfo" ] || fail "no metainfo"
[ -f "$share/icons/hicolor/scalable/apps/org.wavory.Wavory.svg" ] || fail "no scalable icon"
for size in 16 24 32 48 64 128 256 512; do
  png=$share/icons/hicolor/${size}x${size}/apps/org.wavory.Wavory.png
  [ -f "$png" ] || fail "no ${size}x${size} icon"
  # The PNG header's width and height are what the folder's name says.
  read -r w h < <(od -An -tu4 --endian=big -j16 -N8 "$png")
  [ "$w" = "$size" ] && [ "$h" = "$size" ] || fail "the ${size}x${size} icon is ${w}x${h}"
done

desktop-file-validate "$desktop" || fail "desktop-file-validate refused the menu entry"
grep -q '^Categories=AudioVideo;Audio;Player;$' "$desktop" || fail "the menu entry is not in AudioVideo;Audio;Player;"
grep -q '^Exec=wavory %F$' "$desktop" || fail "the menu entry does not hand over its files"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli refused the metainfo"
grep -q '<image>https://' "$metainfo" || fail "the metainfo has no screenshot"
# Every type the menu entry opens is announced to software centres.
for type in $(sed -n 's/^MimeType=//p' "$desktop" | tr ';' ' '); do
  grep -q "<mediatype>$type</mediatype>" "$metainfo" || fail "the metainfo does not announce $type"
done
# The manual pages are there and read without a complaint from man.
for page in wavory wavory-analyse; do
  man1=$share/man/man1/$page.1
  [ -f "$man1" ] || fail "no manual page $page(1)"
  grep -q '@[A-Z_]*@' "$man1" && fail "$page(1) holds an unconfigured @VARIABLE@"
  complaints=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$man1" 2>&1 >/dev/null)
  [ -z "$complaints" ] || fail "man complains about $page(1): $complaints"
done
# The installed program runs from where it was put (no display needed to say its version).
env -u DISPLAY "$prefix/bin/wavory" --version | grep -q '^Wavory ' || fail "the installed program does not run"

cmake --build "$build" --target uninstall >/dev/null
left=$(find "$prefix" -mindepth 1)
[ -z "$left" ] || fail "the uninstall left behind: $left"
[ ! -e "$build/install_manifest.txt" ] || fail "the uninstall kept its record"
echo "install-test: installed, validated and uninstalled; the prefix is empty"
