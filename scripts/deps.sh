#!/usr/bin/env bash
# Installs what the project needs and is missing; safe to run again and again.
#  - the Debian packages listed in scripts/packages.txt
#  - llama.cpp, built once into a per-user prefix outside the repository (scripts/llama.sh)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

mapfile -t wanted < <(grep -vE '^\s*(#|$)' "$here/packages.txt" | sed -E 's/\s+$//')
missing=()
for entry in "${wanted[@]}"; do
  p="${entry%%|*}"
  if [ "$entry" != "$p" ] && command -v "${entry#*|}" >/dev/null 2>&1; then continue; fi
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

if [ -x "$here/llama.sh" ]; then
  "$here/llama.sh"
fi
