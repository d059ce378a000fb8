#!/usr/bin/env bash
# CPU of the program playing a file with each view shown (the four views and each mode
# of the analyser), the view's frames per second, and beside them, in the same run on
# the same private JACK server and Xvfb (Mesa llvmpipe), the matching standalone JACK
# analysers of Debian's x42-plugins (x42-spectr, x42-meter's 1/3-octave, goniometer and
# EBU R128 meters) and JAAA, each fed the program's output while it plays (installed for
# this measurement only).
#   bench/app/analyser-peers.sh [runs]     (default 3 runs per figure, medians printed)
# Needs the build (scripts/build.sh). The file is made once in build/bench-files.
# WAVORY_BENCH_SECONDS sets the length of each measurement (default 20); WAVORY_BENCH_ONLY,
# a regular expression, keeps the views and peers whose names match (e.g. 'spectrum$|jaaa').
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${WAVORY_BUILD_DIR:-$top/build}
runs=${1:-3}
seconds=${WAVORY_BENCH_SECONDS:-20}

if [ "${WAVORY_BENCH_INNER:-0}" != 1 ]; then
  missing=()
  for p in x42-plugins jaaa sox xvfb xdotool; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    echo "Installing the peers and tools for this measurement: ${missing[*]}"
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
  files=$build/bench-files
  mkdir -p "$files"
  # Music enough for every view: a chord over pink noise and a slow logarithmic sweep.
  if [ ! -f "$files/analyser-music.wav" ]; then
    tmp=$(mktemp -d)
    sox -r 44100 -c 5 -n -b 16 "$tmp/chord.wav" synth 90 sine 220 sine 277.2 sine 329.6 sine 440 sine 554.4 \
      remix 1,3,5 2,4,5 vol 0.12
    sox -r 44100 -c 2 -n -b 16 "$tmp/noise.wav" synth 90 pinknoise vol 0.06
    sox -r 44100 -c 2 -n -b 16 "$tmp/sweep.wav" synth 15 sine 40/16000 repeat 5 vol 0.08
    sox -m "$tmp/chord.wav" "$tmp/noise.wav" "$tmp/sweep.wav" "$files/analyser-music.wav"
    rm -rf "$tmp"
  fi
  export WAVORY_BENCH_INNER=1 WAVORY_BENCH_FILE=$files/analyser-music.wav
  exec "$top/tests/jack-session.sh" --alsa -- xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$runs"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/wavory-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=xcb
wavory=$build/app/wavory
tick=$(getconf CLK_TCK)
# The X server draws what a client asks it to (JAAA's lines); its CPU is counted beside.
xpid=$(pgrep -n -f "^Xvfb $DISPLAY( |\$)" || true)

