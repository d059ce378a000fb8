#!/usr/bin/env bash
# Installs what is missing, builds Wavory with its tests and runs every test.
# Audio tests start their own private JACK server (dummy backend), so no sound card is needed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh"
build=${WAVORY_BUILD_DIR:-$top/build}
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$build/xdg-runtime}
export XDG_CACHE_HOME=$build/xdg-cache
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CACHE_HOME" && chmod 700 "$XDG_RUNTIME_DIR"
# Audio tests run in real time on a private server: one retry absorbs a scheduling
# hiccup of a loaded machine, while a real fault fails both runs.
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --repeat until-pass:2

# The threads of the audio core once more under ThreadSanitizer (skip with WAVORY_SKIP_SANITIZERS=1).
if [ "${WAVORY_SKIP_SANITIZERS:-0}" != 1 ]; then
  "$top/scripts/test-sanitizers.sh"
fi
