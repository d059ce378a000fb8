#!/usr/bin/env bash
# The test suite once more under the sanitizers (a stage of scripts/prove.sh):
#   address  every test, the program and its views included, built with
#            AddressSanitizer and UndefinedBehaviorSanitizer (LeakSanitizer on);
#   thread   every test built with ThreadSanitizer, the windows included (on Qt's
#            offscreen platform), so that races between the GUI thread, the audio
#            callback and the recording thread show. The tests on a real X server
#            (label x11) stay out, and so are not built: X's, Mesa's and GLib's own
#            threads hand data over in uninstrumented code, which ThreadSanitizer
#            reports as races.
# WAVORY_SANITIZERS=address or =thread runs only one of them. A sanitizer report
# fails its test at once (scripts/ctest-run.sh retries only real-time tests that
# failed without one).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
which=${WAVORY_SANITIZERS:-address,thread}
status=0

build_with() {
  local build=$1
  shift
  # -O1 with line tables: the sanitizers' usual build, quick to compile, with file
  # and line in every report.
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWAVORY_BUILD_BENCH=OFF \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "$@" >/dev/null
  cmake --build "$build" -j"$(nproc)"
  export XDG_RUNTIME_DIR=$build/xdg-runtime XDG_CACHE_HOME=$build/xdg-cache
  mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CACHE_HOME" && chmod 700 "$XDG_RUNTIME_DIR"
}

if [[ $which == *address* ]]; then
  build=${WAVORY_ASAN_BUILD_DIR:-$top/build-asan}
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer: every test"
  build_with "$build" -DWAVORY_SANITIZE=address,undefined
  # Modules closed before exit would hide what they hold behind "<unknown module>".
  keep=$build/keep-modules-loaded.so
  cc -shared -fPIC -O2 -o "$keep" "$top/tests/support/KeepModulesLoaded.c"
  LD_PRELOAD=$keep \
  ASAN_OPTIONS="detect_leaks=1:verify_asan_link_order=0:detect_stack_use_after_return=1" \
  LSAN_OPTIONS="suppressions=$top/tests/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    "$top/scripts/ctest-run.sh" "$build" || status=1
fi

if [[ $which == *thread* ]]; then
  build=${WAVORY_TSAN_BUILD_DIR:-$top/build-tsan}
  echo "== ThreadSanitizer: every test but those on a real X server, the windows included"
  build_with "$build" -DWAVORY_SANITIZE=thread -DWAVORY_X11_TESTS=OFF
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 die_after_fork=0 suppressions=$top/tests/tsan.supp" \
    "$top/scripts/ctest-run.sh" "$build" -LE '^x11$' || status=1
fi
exit $status
