#!/usr/bin/env bash
# Runs a command as a client of a private Wayland compositor: weston with its
# headless backend and the pixman renderer, in a runtime folder of its own, then
# stops weston by its PID.
#   wayland-session.sh [--scale N] [--size WxH] -- command [args...]
# --size is the screen in logical pixels (default 1280x800); at --scale 2 the
# output has twice as many device pixels each way. The command gets
# WAYLAND_DISPLAY, QT_QPA_PLATFORM=wayland and no DISPLAY, so a client that
# falls back to X fails instead of passing on another display; Qt draws no
# window decorations, so that a window's picture is its contents alone.
# WAVORY_SCREENSHOT (a command taking the PNG file to write) saves the screen.
# WAVORY_WESTON_LOG=file keeps weston's own output in that file.
set -euo pipefail

scale=1
size=1280x800
while [ $# -gt 0 ]; do
  case "$1" in
    --scale) scale=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
width=$(( ${size%x*} * scale ))
height=$(( ${size#*x} * scale ))

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/wavory-wayland.XXXXXX")
runtime=$work/runtime
mkdir -p "$runtime" && chmod 700 "$runtime"
socket=wavory-$$

# A plain background and no panel: a screenshot shows the windows and nothing else.
cat >"$work/weston.ini" <<INI
[core]
idle-time=0
[shell]
background-color=0xff20a0a0
panel-position=none
locking=false
animation=none
startup-animation=none
close-animation=none
focus-animation=none
INI

weston_pid=""
cleanup() {
  if [ -n "$weston_pid" ]; then
    kill "$weston_pid" 2>/dev/null || true
    wait "$weston_pid" 2>/dev/null || true
  fi
  if [ -n "${WAVORY_WESTON_LOG:-}" ] && [ -f "$work/weston.log" ]; then cp "$work/weston.log" "$WAVORY_WESTON_LOG"; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# weston ends with this script even when the script is killed outright.
deathsig=()
setpriv --help 2>/dev/null | grep -q -- --pdeathsig && deathsig=(setpriv --pdeathsig TERM --)
XDG_RUNTIME_DIR=$runtime "${deathsig[@]}" weston --config="$work/weston.ini" --backend=headless-backend.so \
  --use-pixman --socket="$socket" --width="$width" --height="$height" --scale="$scale" --idle-time=0 --debug \
  >"$work/weston.log" 2>&1 &
weston_pid=$!
# Ready once its socket is there and a client can talk to it.
for _ in $(seq 100); do
  kill -0 "$weston_pid" 2>/dev/null || break
  [ -S "$runtime/$socket" ] && XDG_RUNTIME_DIR=$runtime WAYLAND_DISPLAY=$socket weston-info >/dev/null 2>&1 && break
  sleep 0.1
done
if ! kill -0 "$weston_pid" 2>/dev/null || [ ! -S "$runtime/$socket" ]; then
  echo "wayland-session: weston did not start:" >&2
  cat "$work/weston.log" >&2
  exit 1
fi

# The socket by its full path: a client that sets a runtime folder of its own still finds it.
export XDG_RUNTIME_DIR=$runtime WAYLAND_DISPLAY=$runtime/$socket QT_QPA_PLATFORM=wayland QT_WAYLAND_DISABLE_WINDOWDECORATION=1
export WAVORY_SCREENSHOT="$here/support/screenshot.sh"
unset DISPLAY
status=0
"$@" || status=$?
exit $status
