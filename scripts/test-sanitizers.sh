#!/usr/bin/env bash
# The test suite once more under the sanitizers:
#  1. every test, program and views included, built with AddressSanitizer and
#     UndefinedBehaviorSanitizer (LeakSanitizer on);
#  2. the audio core built with ThreadSanitizer, running the tests of its threads:
#     the rings, the thread manager, the recording thread, the engine and mixer.
# WAVORY_SANITIZERS=address or =thread runs only one of them.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
which=${WAVORY_SANITIZERS:-address,thread}

if [[ $which == *address* ]]; then
  build=${WAVORY_ASAN_BUILD_DIR:-$top/build-asan}
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer: every test"
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWAVORY_BUILD_BENCH=OFF \
        -DWAVORY_SANITIZE=address,undefined >/dev/null
  cmake --build "$build" -j"$(nproc)"
  export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$build/xdg-runtime}
  export XDG_CACHE_HOME=$build/xdg-cache
  mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CACHE_HOME" && chmod 700 "$XDG_RUNTIME_DIR"
  # Modules closed before exit would hide what they hold behind "<unknown module>".
  keep=$build/keep-modules-loaded.so
  cc -shared -fPIC -O2 -o "$keep" "$top/tests/support/KeepModulesLoaded.c"
  LD_PRELOAD=$keep \
  ASAN_OPTIONS="detect_leaks=1:verify_asan_link_order=0:detect_stack_use_after_return=1" \
  LSAN_OPTIONS="suppressions=$top/tests/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --repeat until-pass:2
fi

if [[ $which == *thread* ]]; then
  build=${WAVORY_TSAN_BUILD_DIR:-$top/build-tsan}
  echo "== ThreadSanitizer: the threads of the audio core"
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWAVORY_WITH_GUI=OFF \
        -DWAVORY_BUILD_BENCH=OFF -DWAVORY_SANITIZE=thread >/dev/null
  cmake --build "$build" -j"$(nproc)" --target threads_tests engine_tests platform_tests
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$top/tests/tsan.supp"
  ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -R '^(BlockRing|BlockList|ConvertSampleRate|ThreadQueue|ThreadManager|ManagerClientThread|RecordThreadTest|RecordingFileName|WaveRecorderTest|OfflineMixer|AudioObjectLevels|FilePlayerTest|FilterStage|FilterInMixer|SoundEngineWithoutDevice|WindowMessages|RealtimeGuard)\.'
fi
