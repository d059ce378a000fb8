#!/usr/bin/env bash
# Plays a steady tone through each device backend in turn on a private PipeWire
# server, records what the default sink plays, and looks for gaps in it:
#   backend-gaps.sh [SECONDS] [pipewire] [portaudio] [jack]
# (default: 600 seconds each, every backend; JACK through PipeWire's JACK). Needs
# the tools built: ninja -C build backend_tone gap_check. WAVORY_GAPS_KEEP=dir
# keeps the recordings there.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${WAVORY_BUILD_DIR:-$top/build}
if [ -z "${WAVORY_PIPEWIRE_SESSION:-}" ]; then
  exec "$top/tests/pipewire-session.sh" -- "$0" "$@"
fi
seconds=${1:-600}
[ $# -gt 0 ] && shift
backends=${*:-pipewire portaudio jack}
dir=${WAVORY_GAPS_KEEP:-$WAVORY_PIPEWIRE_SESSION/gaps}
mkdir -p "$dir"
status=0
for backend in $backends; do
  wrapper=()
  [ "$backend" = jack ] && wrapper=(pw-jack)
  "${wrapper[@]}" "$build/bench/device/backend_tone" --backend "$backend" --frequency 997 \
    --seconds $((seconds + 4)) 2>"$dir/$backend.log" &
  player=$!
  sleep 2
  node=$(pw-dump 2>/dev/null | grep -o '"node.name": "[^"]*"' | grep -v -E 'testsink|testsource|Driver' | sort -u | tr '\n' ' ')
  channels=$(pw-link -o 2>/dev/null | grep -v -E '^(testsink|testsink2|testsource):' | wc -l)
  timeout -s INT "$seconds" pw-record --target testsink -P '{ stream.capture.sink = true }' --rate 48000 \
    --channels 2 --format s16 "$dir/$backend.wav" || true
  wait "$player" || true
  echo "== $backend: nodes: $node; output ports: $channels"
  grep -E "open|first block|cycles|lost|back" "$dir/$backend.log" | sed 's/^/   /' | head -8
  "$build/bench/device/gap_check" --frequency 997 --min-ms 1 "$dir/$backend.wav" | sed 's/^/   /' || status=1
done
exit $status
