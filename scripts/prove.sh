#!/usr/bin/env bash
# The long proofs, apart from the tests people run (scripts/test.sh):
#   sanitizers  every test built with AddressSanitizer and UndefinedBehaviorSanitizer
#               (leaks included), and every test once more with ThreadSanitizer, the
#               windows included (scripts/test-sanitizers.sh);
#   fuzz        the WAV and MP3 loaders under libFuzzer for WAVORY_FUZZ_SECONDS each,
#               60 by default (scripts/fuzz.sh);
#   soak        the whole program on a private JACK server under Xvfb for
#               WAVORY_SOAK_SECONDS, 600 by default (scripts/soak.sh).
# WAVORY_SKIP_SANITIZERS=1, WAVORY_SKIP_FUZZ=1 or WAVORY_SKIP_SOAK=1 leaves a stage
# out. Every stage runs; the summary at the end says what failed and, for each
# sanitizer build, names every test that passed only on its second run and every
# test case that skipped itself.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
WAVORY_SUMMARY_LOG=$(mktemp "${TMPDIR:-/tmp}/wavory-prove.XXXXXX")
export WAVORY_SUMMARY_LOG
trap 'rm -f "$WAVORY_SUMMARY_LOG"' EXIT

results=()
status=0
stage() {
  local name=$1 start=$SECONDS
  shift
  echo "== prove: $name"
  if "$@"; then
    results+=("$name: passed in $((SECONDS - start)) s")
  else
    results+=("$name: FAILED after $((SECONDS - start)) s")
    status=1
  fi
}

[ "${WAVORY_SKIP_SANITIZERS:-0}" = 1 ] || stage sanitizers "$top/scripts/test-sanitizers.sh"
[ "${WAVORY_SKIP_FUZZ:-0}" = 1 ] || stage fuzz "$top/scripts/fuzz.sh"
[ "${WAVORY_SKIP_SOAK:-0}" = 1 ] || stage soak "$top/scripts/soak.sh"

echo "== prove: summary"
printf '%s\n' "${results[@]}"
cat "$WAVORY_SUMMARY_LOG"
exit $status
