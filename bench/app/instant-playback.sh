#!/usr/bin/env bash
# Time to first sound, window stalls and memory while playing, for Wavory and, in
# the same run on the same private JACK server, the reference players Audacious
# and Qmmp from Debian (installed for this measurement only).
#   bench/app/instant-playback.sh [runs]     (default 5 runs per figure, medians printed)
# Builds what it needs (scripts/build.sh); the files are made once in build/bench-files.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${WAVORY_BUILD_DIR:-$top/build}
runs=${1:-5}

if [ "${WAVORY_BENCH_INNER:-0}" != 1 ]; then
  "$top/scripts/build.sh" wavory first_sound gui_stall
  missing=()
  for p in audacious audacious-plugins qmmp lame sox xvfb dbus-daemon; do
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
  make_tone() {  # name rate seconds
    [ -f "$files/$1" ] || sox -n -r "$2" -c 2 -b 16 "$files/$1" synth "$3" sine 440 sine 660 vol 0.5
  }
  make_tone song48.wav 48000 300
  make_tone song44.wav 44100 300
  make_tone minute48.wav 48000 60
  [ -f "$files/song44.mp3" ] || lame --quiet -b 256 "$files/song44.wav" "$files/song44.mp3"
  for i in 1 2 3 4; do make_tone "list$i.wav" $((i % 2 ? 44100 : 48000)) 20; done
  if [ ! -f "$files/hours48.wav" ]; then
    echo "Making a 2-hour 48 kHz stereo WAV (1.4 GB) ..."
    make_tone hours48.wav 48000 7200
  fi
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
first=$build/bench/app/first_sound

# Audacious plays through its JACK output (its ALSA output does not take ALSA's JACK plugin).
audacious -H --version >/dev/null 2>&1 || true
timeout 5 audacious -H >/dev/null 2>&1 || true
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
wait_ports() {  # client name prefix: until it has output ports, at most 10 s
  for _ in $(seq 100); do jack_lsp 2>/dev/null | grep -q "^$1" && return 0; sleep 0.1; done
  return 1
}
quiet_kill() { kill "$@" 2>/dev/null || true; wait "$@" 2>/dev/null || true; }

cold() {  # player file -> median ms
  local player=$1 file=$2
  for _ in $(seq "$runs"); do
    case $player in
      wavory) "$first" -- "$wavory" "$file" 2>/dev/null || true ;;
      audacious) "$first" -- audacious -H "$file" 2>/dev/null || true ;;
      qmmp) "$first" -- qmmp "$file" 2>/dev/null || true ;;
    esac
    sleep 0.5
  done | median
}

handover() {  # player file -> median ms: a running copy, then a second copy hands it the file
  local player=$1 file=$2
  for _ in $(seq "$runs"); do
    case $player in
      # Wavory's stream rests (its device let go) a second after a start with nothing to play:
      # the file is handed to a resting copy, as it mostly is.
      wavory) "$wavory" >/dev/null 2>&1 & running=$!; wait_ports wavory; sleep 3
              "$first" --keep -- "$wavory" "$file" 2>/dev/null || true ;;
      audacious) audacious -H >/dev/null 2>&1 & running=$!; sleep 2
                 "$first" --keep -- audacious -H "$file" 2>/dev/null || true ;;
      qmmp) qmmp >/dev/null 2>&1 & running=$!; sleep 3
            "$first" --keep -- qmmp "$file" 2>/dev/null || true ;;
    esac
    quiet_kill "$running"
    sleep 0.5
  done | median
}

memory() {  # file -> resident memory of Wavory 8 s into playing, in MB
  "$wavory" "$1" >/dev/null 2>&1 &
  local pid=$!
  sleep 8
  # What the JACK server's shared segment and Mesa's llvmpipe add is shown apart.
  awk '/^[0-9a-f]+-/ {name=$6} /^Rss:/ {rss+=$2} /^Pss:/ {pss+=$2; if (name ~ /jack/) jack+=$2; if (name ~ /LLVM|gallium|swrast|dri/) gl+=$2}
       END {printf "RSS %.0f MB, PSS %.0f MB (JACK segment %.0f MB, llvmpipe %.0f MB)", rss/1024, pss/1024, jack/1024, gl/1024}' \
    "/proc/$pid/smaps"
  awk '/^VmHWM:/ {printf ", peak RSS since start %.0f MB", $2/1024}' "/proc/$pid/status"
  quiet_kill "$pid"
}

echo "== Time to first sound, ms (median of $runs), JACK at ${WAVORY_JACK_RATE:-44100} Hz"
printf '%-44s %10s %10s %10s\n' "" Wavory Audacious Qmmp
for f in song48.wav song44.wav song44.mp3; do
  printf '%-44s %10s %10s %10s\n' "start with $f (5 min)" \
    "$(cold wavory "$files/$f")" "$(cold audacious "$files/$f")" "$(cold qmmp "$files/$f")"
done
for f in song48.wav song44.mp3; do
  printf '%-44s %10s %10s %10s\n' "hand $f over to the running copy" \
    "$(handover wavory "$files/$f")" "$(handover audacious "$files/$f")" "$(handover qmmp "$files/$f")"
done
printf '%-44s %10s\n' "start with a 2-hour 48 kHz WAV" "$(cold wavory "$files/hours48.wav")"
printf '%-44s %10s\n' "start with a 1-minute 48 kHz WAV" "$(cold wavory "$files/minute48.wav")"

echo "== Resident memory of Wavory while playing"
echo "  1-minute 48 kHz WAV: $(memory "$files/minute48.wav")"
echo "  2-hour 48 kHz WAV:   $(memory "$files/hours48.wav")"

echo "== Longest stall of Wavory's window (2 ms watchdog)"
"$build/bench/app/gui_stall" "$files/song48.wav" "$files/song44.wav" "$files/song44.mp3" \
  "$files"/list*.wav 2>/dev/null | sed 's/^/  /'
