#!/usr/bin/env bash
# The play path measured end to end: the engine plays files on a private JACK server
# and jack_capture records, in float, what the server gets (bench/engine/FloatPath.cpp
# says what is measured). Needs the build of the target float_path.
#   bench/engine/float-path.sh [rate]     (the server's rate; default 44100)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${WAVORY_BUILD_DIR:-$top/build}
exec "$top/tests/jack-session.sh" --rate "${1:-44100}" -- "$build/bench/engine/float_path"
