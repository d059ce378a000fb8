#!/usr/bin/env bash
# Proves the Debian package on a Debian 12 system that has none of Wavory's build
# dependencies: apt installs it, it runs (its versions, its devices, and its window
# on a private X server with a private JACK server as the audio device), apt removes
# and purges it, and nothing of it is left behind:
#   test-package.sh [wavory_<version>_<arch>.deb]    (default: scripts/package.sh makes it)
# The system is a minimal Debian 12 made by debootstrap the first time and kept in
# WAVORY_CHROOT_BASE (default /var/tmp/wavory-bookworm); every run works in a copy of
# it that is deleted afterwards. Needs root and the network (WAVORY_DEBIAN_MIRROR,
# default http://deb.debian.org/debian). With WAVORY_PACKAGE_SCREEN=file.xwd the
# window's screen is kept as an X window dump.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" = 0 ] || { echo "test-package: needs root (debootstrap and chroot)" >&2; exit 1; }

deb=${1:-}
if [ -z "$deb" ]; then
  "$top/scripts/package.sh"
  deb=$(ls -t "${WAVORY_PACKAGE_BUILD_DIR:-$top/build-package}"/wavory_*.deb | head -n 1)
fi
deb=$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")
[ -f "$deb" ] || { echo "test-package: no package $deb" >&2; exit 1; }

command -v debootstrap >/dev/null ||
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
base=${WAVORY_CHROOT_BASE:-/var/tmp/wavory-bookworm}
mirror=${WAVORY_DEBIAN_MIRROR:-http://deb.debian.org/debian}
if [ ! -f "$base/.wavory-base-complete" ]; then
  echo "test-package: making a minimal Debian 12 in $base (once)"
  rm -rf "$base"
  debootstrap --variant=minbase bookworm "$base" "$mirror" >"${TMPDIR:-/tmp}/wavory-debootstrap.log" 2>&1 ||
    { tail -n 20 "${TMPDIR:-/tmp}/wavory-debootstrap.log" >&2; exit 1; }
  touch "$base/.wavory-base-complete"
fi

root=$(mktemp -d "${TMPDIR:-/var/tmp}/wavory-package-test.XXXXXX")
mounted=()
cleanup() {
  # Whatever still runs inside this copy was started by this test: it ends by its PID.
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && kill -9 "${p#/proc/}" 2>/dev/null || true
  done
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[$i]}" 2>/dev/null || umount -l "${mounted[$i]}" || true; done
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT
cp -a "$base/." "$root/"
rm -f "$root/.wavory-base-complete"
mount -t proc proc "$root/proc" && mounted+=("$root/proc")
# A shared-memory folder of its own: the JACK server inside sees no other server.
mkdir -p "$root/dev/shm" && mount -t tmpfs -o mode=1777 shm "$root/dev/shm" && mounted+=("$root/dev/shm")
mkdir -p "$root/dev/pts" && mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts" && mounted+=("$root/dev/pts")
cp /etc/resolv.conf "$root/etc/resolv.conf"
echo "deb $mirror bookworm main" >"$root/etc/apt/sources.list"
cp "$deb" "$root/tmp/"

cat >"$root/tmp/check.sh" <<'CHECK'
set -euo pipefail
deb=/tmp/$1
say() { printf '\n$ %s\n' "$*"; }
# JACK's clients talk about the servers they do not find and the memory they may not lock.
quiet_jack() { grep -vE '^(Cannot (connect|lock)|jack server|JackShm|Jack: )' || true; }
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
# Every path of the system, and every file's checksum (caches such as the icon theme's
# are rewritten by the triggers), but the package manager's own records, the caches of
# apt, the logs and the homes.
snapshot() {
  find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /tmp -o -path /run -o -path /home -o -path /root \
    -o -path /var/cache/apt -o -path /var/cache/debconf -o -path /var/lib/apt -o -path /var/lib/dpkg -o -path /var/log \) \
    -prune -o \( -type f -exec md5sum {} + \) -o -printf '%y %p\n' | sort -k 2
}

apt-get update -qq
# What watches it run: an X server that writes its screen to a file, and a JACK server
# as the audio device. Neither is a build dependency.
apt-get install -y -qq --no-install-recommends xvfb xauth jackd2 >/dev/null
for p in build-essential g++ cmake ninja-build pkg-config qt6-base-dev libqt6opengl6-dev portaudio19-dev \
    libsndfile1-dev libmpg123-dev libsamplerate0-dev libfftw3-dev libebur128-dev libgl-dev libglu1-mesa-dev; do
  if installed "$p"; then echo "test-package: the build dependency $p is installed" >&2; exit 1; fi
