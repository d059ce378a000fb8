#!/usr/bin/env bash
# What the program costs a desktop: CPU with nothing playing and while playing, the
# time from start to the shown window, memory (PSS and RSS, with what the JACK
# segment and llvmpipe account for) and the signal view's frame rate, for Wavory and,
# in the same run under the same Xvfb (Mesa llvmpipe) and private JACK server, the
# reference players Audacious and Qmmp from Debian (installed for this measurement only).
#   bench/app/quiet-and-light.sh [runs]     (default 3 runs per figure, medians printed)
# Needs the build (scripts/build.sh). The files are made once in build/bench-files.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${WAVORY_BUILD_DIR:-$top/build}
runs=${1:-3}

if [ "${WAVORY_BENCH_INNER:-0}" != 1 ]; then
  missing=()
  for p in audacious audacious-plugins qmmp lame sox xvfb xdotool dbus-daemon; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    echo "Installing the reference players and tools for this measurement: ${missing[*]}"
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
  files=$build/bench-files
  mkdir -p "$files"
  [ -f "$files/song44.wav" ] || sox -n -r 44100 -c 2 -b 16 "$files/song44.wav" synth 300 sine 440 sine 660 vol 0.5
  [ -f "$files/song44.mp3" ] || lame --quiet -b 256 "$files/song44.wav" "$files/song44.mp3"
  export WAVORY_BENCH_INNER=1 WAVORY_BENCH_FILES=$files
  exec "$top/tests/jack-session.sh" --alsa -- xvfb-run -a -s "-screen 0 1280x800x24" \
    dbus-run-session -- "$0" "$runs"
fi

files=$WAVORY_BENCH_FILES
work=$(mktemp -d "${TMPDIR:-/tmp}/wavory-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=xcb
wavory=$build/app/wavory
tick=$(getconf CLK_TCK)

# Audacious plays through its JACK output (its ALSA output does not take ALSA's JACK plugin).
timeout 5 audacious >/dev/null 2>&1 || true
python3 - "$HOME/.config/audacious/plugin-registry" <<'PY'
import sys
p = sys.argv[1]; out = []; current = None
for line in open(p).read().split('\n'):
    if line.startswith('output '): current = line.split()[1]
    elif line.split(' ')[0] in ('general', 'input', 'effect', 'vis', 'iface', 'playlist', 'transport'): current = None
    if line.startswith('enabled ') and current:
        line = 'enabled 1' if current.endswith('jack-ng.so') else 'enabled 0'
    out.append(line)
open(p, 'w').write('\n'.join(out))
PY

median() { sort -n | awk '{a[NR]=$1} END {if (NR) print a[int((NR+1)/2)]; else print "-"}'; }
quiet_kill() { kill "$@" 2>/dev/null || true; wait "$@" 2>/dev/null || true; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

start() {  # player [file]: starts it in the background (pid in $pid)
  local player=$1; shift
  case $player in
    wavory) "$wavory" "$@" >"$work/out" 2>>"$r/wavory.stderr" & ;;
    audacious) audacious "$@" >/dev/null 2>&1 & ;;
    qmmp) qmmp "$@" >/dev/null 2>&1 & ;;
  esac
  pid=$!
}
wait_window() {  # start time in ms -> ms until the player's window is viewable (at most 20 s)
  local t0=$1
  for _ in $(seq 2000); do
    if xdotool search --onlyvisible --pid "$pid" >/dev/null 2>&1; then echo $(($(now_ms) - t0)); return 0; fi
    sleep 0.01
  done
  echo 99999
}
cpu() {  # seconds -> percent of one core the player used over that time (nothing when it died)
  local a b
  a=$(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null) || { echo "$pid died before $FUNCNAME" >&2; return 0; }
  sleep "$1"
  b=$(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null) || { echo "$pid died during $FUNCNAME" >&2; return 0; }
  awk -v a="$a" -v b="$b" -v t="$tick" -v s="$1" 'BEGIN {printf "%.1f\n", 100 * (b - a) / t / s}'
}
memory() {  # -> "PSS RSS JACK llvmpipe" in MB (JACK's shared segment and Mesa's llvmpipe counted in PSS)
  [ -r "/proc/$pid/smaps" ] || return 0
  awk '/^[0-9a-f]+-/ {name=$6} /^Rss:/ {rss+=$2} /^Pss:/ {pss+=$2; if (name ~ /jack/) jack+=$2; if (name ~ /LLVM|gallium|swrast|dri/) gl+=$2}
       END {printf "%.0f %.0f %.0f %.0f\n", pss/1024, rss/1024, jack/1024, gl/1024}' "/proc/$pid/smaps"
}
logfile_page() {  # Wavory: a click on the "Logfile" tab
  local w
  w=$(xdotool search --onlyvisible --pid "$pid" | head -1)
  xdotool mousemove --window "$w" 75 12 click 1
}

