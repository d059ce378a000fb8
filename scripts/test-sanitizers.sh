#!/usr/bin/env bash
# Builds the audio core with ThreadSanitizer and runs the tests of its threads:
# the rings, the thread manager, the recording thread, the engine and mixer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
build=${WAVORY_TSAN_BUILD_DIR:-$top/build-tsan}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWAVORY_WITH_GUI=OFF \
      -DWAVORY_BUILD_BENCH=OFF -DWAVORY_SANITIZE=thread >/dev/null
cmake --build "$build" -j"$(nproc)" --target threads_tests engine_tests platform_tests
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$top/tests/tsan.supp"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -R '^(BlockRing|BlockList|ConvertSampleRate|ThreadQueue|ThreadManager|ManagerClientThread|RecordThreadTest|RecordingFileName|WaveRecorderTest|OfflineMixer|AudioObjectLevels|FilePlayerTest|FilterStage|FilterInMixer|SoundEngineWithoutDevice|WindowMessages|RealtimeGuard)\.'
