#!/usr/bin/env bash
# Installs what is missing, builds Wavory and starts it, optionally with a WAV or MP3 file.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh" wavory  # the program alone: its tests are scripts/test.sh's
exec "${WAVORY_BUILD_DIR:-$top/build}/app/wavory" "$@"
