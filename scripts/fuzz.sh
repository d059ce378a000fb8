#!/usr/bin/env bash
# Builds the libFuzzer targets of the audio file loader with clang 14 (ASan, UBSan),
# writes their seed corpus and runs each target for WAVORY_FUZZ_SECONDS (60 by
# default). Fails on any crash, leak, timeout or out-of-memory; the input that
# caused it is left in <build>/artifacts. Prints the executions of each target.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${WAVORY_FUZZ_BUILD_DIR:-$top/build-fuzz}
seconds=${WAVORY_FUZZ_SECONDS:-60}
targets=(WavLoader_fuzz Mp3Loader_fuzz ReplayGainTags_fuzz)

"$top/scripts/install-deps.sh"
missing=()
for p in clang-14 libclang-rt-14-dev llvm-14; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

CC=clang-14 CXX=clang++-14 cmake -S "$top/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

"$top/fuzz/make-seeds.sh" "$build/seeds"

export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:symbolize=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# The loader takes a path: each target writes its inputs to a file in here.
export TMPDIR="$build/tmp"
mkdir -p "$TMPDIR" "$build/artifacts" "$build/logs"

failed=()
summary=()
for t in "${targets[@]}"; do
  case $t in WavLoader_fuzz) kind=wav ;; ReplayGainTags_fuzz) kind=tags ;; *) kind=mp3 ;; esac
  seeds=$build/seeds/$kind
  corpus=$build/corpus/$t
  rm -rf "$corpus"
  mkdir -p "$corpus"
  log=$build/logs/$t.log
  echo "== $t: ${seconds} s from $(find "$seeds" -type f | wc -l) seeds"
  status=0
  # libsndfile and libmpg123 print notes about broken streams on stderr: -close_fd_mask=2
  # silences them while libFuzzer and the sanitizers keep reporting.
  "$build/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -dict="$top/fuzz/$kind.dict" -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" \
    "$corpus" "$seeds" >"$log" 2>&1 || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  grep -E '^(INFO: seed corpus|#[0-9]+[[:space:]]+DONE)' "$log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    failed+=("$t")
    summary+=("$t: FAILED (exit $status) after ${execs:-?} executions, see $log and $build/artifacts")
  else
    summary+=("$t: ${execs:-?} executions in ${seconds} s, no crash, leak or timeout")
  fi
done

echo "== Fuzzing summary"
printf '%s\n' "${summary[@]}"
[ ${#failed[@]} -eq 0 ]
