#!/usr/bin/env python3
"""Compiler launcher that records the CPU time (user + system) of every compile.

Configure a measuring build with
    -DCMAKE_CXX_COMPILER_LAUNCHER=$PWD/scripts/compile_cpu_time.py
and build with COMPILE_CPU_LOG=FILE (default: compile_cpu.log in the working directory,
which is the build directory under ninja). scripts/ninja_times.py --cpu FILE sums it per
folder. CPU time, unlike the wall time in .ninja_log, hardly moves when other jobs share
the machine.
"""
import os
import sys


def main(argv):
    if not argv:
        print("usage: compile_cpu_time.py COMPILER ARGS...", file=sys.stderr)
        return 2
    pid = os.fork()
    if pid == 0:
        try:
            os.execvp(argv[0], argv)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    output = argv[argv.index("-o") + 1] if "-o" in argv[:-1] else "?"
    log = os.environ.get("COMPILE_CPU_LOG", "compile_cpu.log")
    with open(log, "a", encoding="utf-8") as f:
        f.write(f"{usage.ru_utime + usage.ru_stime:.3f}\t{output}\n")
    return os.waitstatus_to_exitcode(status)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
