#!/usr/bin/env bash
# Cuts the Symbola subset that the program carries as the last fallback face: every symbol
# and emoji character (U+2000 and above, CJK aside) of the sources under src/ and tools/ that
# the Latin faces lack, so a chip such as "🧠 N MEMÓRIAS NO BRIEF" shows no box where the
# system has no emoji font. Run it again after adding such characters to texts, and commit
# the resulting src/ui/fonts/Symbola-subset.ttf.
# Needs Debian's fonts-symbola and fonttools (scripts/packages.txt).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
src_font=/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf
out="$root/src/ui/fonts/Symbola-subset.ttf"
chars="$(mktemp)"
trap 'rm -f "$chars"' EXIT

/usr/bin/python3 - "$root" "$chars" "$src_font" <<'PY'
import pathlib, sys
from fontTools.ttLib import TTFont
root = pathlib.Path(sys.argv[1])
def cjk(o):
    return 0x2E80 <= o <= 0x9FFF or 0xF900 <= o <= 0xFAFF or 0xFF00 <= o <= 0xFFEF
latin = set()
for face in (root / "src/ui/fonts/HankenGrotesk-Regular.ttf",
             pathlib.Path("/usr/share/fonts/opentype/inter/Inter-Regular.otf"),
             pathlib.Path("/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf")):
    cmap = TTFont(face).getBestCmap()
    latin = cmap.keys() if not latin else latin & cmap.keys()
symbols = TTFont(sys.argv[3]).getBestCmap()
found = set()
for sub in ("src", "tools"):
    for p in (root / sub).rglob("*"):
        if p.suffix not in (".cpp", ".hpp", ".h"):
            continue
        for ch in p.read_text(encoding="utf-8", errors="ignore"):
            o = ord(ch)
            if o >= 0x2000 and not cjk(o) and o not in latin and o in symbols:
                found.add(ch)
pathlib.Path(sys.argv[2]).write_text("".join(sorted(found)), encoding="utf-8")
print(f"fonts-symbols-subset: {len(found)} characters: {''.join(sorted(found))}", file=sys.stderr)
PY

/usr/bin/python3 -m fontTools.subset "$src_font" --text-file="$chars" \
  --layout-features='*' --name-IDs='*' --notdef-outline --no-hinting \
  --output-file="$out"
ls -l "$out"
