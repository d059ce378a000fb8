#!/usr/bin/env bash
# Installs what is missing, builds Wavory with its tests and runs every test once:
# unit and widget tests, the device tests on a private JACK server (dummy backend;
# a sound card is neither needed nor used), the views and the whole program under
# Xvfb. Only the tests labelled "realtime" get a second run after a failure, and
# the summary at the end names each one that needed it. The long proofs under
# stress (sanitizers, fuzzing, soak) are scripts/prove.sh.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
start=$SECONDS
"$top/scripts/build.sh"
echo "== build took $((SECONDS - start)) s"
build=${WAVORY_BUILD_DIR:-$top/build}
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$build/xdg-runtime}
export XDG_CACHE_HOME=$build/xdg-cache
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CACHE_HOME" && chmod 700 "$XDG_RUNTIME_DIR"
exec "$top/scripts/ctest-run.sh" "$build"