done
echo "none of the build dependencies is installed ($(dpkg-query -W | wc -l) packages in all)"
useradd -m listener

say dpkg-deb --info "$(basename "$deb")"
dpkg-deb --info "$deb" | sed -n '/^ Package:/,$p'
say apt install "./$(basename "$deb")"
apt-get install -y "$deb" 2>&1 | grep -vE '^(Get|Selecting|Preparing|Unpacking|Setting up|Processing)' || { echo "apt install failed" >&2; exit 1; }
dpkg-query -L wavory | sort >/tmp/files

# Runs the program as the listener: its versions, its devices with a JACK server as the
# audio device, and its window on the X server for 6 s.
run() {
  say wavory --version
  runuser -u listener -- wavory --version 2>&1 | quiet_jack
  export JACK_DEFAULT_SERVER=wavory JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1
  runuser -u listener -- jackd -n wavory --no-realtime -d dummy -r 44100 -p 512 >/tmp/jackd.log 2>&1 &
  local jackd_pid=$! window_pid status=0
  runuser -u listener -- jack_wait -w -t 10 >/dev/null 2>&1
  say wavory --list-devices
  runuser -u listener -- wavory --list-devices 2>/dev/null
  say wavory --host JACK '(its window on the X server for 6 s)'
  rm -rf /tmp/screen && mkdir -p /tmp/screen && chmod 777 /tmp/screen
  runuser -u listener -- env WAVORY_QUIT_AFTER_MS=6000 xvfb-run -a -s "-screen 0 1280x800x24 -fbdir /tmp/screen" \
    wavory --host JACK >/tmp/wavory.log 2>&1 &
  window_pid=$!
  sleep 4
  cp /tmp/screen/Xvfb_screen0 /tmp/screen.xwd
  echo "JACK clients while it runs:"
  runuser -u listener -- jack_lsp 2>/dev/null | sed -n 's/^\(PortAudio[^:]*\):.*/  \1/p' | sort -u
  wait "$window_pid" || status=$?
  echo "the window closed after its 6 s with exit status $status"
  kill "$jackd_pid"
  wait "$jackd_pid" 2>/dev/null || true
  [ "$status" = 0 ] || { cat /tmp/wavory.log >&2; exit 1; }
}
# None of the package's files is left, and nothing named after it anywhere.
nothing_left() {
  local left
  left=$(while read -r f; do [ -e "$f" ] && [ ! -d "$f" ] && echo "$f"; done </tmp/files || true)
  left+=$(find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /tmp -o -path /home \) -prune -o \
    -iname '*wavory*' -print)
  [ -z "$left" ] || { echo "test-package: left behind by $1: $left" >&2; exit 1; }
  echo "nothing of the package is left after $1 ($(wc -l </tmp/files) paths, none named after it elsewhere)"
}
run

say apt remove wavory
apt-get remove -y wavory 2>&1 | grep -E '^[0-9]+ upgraded|REMOVED|^  wavory' || true
nothing_left "apt remove"
# A package from a file is out of apt's sight once removed: it is installed again (its
# libraries are there now) and purged, and the system is then exactly as before.
snapshot >/tmp/before
say apt install "./$(basename "$deb")" '(again)'
apt-get install -y "$deb" 2>&1 | grep -E '^[0-9]+ upgraded'
run
say apt purge wavory
apt-get purge -y wavory 2>&1 | grep -E '^[0-9]+ upgraded|REMOVED|^  wavory' || true
installed wavory && { echo "wavory is still installed" >&2; exit 1; }
dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' wavory 2>/dev/null || echo "dpkg knows no package wavory any more"
nothing_left "apt purge"
snapshot >/tmp/after
say diff before-install after-purge
if ! diff /tmp/before /tmp/after; then echo "test-package: the system is not as before" >&2; exit 1; fi
echo "the system is as it was before the install (but for apt's records, caches and logs, and the listener's"
echo "own settings in his home, which are his)"

say apt autoremove --purge
apt-get autoremove --purge -y 2>&1 | grep -E '^[0-9]+ upgraded' || true
nothing_left "apt autoremove --purge"
CHECK

chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
  DEBIAN_FRONTEND=noninteractive bash /tmp/check.sh "$(basename "$deb")"
if [ -n "${WAVORY_PACKAGE_SCREEN:-}" ]; then cp "$root/tmp/screen.xwd" "$WAVORY_PACKAGE_SCREEN"; fi
echo
echo "test-package: installed, ran, removed and purged on a minimal Debian 12; nothing left behind"
