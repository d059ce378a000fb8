#!/usr/bin/env bash
# Runs a command against a private JACK server with the dummy backend, a real
# device paced in real time, then stops the server by its PID.
#   jack-session.sh [--rate HZ] [--alsa] -- command [args...]
# --alsa also routes ALSA's "default" device to the same server.
# WAVORY_JACK_LOG=file keeps the server's own output (its xrun reports) in that file.
set -euo pipefail

rate=44100
alsa=0
while [ $# -gt 0 ]; do
  case "$1" in
    --rate) rate=$2; shift 2 ;;
    --alsa) alsa=1; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done

work=$(mktemp -d "${TMPDIR:-/tmp}/wavory-jack.XXXXXX")
name="wavory-$$-$RANDOM"
export JACK_DEFAULT_SERVER=$name JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$work/runtime}
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# Real-time scheduling keeps the paced device glitch-free on a busy machine; where
# the system refuses it, jackd runs on without it.
realtime="-R -P 70"
[ "${WAVORY_JACK_NO_REALTIME:-0}" = 1 ] && realtime="--no-realtime"
jackd -n "$name" $realtime -d dummy -r "$rate" -p 512 -C 2 -P 2 >"$work/jackd.log" 2>&1 &
jack_pid=$!
cleanup() {
  kill "$jack_pid" 2>/dev/null || true
  wait "$jack_pid" 2>/dev/null || true
  [ -n "${WAVORY_JACK_LOG:-}" ] && cp "$work/jackd.log" "$WAVORY_JACK_LOG"
  rm -rf "$work"
}
trap cleanup EXIT

if ! jack_wait -w -t 10 >/dev/null 2>&1; then
  echo "jack-session: the private JACK server did not start:" >&2
  cat "$work/jackd.log" >&2
  exit 1
fi

if [ "$alsa" = 1 ]; then
  cat >"$work/asound.conf" <<CONF
</usr/share/alsa/alsa.conf>
pcm.!default { type plug slave.pcm "wavoryjack" }
pcm.wavoryjack {
  type jack
  playback_ports { 0 system:playback_1 1 system:playback_2 }
  capture_ports { 0 system:capture_1 1 system:capture_2 }
}
CONF
  export ALSA_CONFIG_PATH=$work/asound.conf
fi

export WAVORY_JACK_RATE=$rate
"$@"
