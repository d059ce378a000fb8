#!/usr/bin/env bash
# a11y-session.sh -- command...: runs the command as a desktop with a screen reader
# runs programs: on a private session bus of its own with the accessibility bus
# (AT-SPI) started on it, and Qt's bridge to it switched on. Everything started here
# ends with the session bus.
set -euo pipefail
if [ "${1:-}" = "--" ]; then shift; fi
if [ -z "${WAVORY_A11Y_SESSION:-}" ]; then
  exec env WAVORY_A11Y_SESSION=1 dbus-run-session -- "$0" "$@"
fi
# Qt joins the accessibility bus only when it is there already: ask for its address,
# which starts it.
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
exec "$@"
