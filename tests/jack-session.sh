#!/usr/bin/env bash
# Runs a command against a private JACK server with the dummy backend, a real
# device paced in real time, then stops the server by its PID.
#   jack-session.sh [--rate HZ] [--period FRAMES] [--alsa] -- command [args...]
# PortAudio sees that server and nothing else: through the JACK host interface and
# ALSA's "jack" device, with --alsa also through ALSA's "default" device. ALSA reads
# tests/support/alsa-jack.conf instead of the machine's configuration, so a sound
# card of the machine never shows and the tests run alike on a desktop and in CI.
# WAVORY_JACK_LOG=file keeps the server's own output (its xrun reports) in that file.
# The command sees WAVORY_JACK_RATE, WAVORY_JACK_PERIOD and WAVORY_JACK_PID (the
# server's PID, for a test that takes the server away itself).
#
# jackd keeps a table of 8 servers for the whole machine, shared with every other
# user of JACK on it. This script only ever stops servers it started: when the
# table is full it says so and waits (WAVORY_JACK_WAIT_SECONDS, default 900) for
# an entry to come free, and it frees the entries of private servers of these
# tests that crashed (their process is gone) by starting and stopping a server of
# the same name, which is how jackd itself reclaims a dead entry.
set -euo pipefail

rate=44100
period=512
alsa=0
while [ $# -gt 0 ]; do
  case "$1" in
    --rate) rate=$2; shift 2 ;;
    --period) period=$2; shift 2 ;;
    --alsa) alsa=1; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/wavory-jack.XXXXXX")
prefix=wavory-
name="$prefix$$-$RANDOM"
export JACK_DEFAULT_SERVER=$name JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$work/runtime}
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

registry=/dev/shm/jack-shm-registry
uid=$(id -u)

# The used entries of the server table, one "pid name" a line. jackd 1.9 lays the
# registry out as a header of six 32-bit fields and then 8 entries of
# (pid, name) of hdr_len/8 bytes each; names read "jack-<uid>:<server>:".
server_table() {
  [ -r "$registry" ] || return 0
  [ "$(head -c 4 "$registry" 2>/dev/null)" = KCAJ ] || return 0
  local hdr entry i off pid entry_name
  hdr=$(od -A n -t u4 -j 16 -N 4 "$registry" | tr -d ' ')
  entry=$(( (hdr - 24) / 8 ))
  for i in 0 1 2 3 4 5 6 7; do
    off=$((24 + i * entry))
    pid=$(od -A n -t d4 -j "$off" -N 4 "$registry" | tr -d ' ')
    [ "${pid:-0}" != 0 ] || continue
    entry_name=$(dd if="$registry" bs=1 skip=$((off + 4)) count=$((entry - 4)) 2>/dev/null | tr -d '\0')
    echo "$pid $entry_name"
  done
}

# Frees the entries of this user's crashed private servers (named $prefix*).
clean_stale_entries() {
  local pid entry stale p
  while read -r pid entry; do
    case $entry in "jack-$uid:$prefix"*:) ;; *) continue ;; esac
    kill -0 "$pid" 2>/dev/null && continue
    stale=${entry#"jack-$uid:"}
    stale=${stale%:}
    echo "jack-session: freeing the server table entry of $stale (pid $pid has ended without removing it)" >&2
    JACK_DEFAULT_SERVER=$stale jackd -n "$stale" --no-realtime -d dummy -r 44100 -p 512 >/dev/null 2>&1 &
    p=$!
    JACK_DEFAULT_SERVER=$stale jack_wait -w -t 10 >/dev/null 2>&1 || true
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done < <(server_table)
}

# Whether our server answers within 10 s (false at once when it has ended). jack_wait's
# own wait (-w) gives up early when it catches a server that is still starting, as when
# several sessions start together; asking again until it answers does not.
server_up() {
  local i
  for i in $(seq 100); do
    kill -0 "$jack_pid" 2>/dev/null || return 1
    [ "$(jack_wait -c 2>/dev/null)" = running ] && return 0
    sleep 0.1
  done
  return 1
}

jack_pid=""
cleanup() {
  if [ -n "$jack_pid" ]; then
    kill "$jack_pid" 2>/dev/null || true
    wait "$jack_pid" 2>/dev/null || true
  fi
  if [ -n "${WAVORY_JACK_LOG:-}" ] && [ -f "$work/jackd.log" ]; then cp "$work/jackd.log" "$WAVORY_JACK_LOG"; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# Real-time scheduling keeps the paced device glitch-free on a busy machine; where
# the system refuses it, jackd runs on without it.
realtime="-R -P 70"
[ "${WAVORY_JACK_NO_REALTIME:-0}" = 1 ] && realtime="--no-realtime"
# The server ends with this script even when the script is killed outright.
deathsig=()
setpriv --help 2>/dev/null | grep -q -- --pdeathsig && deathsig=(setpriv --pdeathsig TERM --)

deadline=$((SECONDS + ${WAVORY_JACK_WAIT_SECONDS:-900}))
told=0
while :; do
  clean_stale_entries
  if [ "$(server_table | wc -l)" -lt 8 ]; then
    "${deathsig[@]}" jackd -n "$name" $realtime -d dummy -r "$rate" -p "$period" -C 2 -P 2 >"$work/jackd.log" 2>&1 &
    jack_pid=$!
    server_up && break
    kill "$jack_pid" 2>/dev/null || true
    wait "$jack_pid" 2>/dev/null || true
    jack_pid=""
    if ! grep -q "Too many servers already active" "$work/jackd.log"; then
      echo "jack-session: the private JACK server did not start:" >&2
      cat "$work/jackd.log" >&2
      exit 1
    fi
  fi
  if [ "$told" = 0 ]; then
    echo "jack-session: all 8 entries of this machine's JACK server table are taken; waiting for one to come free:" >&2
    server_table | sed 's/^/jack-session:   pid /' >&2
    told=1
  fi
  if [ "$SECONDS" -ge "$deadline" ]; then
    echo "jack-session: no JACK server entry came free within ${WAVORY_JACK_WAIT_SECONDS:-900} s; giving up" >&2
    exit 1
  fi
  sleep 2
done
[ "$told" = 1 ] && echo "jack-session: an entry came free; server $name started" >&2

export ALSA_CONFIG_PATH=$here/support/alsa-jack.conf
if [ "$alsa" = 1 ]; then
  cat >"$work/asound.conf" <<CONF
<$here/support/alsa-jack.conf>
pcm.!default { type plug slave.pcm "wavoryjack" }
pcm.wavoryjack {
  type jack
  playback_ports { 0 system:playback_1 1 system:playback_2 }
  capture_ports { 0 system:capture_1 1 system:capture_2 }
}
CONF
  export ALSA_CONFIG_PATH=$work/asound.conf
fi

export WAVORY_JACK_RATE=$rate WAVORY_JACK_PERIOD=$period WAVORY_JACK_PID=$jack_pid
status=0
"$@" || status=$?
exit $status
