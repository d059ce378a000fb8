#!/usr/bin/env bash
# Plays a steady tone through each device backend in turn on a private PipeWire
# server and looks for gaps in what the default sink played, beside a peer:
#   backend-gaps.sh [SECONDS] [pipewire] [portaudio] [jack] [wavory]
# (default: 600 seconds each, every backend; JACK through PipeWire's JACK; wavory:
# the program itself playing a tone file under Xvfb, PipeWire reached directly).
# The second sink is made the default, and the backend plays to it; pw-play plays
# the same kind of tone to the first sink, which drives the graph (its
# priority.driver is the higher). A real-time JACK client (jack_capture through
# pw-jack, which writes to disk on a thread of its own) records both sinks'
# monitors, and gap_check reports silent gaps and jumps in each, the first 2 s
# left out (the recorder joining the graph). A cycle of the whole graph that ends
# late shows as a gap on the driving sink, the peer's: gaps there and not in the
# backend's are the machine's or the server's; a backend that is late itself
# leaves a gap in its own sink. Needs: ninja -C build backend_tone gap_check.
# WAVORY_GAPS_KEEP=dir keeps the recordings there.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${WAVORY_BUILD_DIR:-$top/build}
if [ -z "${WAVORY_PIPEWIRE_SESSION:-}" ]; then
  exec "$top/tests/pipewire-session.sh" -- "$0" "$@"
fi
seconds=${1:-600}
[ $# -gt 0 ] && shift
backends=${*:-pipewire portaudio jack wavory}
dir=${WAVORY_GAPS_KEEP:-$WAVORY_PIPEWIRE_SESSION/gaps}
mkdir -p "$dir"
wpctl set-default "$(pw-cli info testsink2 | sed -n 's/^[[:space:]]*id: //p')"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
for backend in $backends; do
  wrapper=() output=()
  # JACK's own auto-connection takes the first physical ports: the second sink is named.
  [ "$backend" = jack ] && wrapper=(pw-jack) output=(--output "Second Test Sink")
  if [ "$backend" = wavory ]; then
    # The program itself, as a user starts it with a file: PipeWire reached directly.
    [ -f "$dir/tone997.wav" ] || sox -n -r 48000 -c 2 -b 16 "$dir/tone997.wav" synth $((seconds + 10)) sine 997 vol 0.5
    XDG_CONFIG_HOME=$dir/config WAVORY_QUIT_AFTER_MS=$(((seconds + 6) * 1000)) QT_QPA_PLATFORM=xcb \
      xvfb-run -a -s "-screen 0 1280x800x24" "$build/app/wavory" "$dir/tone997.wav" >"$dir/$backend.log" 2>&1 &
  else
    "${wrapper[@]}" "$build/bench/device/backend_tone" --backend "$backend" "${output[@]}" --frequency 997 \
      --seconds $((seconds + 6)) 2>"$dir/$backend.log" &
  fi
  pids=($!)
  sox -n -t raw -r 48000 -e signed -b 16 -c 2 - synth $((seconds + 6)) sine 997 vol 0.5 2>/dev/null |
    pw-play --target testsink --rate 48000 --channels 2 --format s16 - &
  pids+=($!)
  sleep 2
  nodes=$(pw-dump 2>/dev/null | grep -o '"node.name": "[^"]*"' | cut -d'"' -f4 |
          grep -v -E '^(testsink|testsink2|testsource|Dummy-Driver|Freewheel-Driver)$' | sort -u | tr '\n' ' ')
  pw-jack jack_capture -d "$seconds" -f wav -b 16 -p "^Test Sink:monitor_.*" -p "^Second Test Sink:monitor_.*" \
    "$dir/$backend-both.wav" >/dev/null 2>&1 || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  sox "$dir/$backend-both.wav" "$dir/$backend-peer.wav" remix 1 2
  sox "$dir/$backend-both.wav" "$dir/$backend.wav" remix 3 4
  rm -f "$dir/$backend-both.wav"
  echo "== $backend (nodes: $nodes)"
  grep -E "open|first block|cycles|lost|back" "$dir/$backend.log" | sed 's/^/   /' | head -6 || true
  echo "   backend: $("$build/bench/device/gap_check" --frequency 997 --skip-ms 2000 "$dir/$backend.wav" | tail -1)"
  echo "   peer:    $("$build/bench/device/gap_check" --frequency 997 --skip-ms 2000 "$dir/$backend-peer.wav" | tail -1)"
done