median() { sort -n | awk '{a[NR]=$1} END {if (NR) print a[int((NR+1)/2)]; else print "-"}'; }
quiet_kill() { kill "$@" 2>/dev/null || true; wait "$@" 2>/dev/null || true; }
# The clock ticks of Wavory's GUI thread and its analyser's thread together: what a view
# costs, without the audio, decoding and recording threads, whose share moves between runs
# by more than a view's.
view_threads() {
  local t sum=0 n
  for t in /proc/"$1"/task/*; do
    [ "${t##*/}" = "$1" ] || [ "$(cat "$t/comm" 2>/dev/null)" = analyser ] || continue
    n=$(awk '{print $14 + $15}' "$t/stat" 2>/dev/null) || continue
    sum=$((sum + n))
  done
  echo "$sum"
}
# pid seconds [file] -> percent of one core the process used over that time; with a file,
# the GUI and analyser threads' percent is added to it.
cpu() {
  local a b ta tb
  a=$(awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null) || { echo "$1 died before the measurement" >&2; return 0; }
  [ -n "${3:-}" ] && ta=$(view_threads "$1")
  sleep "$2"
  b=$(awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null) || { echo "$1 died during the measurement" >&2; return 0; }
  if [ -n "${3:-}" ]; then
    tb=$(view_threads "$1")
    awk -v a="$ta" -v b="$tb" -v t="$tick" -v s="$2" 'BEGIN {printf "%.2f\n", 100 * (b - a) / t / s}' >>"$3"
  fi
  awk -v a="$a" -v b="$b" -v t="$tick" -v s="$2" 'BEGIN {printf "%.1f\n", 100 * (b - a) / t / s}'
}
measure() {  # pid name [threads]: its CPU and the X server's over the same time (and its view threads')
  local xjob=""
  if [ -n "$xpid" ]; then cpu "$xpid" "$seconds" >>"$r/$2.x" & xjob=$!; fi
  cpu "$1" "$seconds" ${3:+"$r/$2.threads"} >>"$r/$2"
  if [ -n "$xjob" ]; then wait "$xjob"; fi
}
wait_window() {  # pid: until it shows a window (at most 20 s)
  for _ in $(seq 200); do
    if xdotool search --onlyvisible --pid "$1" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
}
# Wavory with the view given as settings (key=value...), playing the file in a loop.
start_wavory() {
  python3 "$top/scripts/wavory-settings.py" "$XDG_CONFIG_HOME/wavory/wavory.conf" Player/Repeat=true "$@"
  # Under a loaded machine the X connection is now and then refused at the start: once more then.
  for _ in 1 2 3; do
    WAVORY_COUNT_FRAMES_AFTER_MS=3000 "$wavory" "$WAVORY_BENCH_FILE" >"$work/out" 2>>"$r/wavory.stderr" &
    wpid=$!
    wait_window "$wpid"
    if kill -0 "$wpid" 2>/dev/null; then return 0; fi
    echo "Wavory ended at its start; again" >&2
  done
}
logfile_page() {  # a click on Wavory's "Logfile" tab: nothing of the views is drawn
  xdotool mousemove --window "$(xdotool search --onlyvisible --pid "$wpid" | head -1)" 75 12 click 1
}
# The JACK ports that feed the system's playback (Wavory's output, whichever client plays it).
playing_ports() {
  for p in system:playback_1 system:playback_2; do jack_lsp -c "$p" | sed -n '2s/^[[:space:]]*//p'; done
}
connect_peer() {  # client: Wavory's left and right to its first two inputs (both to a single one)
  local sources inputs
  mapfile -t sources < <(playing_ports)
  for _ in $(seq 100); do
    mapfile -t inputs < <(jack_lsp -p | awk -v c="$1:" 'index($0, c) == 1 {port = $0; getline; if ($0 ~ /input/) print port}')
    if [ ${#inputs[@]} -gt 0 ]; then break; fi
    sleep 0.1
  done
  if [ ${#inputs[@]} -eq 0 ]; then echo "no inputs of $1" >&2; return 0; fi
  jack_connect "${sources[0]}" "${inputs[0]}" 2>/dev/null || true
  jack_connect "${sources[1]}" "${inputs[$(( ${#inputs[@]} > 1 ? 1 : 0 ))]}" 2>/dev/null || true
}

views=(
  "vectorscope View/View=0"
  "waveform View/View=1"
  "fftanalyser View/View=2"
  "effects View/View=3"
  "spectrum View/View=5 Analyser/Mode=0"
  "spectrum-mid View/View=5 Analyser/Mode=0 Analyser/SpectrumChannel=2"
  "spectrum-32768 View/View=5 Analyser/Mode=0 Analyser/SpectrumSize=32768"
  "spectrogram View/View=5 Analyser/Mode=1"
  "spectrogram-32768 View/View=5 Analyser/Mode=1 Analyser/SpectrogramSize=32768"
  "third-octave View/View=5 Analyser/Mode=2"
  "goniometer View/View=5 Analyser/Mode=3"
  "loudness View/View=5 Analyser/Mode=4"
)
# name, command (the JACK client is named "peer")
peers=(
  "jaaa jaaa -J -name peer"
  "x42-spectr x42-spectr -j peer"
  "x42-third-octave x42-meter -j peer 15"
  "x42-goniometer x42-meter -j peer 13"
  "x42-ebur128 x42-meter -j peer 0"
)

if [ -n "${WAVORY_BENCH_ONLY:-}" ]; then
  keep() { local e out=(); for e in "$@"; do [[ ${e%% *} =~ $WAVORY_BENCH_ONLY ]] && out+=("$e"); done; [ ${#out[@]} -eq 0 ] || printf '%s\n' "${out[@]}"; }
  mapfile -t views < <(keep "${views[@]}")
  mapfile -t peers < <(keep "${peers[@]}")
fi

r=$build/bench-results/analyser-peers
rm -rf "$r" && mkdir -p "$r"
for run in $(seq "$runs"); do
  echo "run $run of $runs ($(date +%T)) ..." >&2
  # Playing with no view drawn: the Logfile page.
  start_wavory View/View=0
  sleep 2; logfile_page; sleep 1
  measure "$wpid" wavory.baseline threads
  quiet_kill "$wpid"; sleep 1
  for v in "${views[@]}"; do
    read -r name settings <<<"$v"
    # shellcheck disable=SC2086
    start_wavory $settings
    sleep 3; measure "$wpid" "wavory.$name" threads
    for _ in $(seq 100); do grep -q 'frames per second' "$work/out" && break; sleep 0.1; done
    grep -o '[0-9.]*$' "$work/out" >>"$r/wavory.$name.fps" || true
    quiet_kill "$wpid"; sleep 1
  done
  # Each peer fed Wavory's output while Wavory plays with no view drawn.
  for p in "${peers[@]}"; do
    read -r name command <<<"$p"
    start_wavory View/View=0
    sleep 1; logfile_page
    # shellcheck disable=SC2086
    $command >/dev/null 2>&1 &
    peerpid=$!
    connect_peer peer
    sleep 2  # its window up
    jack_lsp -c "peer:" >>"$r/connections" 2>/dev/null || true
    sleep 3
    cpu "$wpid" "$seconds" >>"$r/wavory.beside-$name" &
    cpupid=$!
    measure "$peerpid" "peer.$name"
    wait "$cpupid"
    # WAVORY_BENCH_PICTURES=DIR: the screen with the peer at work, to see what it showed.
    if [ -n "${WAVORY_BENCH_PICTURES:-}" ]; then mkdir -p "$WAVORY_BENCH_PICTURES"; import -window root "$WAVORY_BENCH_PICTURES/$name.png"; fi
    quiet_kill "$peerpid"; quiet_kill "$wpid"; sleep 1
  done
done

col() { [ -f "$r/$1" ] && median <"$r/$1" || echo -; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN {if (a == "-" || b == "-") print "-"; else printf "%.1f", a - b}'; }
base=$(col wavory.baseline)
basex=$(col wavory.baseline.x)
baset=$(col wavory.baseline.threads)
echo "== Medians of $runs runs of $seconds s (Xvfb, llvmpipe, private JACK server at 44100 Hz); % of one core"
echo "   (the view: over playing with no view drawn; X: the X server's CPU over the same time;"
echo "   GUI+analyser: those two threads alone, and the view by them alone)"
printf '%-34s %8s %8s %8s %8s %14s %12s\n' "Wavory playing, view shown" "whole" "the view" "X" "fps" "GUI+analyser" "the view"
printf '%-34s %8s %8s %8s %8s %14s %12s\n' "no view (Logfile page)" "$base" "" "$basex" "" "$baset" ""
for v in "${views[@]}"; do
  read -r name _ <<<"$v"
  whole=$(col "wavory.$name")
  threads=$(col "wavory.$name.threads")
  printf '%-34s %8s %8s %8s %8s %14s %12s\n' "$name" "$whole" "$(minus "$whole" "$base")" "$(col "wavory.$name.x")" \
    "$(col "wavory.$name.fps")" "$threads" "$(minus "$threads" "$baset")"
done
printf '%-34s %8s %8s %8s\n' "peer, fed Wavory's output" "peer" "X" "Wavory"
for p in "${peers[@]}"; do
  read -r name _ <<<"$p"
  printf '%-34s %8s %8s %8s\n' "$name" "$(col "peer.$name")" "$(col "peer.$name.x")" "$(col "wavory.beside-$name")"
done
