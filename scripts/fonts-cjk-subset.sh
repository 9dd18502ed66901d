#!/usr/bin/env bash
# Cuts the Noto Sans CJK SC Regular subset that the program carries: every CJK character of
# src/ui/fonts/cjk-chars.txt and of the sources under src/ and tools/, plus the CJK and
# full-width punctuation blocks. Run it again after adding Chinese texts, and commit the
# resulting src/ui/fonts/NotoSansCJKsc-Regular-subset.otf.
# Needs Debian's fonts-noto-cjk and fonttools (scripts/packages.txt).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
src_font=/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc
out="$root/src/ui/fonts/NotoSansCJKsc-Regular-subset.otf"
chars="$(mktemp)"
trap 'rm -f "$chars"' EXIT

/usr/bin/python3 - "$root" "$chars" <<'PY'
import pathlib, sys
root = pathlib.Path(sys.argv[1])
def cjk(ch):
    o = ord(ch)
    return 0x2E80 <= o <= 0x9FFF or 0xF900 <= o <= 0xFAFF or 0xFF00 <= o <= 0xFFEF or 0x3000 <= o <= 0x303F
found = set()
files = [root / "src/ui/fonts/cjk-chars.txt"]
for sub in ("src", "tools"):
    files += [p for p in (root / sub).rglob("*") if p.suffix in (".cpp", ".hpp", ".h")]
for p in files:
    found.update(ch for ch in p.read_text(encoding="utf-8", errors="ignore") if cjk(ch))
pathlib.Path(sys.argv[2]).write_text("".join(sorted(found)), encoding="utf-8")
print(f"fonts-cjk-subset: {len(found)} characters", file=sys.stderr)
PY

# Font number 2 of the collection is Noto Sans CJK SC. The output keeps the CFF outlines.
/usr/bin/python3 -m fontTools.subset "$src_font" --font-number=2 \
  --text-file="$chars" --unicodes='U+3000-303F,U+FF01-FF5E' \
  --layout-features='*' --name-IDs='*' --notdef-outline \
  --output-file="$out"
ls -l "$out"
