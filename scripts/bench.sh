#!/usr/bin/env bash
# Builds Wavory and runs every benchmark; results go to build/bench-results/.
# The display benchmarks need an X server and run under Xvfb.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh" benchmarks
build=${WAVORY_BUILD_DIR:-$top/build}
out=$build/bench-results
mkdir -p "$out"
for exe in "$build"/bench/*/bench_*; do
  name=$(basename "$exe")
  echo "== $name"
  case "$exe" in
    */display/*) xvfb-run -a -s "-screen 0 1280x800x24" env QT_QPA_PLATFORM=xcb "$exe" | tee "$out/$name.txt" ;;
    *) "$exe" | tee "$out/$name.txt" ;;
  esac
done
