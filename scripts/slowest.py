#!/usr/bin/env python3
"""Lists the slowest steps of the last build of a Ninja build tree, from its .ninja_log.

Usage: scripts/slowest.py [build dir] [count]      (defaults: build/test, 10)

Each step is shown with its time (end - start, in seconds); the total is the sum over every
compile step, a figure close to the build's compile CPU time when the build ran with no more jobs
than free cores. Only the latest run of each output counts, so an incremental build shows only the
steps it re-ran when the log is read right after it (see --last).
Options:
  --last     only the steps of the latest ninja invocation (the ones after the log's last restart
             of its clock), e.g. what a one-file change re-compiled
  --by-dir   also sums the compile time per folder
"""
import collections
import os
import sys


def main(argv):
    flags = {a for a in argv if a.startswith("--")}
    args = [a for a in argv if not a.startswith("--")]
    build = args[0] if args else "build/test"
    count = int(args[1]) if len(args) > 1 else 10
    path = os.path.join(build, ".ninja_log")
    try:
        lines = open(path, encoding="utf-8").read().splitlines()
    except OSError as error:
        sys.exit(f"cannot read {path}: {error}")

    latest = {}
    runs = [[]]
    previous_start = -1
    for line in lines[1:]:
        fields = line.split("\t")
        if len(fields) < 4:
            continue
        start, end, output = int(fields[0]), int(fields[1]), fields[3]
        # Each ninja invocation restarts its clock at 0: a start time that goes back marks a new run.
        if start < previous_start and start < 1000:
            runs.append([])
        previous_start = start
        runs[-1].append(output)
        latest[output] = (end - start) / 1000.0

    outputs = set(runs[-1]) if "--last" in flags else set(latest)
    steps = sorted(((latest[o], o) for o in outputs), reverse=True)
    compiles = [(t, o) for t, o in steps if o.endswith((".o", ".gch"))]

    for seconds, output in steps[:count]:
        print(f"{seconds:8.1f}  {output}")
    total = sum(t for t, _ in compiles)
    print(f"{total:8.1f}  total of {len(compiles)} compile steps (seconds)")

    if "--by-dir" in flags:
        folders = collections.Counter()
        for seconds, output in compiles:
            folder = output.split("/CMakeFiles/")[0] if "/CMakeFiles/" in output else "."
            folders[folder] += seconds
        for folder, seconds in folders.most_common():
            print(f"{seconds:8.1f}  {folder}/")


if __name__ == "__main__":
    main(sys.argv[1:])
