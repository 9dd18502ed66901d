#!/usr/bin/env bash
# Lists the C++ files under src, tests, bench and tools that differ from the repository's
# .clang-format, one a line, and fails when there is any. Changes nothing; `clang-format -i
# FILE` mends a listed file.
# Usage: scripts/check_format.sh [CLANG_FORMAT]   (default: $CLANG_FORMAT, else clang-format;
# CHECK_FORMAT_JOBS runs at once, default 4)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tool="${1:-${CLANG_FORMAT:-clang-format}}"
command -v "$tool" >/dev/null || {
  echo "check_format: $tool is missing (scripts/deps.sh installs clang-format)" >&2
  exit 2
}
cd "$root"
# Tracked files in a clone; every file on disk elsewhere (an unpacked source tree).
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -d '' files < <(git ls-files -z -- src tests bench tools |
    grep -zE '\.(c|cc|cpp|cxx|h|hh|hpp|hxx)$' || true)
else
  dirs=()
  for d in src tests bench tools; do [ -d "$d" ] && dirs+=("$d"); done
  mapfile -d '' files < <(find "${dirs[@]}" -type f \
    \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.cxx' \
       -o -name '*.h' -o -name '*.hh' -o -name '*.hpp' -o -name '*.hxx' \) -print0 | sort -z)
fi
# One clang-format run checks a batch of files and names each one that differs in its
# "FILE:LINE:COL: error:" lines (a run a file cost minutes); a few batches run side by side.
jobs="${CHECK_FORMAT_JOBS:-4}"
mapfile -t listed < <(printf '%s\0' "${files[@]}" |
  xargs -0 -r -n 64 -P "$jobs" "$tool" --style=file --dry-run -Werror 2>&1 |
  sed -nE 's/^(.+):[0-9]+:[0-9]+: (error|warning): .*/\1/p' | sort -u)
if ((${#listed[@]})); then
  printf '%s\n' "${listed[@]}"
  echo "check_format: ${#listed[@]} of ${#files[@]} files differ from .clang-format" >&2
  exit 1
fi
