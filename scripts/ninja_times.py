#!/usr/bin/env python3
"""Compile time per source folder, from a build directory's .ninja_log.

Usage: scripts/ninja_times.py BUILD_DIR [--depth N] [--prefix FOLDER] [--cpu FILE]

Each object file counts once (the latest entry of the log); its time is the wall time
ninja recorded for it. Folders are cut to N path parts (default 2: "src/ui", "src/ai",
"tests/ui_app"); --prefix keeps only folders below FOLDER and then cuts N parts below it.
The last lines are key=value figures, so runs can be compared by script. For a figure
that means anything, build from clean with ccache off (CCACHE_DISABLE=1). --cpu FILE reads the CPU times that
scripts/compile_cpu_time.py recorded instead, which stay steady on a busy machine.
"""
import argparse
import collections
import os
import re
import sys

_TARGET_DIR = re.compile(r"CMakeFiles/[^/]+\.dir/")


def source_of(output):
    """The source path an object was compiled from ("src/ui/state/app_state.cpp")."""
    if not output.endswith(".o"):
        return None
    path = _TARGET_DIR.sub("", output, count=1)
    return path[: -len(".o")]


def read_log(path):
    """Latest (start, end) in milliseconds per object output."""
    latest = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#"):
                continue
            parts = line.rstrip("\n").split("\t")
            if len(parts) < 4:
                continue
            start, end, output = int(parts[0]), int(parts[1]), parts[3]
            latest[output] = (start, end)
    return latest


def read_cpu_log(path):
    """Latest CPU seconds per object output, as (0, milliseconds) pairs."""
    latest = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) == 2:
                latest[parts[1]] = (0, int(round(float(parts[0]) * 1000)))
    return latest


def folder_of(source, depth, prefix):
    parts = source.split("/")[:-1]
    if prefix:
        pre = prefix.strip("/").split("/")
        if parts[: len(pre)] != pre:
            return None
        return "/".join(parts[: len(pre) + depth]) or prefix
    return "/".join(parts[:depth]) or "."


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build_dir")
    ap.add_argument("--depth", type=int, default=2)
    ap.add_argument("--prefix", default="")
    ap.add_argument("--cpu", default="")
    args = ap.parse_args(argv)

    log = args.cpu or os.path.join(args.build_dir, ".ninja_log")
    if not os.path.exists(log):
        print(f"no {log}", file=sys.stderr)
        return 2
    entries = read_cpu_log(log) if args.cpu else read_log(log)
    totals = collections.defaultdict(float)
    counts = collections.Counter()
    slowest = collections.defaultdict(lambda: ("", 0.0))
    for output, (start, end) in entries.items():
        source = source_of(output)
        if source is None:
            continue
        folder = folder_of(source, args.depth, args.prefix)
        if folder is None:
            continue
        seconds = (end - start) / 1000.0
        totals[folder] += seconds
        counts[folder] += 1
        if seconds > slowest[folder][1]:
            slowest[folder] = (os.path.basename(source), seconds)

    rows = sorted(totals.items(), key=lambda kv: -kv[1])
    width = max([len(f) for f, _ in rows] + [6])
    print(f"{'folder':<{width}}  {'objects':>7}  {'seconds':>9}  slowest")
    for folder, seconds in rows:
        name, worst = slowest[folder]
        print(f"{folder:<{width}}  {counts[folder]:>7}  {seconds:>9.1f}  {name} ({worst:.1f} s)")
    total = sum(totals.values())
    print(f"{'total':<{width}}  {sum(counts.values()):>7}  {total:>9.1f}")
    for folder, seconds in rows:
        key = re.sub(r"[^A-Za-z0-9]+", "_", folder).strip("_") or "root"
        print(f"{key}_seconds={seconds:.1f}")
    print(f"total_seconds={total:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
