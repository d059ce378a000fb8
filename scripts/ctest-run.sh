#!/usr/bin/env bash
# Runs the tests of a build folder, each once:
#   ctest-run.sh <build folder> [ctest arguments, e.g. -L or -R]
# A test labelled "realtime" (what it checks depends on the machine's real-time
# scheduling: what a paced device played, how long a callback took) that failed
# without a sanitizer report runs once more. Every such retry is named in the
# summary at the end ("passed on retry: ..."); any other failure, and any failure
# with a sanitizer report, stands. The summary also names every test case that
# skipped itself. WAVORY_SUMMARY_LOG=file also appends the summary's lines there,
# for a caller that sums up several runs.
set -uo pipefail
build=$1
shift
temp=$build/Testing/Temporary
sanitizer_report='ERROR: AddressSanitizer|ERROR: LeakSanitizer|WARNING: ThreadSanitizer|ThreadSanitizer: reported|runtime error: |SUMMARY: UndefinedBehaviorSanitizer'
label=$(basename "$build")

status=0
rm -f "$temp/LastTestsFailed.log"
ctest --test-dir "$build" --output-on-failure --test-output-size-failed 4000000 --test-output-size-passed 4000000 \
  -j"$(nproc)" "$@" || status=$?
# Test cases that skipped themselves (GoogleTest's own line for each), from the first run.
skipped=$(sed -n 's/^\[  SKIPPED \] \([^ ]*\) ([0-9]* ms)$/\1/p' "$temp/LastTest.log" 2>/dev/null | sort -u | paste -sd ' ')

retried=()
failed=()
reports=()
details=()
if [ "$status" -ne 0 ]; then
  if [ ! -s "$temp/LastTestsFailed.log" ]; then
    echo "== $label: ctest failed before it ran the tests (exit $status)"
    exit "$status"
  fi
  cp "$temp/LastTest.log" "$temp/FirstRun.log"
  mapfile -t first_failures < <(cut -d: -f2- "$temp/LastTestsFailed.log")
  mapfile -t realtime < <(ctest --test-dir "$build" -N -L '^realtime$' "$@" | sed -n 's/^ *Test *#[0-9]*: //p')
  for t in "${first_failures[@]}"; do
    # This test's part of the log: from its "Test:" line to its "end time" line.
    part=$(awk -v t="$t" '$0 ~ /^[0-9]+\/[0-9]+ Test: / && substr($0, index($0, "Test: ") + 6) == t { on = 1 }
                          on { print } on && index($0, "\"" t "\" end time:") == 1 { exit }' "$temp/FirstRun.log")
    if grep -E "$sanitizer_report" >/dev/null <<<"$part"; then  # not -q: an early exit would fail the pipe
      reports+=("$t")
      # The report's first lines, for the summary: a long run's output is often seen only by its end.
      details+=("$t: $(grep -E -m1 -A8 "$sanitizer_report" <<<"$part" | cut -c1-200)")
      continue
    fi
    is_realtime=0
    for r in "${realtime[@]}"; do [ "$r" = "$t" ] && is_realtime=1; done
    # xvfb-run -a can give two runs started at once the same display; the one whose X
    # server lost goes on without one. That says nothing of the test: it runs once more.
    no_display=0
    grep -E "could not connect to display" >/dev/null <<<"$part" && no_display=1
    # LeakSanitizer's own tracer can crash while it stops the threads at exit (one of
    # Mesa's or X's threads on its way out): the tool failed, no leak was reported.
    tool_crash=0
    grep -E "LeakSanitizer has encountered a fatal error" >/dev/null <<<"$part" && tool_crash=1
    if [ "$is_realtime" = 1 ] || [ "$no_display" = 1 ] || [ "$tool_crash" = 1 ]; then
      if [ "$no_display" = 1 ]; then
        echo "== $label: $t found no X server (its xvfb-run lost a race for the display): once more"
      elif [ "$tool_crash" = 1 ]; then
        echo "== $label: $t: LeakSanitizer's tracer crashed at exit, no leak reported: once more"
      else
        echo "== $label: $t depends on real-time scheduling and failed: once more"
      fi
      pattern=$(printf '%s' "$t" | sed 's/[][\.*^$+?(){}|/]/\\&/g')
      if ctest --test-dir "$build" --output-on-failure --test-output-size-failed 4000000 -R "^$pattern\$"; then
        retried+=("$t")
        continue
      fi
    fi
    failed+=("$t")
    details+=("$t: $(grep -E -m3 -A3 ': Failure$|^FAIL|jack-session: ' <<<"$part" | cut -c1-200)")
  done
  cp "$temp/FirstRun.log" "$temp/LastTest.log"
fi

summary=("passed on retry: ${retried[*]:-none}" "skipped: ${skipped:-none}")
[ ${#reports[@]} -gt 0 ] && summary+=("failed with a sanitizer report: ${reports[*]}")
[ ${#failed[@]} -gt 0 ] && summary+=("failed: ${failed[*]}")
summary+=("${details[@]:0:4}")
echo "== $label: test summary"
printf '%s\n' "${summary[@]}"
if [ -n "${WAVORY_SUMMARY_LOG:-}" ]; then
  for line in "${summary[@]}"; do echo "$label: $line"; done >>"$WAVORY_SUMMARY_LOG"
fi
if [ ${#reports[@]} -gt 0 ] || [ ${#failed[@]} -gt 0 ]; then
  exit 1
fi
echo "every test passed"
