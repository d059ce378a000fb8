#!/usr/bin/env bash
# Time to first sound on PipeWire and on JACK reached directly (the way Wavory
# takes when their server answers), beside Audacious and Qmmp (Debian's, installed
# for this measurement only) on the same private server in the same run:
#   bench/app/direct-servers.sh [runs] [pipewire] [jack]     (default 7 runs, both)
# WAVORY_BENCH_PLAYERS="wavory qmmp" measures only those. Audacious is measured
# headless ("audacious", -H: no window at all) and as a user starts it, with its
# window ("audacious-window"); Wavory and Qmmp always show theirs.
# Cold start: from the player's start to its first sample that is not silence, as
# bench/app/first_sound (a JACK client listening to every output; on PipeWire
# through pw-jack) sees it. Hand-over: a copy runs idle, a second copy is given the
# file; from the second copy's start to the sound. Medians in milliseconds.
# Needs: ninja -C build wavory first_sound.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${WAVORY_BUILD_DIR:-$top/build}
# One player, quiet (the measured command).
if [ "${1:-}" = --play ]; then
  shift
  exec > /dev/null 2>&1
  case $1 in
    wavory) shift; exec "$build/app/wavory" "$@" ;;
    audacious) shift; exec audacious -H "$@" ;;
    audacious-window) shift; exec audacious "$@" ;;
    qmmp) shift; exec qmmp "$@" ;;
  esac
fi
runs=${1:-7}
[ $# -gt 0 ] && shift
servers=${*:-pipewire jack}

if [ "${WAVORY_BENCH_INNER:-}" = "" ]; then
  files=$build/bench-files
  mkdir -p "$files"
  [ -f "$files/song48.wav" ] || sox -n -r 48000 -c 2 -b 16 "$files/song48.wav" synth 300 sine 440 sine 660 vol 0.5
  for server in $servers; do
    case $server in
      pipewire) WAVORY_BENCH_INNER=pipewire WAVORY_BENCH_FILES=$files \
                  "$top/tests/pipewire-session.sh" --rate 48000 --quantum 1024 -- \
                  xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" "$runs" ;;
      jack) WAVORY_BENCH_INNER=jack WAVORY_BENCH_FILES=$files \
              "$top/tests/jack-session.sh" --rate 48000 --alsa -- \
              xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" "$runs" ;;
    esac
  done
  exit 0
fi

server=$WAVORY_BENCH_INNER
file=$WAVORY_BENCH_FILES/song48.wav
work=$(mktemp -d "${TMPDIR:-/tmp}/wavory-direct.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config QT_QPA_PLATFORM=xcb
# The PipeWire session keeps its own runtime folder (its sockets are there).
[ "$server" = jack ] && export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "${XDG_RUNTIME_DIR:-$work/runtime}"
first=("$build/bench/app/first_sound")
[ "$server" = pipewire ] && first=(pw-jack "$build/bench/app/first_sound")

# Audacious: on JACK its JACK output (its ALSA output does not take ALSA's JACK
# plugin); on PipeWire its default. Qmmp: its default (ALSA: pipewire-alsa, or
# ALSA's JACK plugin on the JACK server).
timeout 5 audacious -H >/dev/null 2>&1 || true
if [ "$server" = jack ] && [ -f "$HOME/.config/audacious/plugin-registry" ]; then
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
fi

median() { sort -n | awk '{a[NR]=$1} END {if (NR) printf "%s (%s-%s)", a[int((NR+1)/2)], a[1], a[NR]; else print "-"}'; }
quiet_kill() { kill "$@" 2>/dev/null || true; wait "$@" 2>/dev/null || true; }
cold() {
  for _ in $(seq "$runs"); do
    "${first[@]}" -- "$0" --play "$1" "$file" 2>/dev/null || true
    sleep 0.7
  done | median
}
handover() {
  for _ in $(seq "$runs"); do
    "$0" --play "$1" >/dev/null 2>&1 &
    local running=$!
    sleep 3
    "${first[@]}" --keep -- "$0" --play "$1" "$file" 2>/dev/null || true
    quiet_kill "$running"
    sleep 0.7
  done | median
}

players=${WAVORY_BENCH_PLAYERS:-wavory audacious audacious-window qmmp}
echo "== $server: time to first sound, ms, median (lowest-highest) of $runs"
printf '%-30s' ""; for p in $players; do printf ' %20s' "$p"; done; echo
printf '%-30s' "cold start, 48 kHz WAV"; for p in $players; do printf ' %20s' "$(cold "$p")"; done; echo
printf '%-30s' "hand-over to a running copy"; for p in $players; do printf ' %20s' "$(handover "$p")"; done; echo
