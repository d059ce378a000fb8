#!/usr/bin/env bash
# Pictures of the main window with the analyser in each of its modes, from the program
# playing a file (a chord over pink noise, a slow sweep, a touch of stereo width) on a
# private JACK server under Xvfb, at scale 1 and 2:
#   scripts/analyser-pictures.sh [DIR]     (default docs/: window-analyser-<mode>[@2x].png)
# Needs the build (scripts/build.sh), sox, xdotool and ImageMagick's import.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${WAVORY_BUILD_DIR:-$top/build}
out=$(cd "${1:-$top/docs}" && pwd)

if [ "${WAVORY_PICTURES_INNER:-0}" != 1 ]; then
  files=$build/bench-files
  mkdir -p "$files"
  if [ ! -f "$files/analyser-music.wav" ]; then
    tmp=$(mktemp -d)
    sox -r 44100 -c 5 -n -b 16 "$tmp/chord.wav" synth 90 sine 220 sine 277.2 sine 329.6 sine 440 sine 554.4 \
      remix 1,3,5 2,4,5 vol 0.12
    sox -r 44100 -c 2 -n -b 16 "$tmp/noise.wav" synth 90 pinknoise vol 0.06
    sox -r 44100 -c 2 -n -b 16 "$tmp/sweep.wav" synth 15 sine 40/16000 repeat 5 vol 0.08
    sox -m "$tmp/chord.wav" "$tmp/noise.wav" "$tmp/sweep.wav" "$files/analyser-music.wav"
    rm -rf "$tmp"
  fi
  export WAVORY_PICTURES_INNER=1 WAVORY_PICTURES_FILE=$files/analyser-music.wav
  for scale in 1 2; do
    size=1280x800x24
    [ "$scale" = 2 ] && size=2560x1600x24
    WAVORY_PICTURES_SCALE=$scale "$top/tests/jack-session.sh" --alsa -- \
      xvfb-run -a -s "-screen 0 $size" "$0" "$out"
  done
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/wavory-pictures.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$WAVORY_PICTURES_SCALE
# The file list shows the file where a user keeps music.
mkdir -p "$HOME/Music"
ln -s "$WAVORY_PICTURES_FILE" "$HOME/Music/Chord, sweep and pink noise.wav"
file="$HOME/Music/Chord, sweep and pink noise.wav"
suffix=""
[ "$WAVORY_PICTURES_SCALE" = 2 ] && suffix=@2x

# mode number, file name, seconds of playing before the picture
for shot in "0 spectrum 8" "1 spectrogram 14" "2 third-octave 8" "3 goniometer 8" "4 loudness 45"; do
  read -r mode name wait <<<"$shot"
  extra=()
  # The spectrum averaged over a second with its cursor; the spectrogram at 32768 points.
  [ "$mode" = 0 ] && extra=(Analyser/SpectrumAveraging=1 Analyser/SpectrumTimeConstant=1)
  [ "$mode" = 1 ] && extra=(Analyser/SpectrogramSize=16384)
  [ "$mode" = 4 ] && extra=(Analyser/LoudnessMinutes=1)
  python3 "$top/scripts/wavory-settings.py" "$XDG_CONFIG_HOME/wavory/wavory.conf" \
    View/View=5 Analyser/Mode="$mode" "${extra[@]}"
  "$build/app/wavory" "$file" >/dev/null 2>&1 &
  pid=$!
  window=""
  for _ in $(seq 200); do
    window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.1
  done
  sleep "$wait"
  if [ "$mode" = 0 ]; then
    # The cursor's readout over the chord's A (440 Hz).
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xdotool mousemove --window "$window" $((WIDTH * 44 / 100)) $((HEIGHT * 75 / 100))
    sleep 1
  fi
  import -window "$window" "$out/window-analyser-$name$suffix.png"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$out/window-analyser-$name$suffix.png"
done