# The raw figures (and Wavory's error output) are kept for a look afterwards.
r=$build/bench-results/quiet-and-light
rm -rf "$r" && mkdir -p "$r"
players=(wavory audacious qmmp)
for run in $(seq "$runs"); do
  echo "run $run of $runs ($(date +%T)) ..." >&2
  for p in "${players[@]}"; do
    echo "== run $run $p" >>"$r/wavory.stderr"
    # Nothing playing: start, the window, 3 s to settle, then 10 s of CPU and the memory.
    t0=$(now_ms); start "$p"; wait_window "$t0" >>"$r/$p.window-empty"
    sleep 3; cpu 10 >>"$r/$p.cpu-idle"; memory >>"$r/$p.mem-idle"; quiet_kill "$pid"; sleep 1
    # Playing a WAV (the default page: Wavory's vectorscope), 30 s.
    t0=$(now_ms); start "$p" "$files/song44.wav"; wait_window "$t0" >>"$r/$p.window-wav"
    sleep 3; cpu 30 >>"$r/$p.cpu-play"; memory >>"$r/$p.mem-play"; quiet_kill "$pid"; sleep 1
    # Start with an MP3 argument: the window only.
    t0=$(now_ms); start "$p" "$files/song44.mp3"; wait_window "$t0" >>"$r/$p.window-mp3"
    sleep 1; quiet_kill "$pid"; sleep 1
  done
  # Wavory playing with the Logfile page shown (nothing drawn).
  t0=$(now_ms); start wavory "$files/song44.wav"; wait_window "$t0" >/dev/null
  sleep 2; logfile_page; sleep 1; cpu 30 >>"$r/wavory.cpu-logfile"; quiet_kill "$pid"; sleep 1
  # The signal view's frames per second while the audio changes.
  WAVORY_COUNT_FRAMES_AFTER_MS=3000 start wavory "$files/song44.wav"
  sleep 14; grep -o '[0-9.]*$' "$work/out" >>"$r/wavory.fps" || true; quiet_kill "$pid"; sleep 1
done

col() { [ -f "$r/$1.$2" ] && awk -v c="${3:-1}" '{print $c}' "$r/$1.$2" | median || echo -; }
row() {  # title kind [column]
  printf '%-52s %10s %10s %10s\n' "$1" "$(col wavory "$2" "${3:-1}")" "$(col audacious "$2" "${3:-1}")" "$(col qmmp "$2" "${3:-1}")"
}
echo "== Medians of $runs runs (Xvfb, llvmpipe, private JACK server at ${WAVORY_JACK_RATE:-44100} Hz)"
printf '%-52s %10s %10s %10s\n' "" Wavory Audacious Qmmp
row "CPU, nothing playing, 10 s (% of a core)" cpu-idle
row "CPU, playing a WAV, 30 s (% of a core)" cpu-play
printf '%-52s %10s\n' "CPU, playing a WAV, Logfile page shown (% of a core)" "$(col wavory cpu-logfile)"
row "start to the shown window, no file (ms)" window-empty
row "start to the shown window, WAV argument (ms)" window-wav
row "start to the shown window, MP3 argument (ms)" window-mp3
row "PSS idle (MB)" mem-idle 1
row "RSS idle (MB)" mem-idle 2
row "  of the PSS: JACK segment (MB)" mem-idle 3
row "  of the PSS: llvmpipe (MB)" mem-idle 4
row "PSS playing (MB)" mem-play 1
row "RSS playing (MB)" mem-play 2
row "  of the PSS: JACK segment (MB)" mem-play 3
row "  of the PSS: llvmpipe (MB)" mem-play 4
printf '%-52s %10s\n' "signal view, frames per second while playing" "$(col wavory fps)"
