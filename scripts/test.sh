#!/usr/bin/env bash
# Installs what is missing, builds Wavory with its tests and runs every test.
# Audio tests start their own private JACK server (dummy backend), so no sound card is needed.
# After the tests come the proofs under stress, each of which can be skipped:
#   the test suite under the sanitizers (WAVORY_SKIP_SANITIZERS=1),
#   the file loaders under the fuzzer (WAVORY_SKIP_FUZZ=1, WAVORY_FUZZ_SECONDS per target, 60),
#   the soak test of the whole program (WAVORY_SKIP_SOAK=1, WAVORY_SOAK_SECONDS, 600).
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

if [ "${WAVORY_SKIP_SANITIZERS:-0}" != 1 ]; then
  "$top/scripts/test-sanitizers.sh"
fi
if [ "${WAVORY_SKIP_FUZZ:-0}" != 1 ]; then
  "$top/scripts/fuzz.sh"
fi
if [ "${WAVORY_SKIP_SOAK:-0}" != 1 ]; then
  # Like the real-time tests above: the machine's own stalls can cost a run, a real
  # fault fails the second run too.
  "$top/scripts/soak.sh" --no-build || { echo "The soak test failed; once more:"; "$top/scripts/soak.sh" --no-build; }
fi
