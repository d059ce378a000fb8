#!/usr/bin/env bash
# Saves the whole screen of the session the tests run in as a PNG file:
#   screenshot.sh FILE.png
# On Wayland through weston's screenshooter (weston started with --debug), on X
# through ImageMagick's import of the root window.
set -euo pipefail
out=$1
if [ -n "${WAYLAND_DISPLAY:-}" ]; then
  # The screenshooter writes wayland-screenshot-<time>.png into its working folder.
  dir=$(mktemp -d "${TMPDIR:-/tmp}/wavory-shot.XXXXXX")
  trap 'rm -rf "$dir"' EXIT
  (cd "$dir" && weston-screenshooter >/dev/null 2>&1)
  shot=$(find "$dir" -name '*.png' | head -n 1)
  [ -n "$shot" ] || { echo "screenshot: weston-screenshooter saved nothing" >&2; exit 1; }
  mv "$shot" "$out"
else
  import -window root "$out"
fi
