#!/usr/bin/env bash
# Builds Wavory and runs its soak test: the whole program under Xvfb on a private
# JACK server for WAVORY_SOAK_SECONDS (default 600), then a summary of callbacks,
# underflows, resident memory and recordings, and the server's xrun reports.
# Exits non-zero on any failure. WAVORY_SOAK_STRICT=1 also fails on any block the
# device missed and any callback longer than its block, even where the machine
# itself stalled (a virtual machine whose host takes its processors away).
#   soak.sh [--no-build]   (--no-build: run what the build folder already holds)
# WAVORY_SOAK_HOST picks the host interface (default JACK; ALSA's default device is
# routed to the same server).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${WAVORY_BUILD_DIR:-$top/build}
if [ "${1:-}" != --no-build ]; then
  "$top/scripts/build.sh"
fi
export WAVORY_SOAK_SECONDS=${WAVORY_SOAK_SECONDS:-600}
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$build/xdg-runtime}
export XDG_CACHE_HOME=$build/xdg-cache
export QT_QPA_PLATFORM=xcb
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CACHE_HOME" && chmod 700 "$XDG_RUNTIME_DIR"
# The server's own account of every cycle it missed, printed after the summary.
export WAVORY_JACK_LOG=$build/soak-jackd.log
rm -f "$WAVORY_JACK_LOG"
status=0
"$top/tests/jack-session.sh" --alsa -- \
  xvfb-run -a -s "-screen 0 1280x800x24" "$build/tests/soak/soak_test" || status=$?
if [ -f "$WAVORY_JACK_LOG" ]; then
  echo "JACK server's xrun reports: $(grep -c 'XRun' "$WAVORY_JACK_LOG" || true)"
  grep 'XRun' "$WAVORY_JACK_LOG" | sort | uniq -c || true
fi
exit $status
