#!/usr/bin/env bash
# Runs a command against a private PipeWire server (with WirePlumber and a session
# bus of its own, as on a desktop), then stops them all by their PIDs.
#   pipewire-session.sh [--rate HZ] [--quantum FRAMES] -- command [args...]
# The graph has two null sinks, "testsink" (the default) and "testsink2", and a
# silent virtual source "testsource": no hardware, paced in real time by the
# sinks. Everything lives in a private folder (runtime, configuration, state), so
# a desktop's own PipeWire is never seen, and ALSA's default device reaches this
# server through PipeWire's ALSA plugin (a private ALSA configuration, as a
# desktop's with pipewire-alsa, without the machine's cards).
#
# The command sees WAVORY_PIPEWIRE_SESSION (the private folder) and
# WAVORY_PIPEWIRE_SESSION_PID (this script): SIGUSR1 to it stops the server and
# WirePlumber (as a crash would), SIGUSR2 starts them again; each writes
# "stopped" or "started" to $WAVORY_PIPEWIRE_SESSION/server-state when done.
# WAVORY_PIPEWIRE_LOG=file keeps the servers' own output in that file.
set -euo pipefail

rate=48000
quantum=1024
while [ $# -gt 0 ]; do
  case "$1" in
    --rate) rate=$2; shift 2 ;;
    --quantum) quantum=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/wavory-pw.XXXXXX")
export XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state
export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d" "$XDG_STATE_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR PULSE_SERVER JACK_DEFAULT_SERVER
export JACK_NO_START_SERVER=1
export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
export WAVORY_PIPEWIRE_SESSION=$work

cat >"$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/10-wavory-test.conf" <<CONF
context.properties = {
  default.clock.rate = $rate
  default.clock.quantum = $quantum
  clock.power-of-two-quantum = false
}
context.objects = [
  { factory = adapter args = { factory.name = support.null-audio-sink node.name = testsink
      node.description = "Test Sink" media.class = Audio/Sink audio.position = [ FL FR ]
      priority.session = 2000 priority.driver = 2000 monitor.channel-volumes = true } }
  { factory = adapter args = { factory.name = support.null-audio-sink node.name = testsink2
      node.description = "Second Test Sink" media.class = Audio/Sink audio.position = [ FL FR ]
      priority.session = 1000 priority.driver = 1000 monitor.channel-volumes = true } }
  { factory = adapter args = { factory.name = support.null-audio-sink node.name = testsource
      node.description = "Test Source" media.class = Audio/Source/Virtual audio.position = [ FL FR ] } }
]
CONF

# WirePlumber looks at no hardware: the machine's sound cards, cameras and
# Bluetooth stay out of the session (and it starts faster).
mkdir -p "$XDG_CONFIG_HOME/wireplumber/main.lua.d" "$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d"
cat >"$XDG_CONFIG_HOME/wireplumber/main.lua.d/51-wavory-test.lua" <<CONF
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
CONF
echo "bluez_monitor.enabled = false" >"$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d/51-wavory-test.lua"

cat >"$work/asound.conf" <<CONF
pcm.!default { type pipewire playback_node "-1" capture_node "-1" }
ctl.!default { type pipewire }
pcm.pipewire { type pipewire playback_node "-1" capture_node "-1" }
CONF
export ALSA_CONFIG_PATH=$work/asound.conf

log=$work/servers.log
: >"$log"
bus_pid="" pw_pid="" wp_pid=""
deathsig=()
setpriv --help 2>/dev/null | grep -q -- --pdeathsig && deathsig=(setpriv --pdeathsig TERM --)

stop_pid() {
  local pid=$1 i
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || return 0
  for i in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# Waits up to 10 s for a command to succeed while the process $1 lives.
wait_for() {
  local pid=$1 i
  shift
  for i in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || return 1
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

default_is_testsink() { wpctl inspect @DEFAULT_AUDIO_SINK@ 2>/dev/null | grep -q 'node.name = "testsink"'; }

start_servers() {
  "${deathsig[@]}" pipewire >>"$log" 2>&1 &
  pw_pid=$!
  if ! wait_for "$pw_pid" pw-cli info 0; then
    echo "pipewire-session: the private PipeWire server did not start:" >&2
    cat "$log" >&2
    return 1
  fi
  "${deathsig[@]}" wireplumber >>"$log" 2>&1 &
  wp_pid=$!
  if ! wait_for "$wp_pid" default_is_testsink; then
    echo "pipewire-session: WirePlumber did not choose the test sink:" >&2
    cat "$log" >&2
    return 1
  fi
}

stop_servers() {
  # The server goes first, as when it crashes; WirePlumber then ends by itself.
  stop_pid "$pw_pid"
  stop_pid "$wp_pid"
  pw_pid="" wp_pid=""
}

command_pid=""
cleanup() {
  if [ -n "$command_pid" ]; then kill "$command_pid" 2>/dev/null || true; fi
  stop_servers
  stop_pid "$bus_pid"
  if [ -n "${WAVORY_PIPEWIRE_LOG:-}" ]; then cp "$log" "$WAVORY_PIPEWIRE_LOG" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'stop_servers; echo stopped >"$work/server-state"' USR1
trap 'start_servers && echo started >"$work/server-state"' USR2

"${deathsig[@]}" dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" >>"$log" 2>&1 &
bus_pid=$!
wait_for "$bus_pid" test -S "$XDG_RUNTIME_DIR/bus" || { echo "pipewire-session: no session bus" >&2; exit 1; }
start_servers
echo started >"$work/server-state"

export WAVORY_PIPEWIRE_SESSION_PID=$$ WAVORY_PIPEWIRE_RATE=$rate
# The command runs in the background so that the signals above are handled while it runs.
"$@" <&0 &
command_pid=$!
status=0
while :; do
  wait "$command_pid" && status=0 || status=$?
  kill -0 "$command_pid" 2>/dev/null || break
done
command_pid=""
exit $status
