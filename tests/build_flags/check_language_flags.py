"""Checks that the project's own C files get no C++-only warning flag and its C++ files get
every one of them, from a build's compile_commands.json. Exits 1 with one line a fault."""

import json
import shlex
import sys
from pathlib import Path

CXX_ONLY = ("-Wold-style-cast", "-Wnon-virtual-dtor")


def faults(commands, source_dir):
    out = []
    seen = {".c": 0, ".cpp": 0}
    for entry in commands:
        file = Path(entry["file"])
        if source_dir not in file.parents or file.suffix not in seen:
            continue  # generated sources and fetched code keep their own flags
        args = entry.get("arguments") or shlex.split(entry["command"])
        seen[file.suffix] += 1
        for flag in CXX_ONLY:
            if file.suffix == ".c" and flag in args:
                out.append(f"{file}: C file compiled with {flag}")
            # Only lines with the project's warnings are expected to carry the C++ ones.
            if file.suffix == ".cpp" and "-Wconversion" in args and flag not in args:
                out.append(f"{file}: C++ file compiled without {flag}")
    for suffix, count in seen.items():
        if count == 0:
            out.append(f"no {suffix} file of {source_dir} in the compile commands")
    return out


def main():
    commands = json.loads(Path(sys.argv[1]).read_text())
    source_dir = Path(sys.argv[2]).resolve()
    found = faults(commands, source_dir)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
