#!/usr/bin/env bash
# Runs the whole CTest suite inside a private D-Bus session with an unlocked
# gnome-keyring-daemon, so credential-store tests talk to a real Secret Service.
# Usage: scripts/run_tests.sh BUILD_DIR JOBS [extra ctest args]
set -euo pipefail
build="${1:-build}"; jobs="${2:-$(nproc)}"; shift 2 || true
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ -z "${TARNVIK_IN_TEST_SESSION:-}" ]; then
  export TARNVIK_IN_TEST_SESSION=1
  exec dbus-run-session -- "$here/run_tests.sh" "$build" "$jobs" "$@"
fi
# A throwaway keyring home so the test keyring never touches the operator's.
keyring_home="$(mktemp -d)"
trap 'rm -rf "$keyring_home"; kill "${keyring_pid:-0}" 2>/dev/null || true' EXIT
export XDG_DATA_HOME="$keyring_home/data" XDG_RUNTIME_DIR="$keyring_home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
if command -v gnome-keyring-daemon >/dev/null; then
  eval "$(printf '' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  keyring_pid="${GNOME_KEYRING_PID:-}"
  export TARNVIK_TEST_KEYRING=1
fi
ctest --test-dir "$build" -j "$jobs" --output-on-failure --no-tests=error "$@"
