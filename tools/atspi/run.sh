#!/usr/bin/env bash
# Runs a script that drives the Tarnvik window through the accessibility bus, inside a
# private X server (Xvfb), a private D-Bus session (which starts its own at-spi bus) and a
# throwaway gnome-keyring, so nothing touches the operator's desktop or keyring.
# Usage: tools/atspi/run.sh SCRIPT.py [args...]   (the script gets TARNVIK_BIN, see README)
# Without Xvfb or the accessibility packages it fails at once and says what to install.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
py=/usr/bin/python3
if ! command -v Xvfb >/dev/null || ! command -v dbus-run-session >/dev/null ||
   [ ! -x /usr/libexec/at-spi-bus-launcher ] || ! "$py" -c 'import pyatspi' 2>/dev/null; then
  echo "atspi: needs Xvfb, dbus, at-spi2-core and python3-pyatspi (scripts/packages.txt; run 'make deps')" >&2
  exit 1
fi
if [ -z "${TARNVIK_ATSPI_SESSION:-}" ]; then
  export TARNVIK_ATSPI_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi
work="$(mktemp -d)"
xvfb_pid=""
keyring_pid=""
# Only the daemons started here are signalled, by their pid.
cleanup() {
  if [ -n "$keyring_pid" ]; then kill "$keyring_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# Xvfb picks a free display and writes its number to the descriptor. Without -noreset it
# resets when its last client leaves (a scenario's first short start), and a start in that
# moment cannot connect.
exec 3>"$work/display"
Xvfb -displayfd 3 -noreset -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 1 100); do
  [ -s "$work/display" ] && break
  sleep 0.05
done
if [ ! -s "$work/display" ]; then
  echo "atspi: Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
if command -v gnome-keyring-daemon >/dev/null; then
  eval "$(printf 'tarnvik-atspi-keyring' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  keyring_pid="${GNOME_KEYRING_PID:-}"
  if [ -z "$keyring_pid" ] && command -v dbus-send >/dev/null; then
    keyring_pid="$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
      org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
      awk '/uint32/ {print $2}')" || keyring_pid=""
  fi
fi
# The at-spi bus is started on demand by this session's bus: it must see this display and
# runtime folder, or parallel runs would share one socket under the caller's runtime folder.
dbus-update-activation-environment DISPLAY XDG_RUNTIME_DIR XDG_DATA_HOME XDG_CONFIG_HOME 2>/dev/null || true
# Qt registers its widget tree on the accessibility bus even without a screen reader.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 QT_QPA_PLATFORM=xcb
export NO_AT_BRIDGE=0 GTK_MODULES=
export PYTHONPATH="$here${PYTHONPATH:+:$PYTHONPATH}"
status=0
"$py" "$@" || status=$?
exit "$status"
