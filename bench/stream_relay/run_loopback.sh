#!/usr/bin/env bash
# Runs bench_stream_relay against its own loopback stand-in.
# Usage: bench/stream_relay/run_loopback.sh [BUILD_DIR] [TOKENS] [GAP_MS]
set -euo pipefail
build="${1:-build}"; tokens="${2:-200}"; gap="${3:-5}"
bin="$build/bin/bench_stream_relay"
out="$(mktemp)"
"$bin" --serve 0 "$tokens" "$gap" 1 >"$out" &
server=$!
trap 'kill "$server" 2>/dev/null || true; rm -f "$out"' EXIT
for _ in $(seq 1 100); do grep -q listening "$out" && break; sleep 0.05; done
base="$(sed -n 's/^listening //p' "$out")/v1"
"$bin" "$base" bench-model "Say something long."
wait "$server" || true
