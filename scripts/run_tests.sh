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
keyring_pid=""
# Only a known daemon pid is signalled: "kill 0" would hit this whole process group.
cleanup() {
  if [ -n "$keyring_pid" ]; then kill "$keyring_pid" 2>/dev/null || true; fi
  rm -rf "$keyring_home"
}
trap cleanup EXIT
export XDG_DATA_HOME="$keyring_home/data" XDG_RUNTIME_DIR="$keyring_home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
if command -v gnome-keyring-daemon >/dev/null; then
  # The daemon creates the login keyring with the password read from stdin; an empty
  # password leaves it without one (every store then fails), so the throwaway keyring gets
  # a throwaway password.
  eval "$(printf 'tarnvik-test-keyring' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  keyring_pid="${GNOME_KEYRING_PID:-}"
  if [ -z "$keyring_pid" ] && command -v dbus-send >/dev/null; then
    # With only the secrets component the daemon prints nothing; ask the bus for its pid.
    keyring_pid="$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
      org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
      awk '/uint32/ {print $2}')" || keyring_pid=""
  fi
  export TARNVIK_TEST_KEYRING=1
fi
# A ThreadSanitizer build reads the suppressions for libraries that are not instrumented.
if grep -q 'TARNVIK_SANITIZE:STRING=thread' "$build/CMakeCache.txt" 2>/dev/null; then
  export TSAN_OPTIONS="suppressions=$here/../tests/support/tsan.supp halt_on_error=0 ${TSAN_OPTIONS:-}"
fi
status=0
ctest --test-dir "$build" -j "$jobs" --output-on-failure --no-tests=error "$@" || status=$?
exit "$status"
