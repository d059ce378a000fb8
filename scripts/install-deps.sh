#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Wavory need.
# Does nothing when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build lld python3
  qt6-base-dev libqt6opengl6-dev libgl-dev libglu1-mesa-dev
  portaudio19-dev libsndfile1-dev libmpg123-dev libsamplerate0-dev libsoxr-dev libfftw3-dev libebur128-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth xdotool weston qt6-wayland imagemagick sox libsox-fmt-mp3 lame mpg123 flac vorbis-tools opus-tools
  desktop-file-utils appstream man-db lintian
  jackd2 libjack-jackd2-dev jack-capture alsa-utils libasound2-plugins
  pipewire pipewire-bin wireplumber pipewire-alsa pipewire-jack libpipewire-0.3-dev
  dbus-daemon dbus-bin playerctl at-spi2-core python3-pyatspi
  fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
