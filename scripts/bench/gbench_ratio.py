#!/usr/bin/env python3
"""Ours ÷ peer for pairs of Google Benchmark cases of one executable.

Runs each pair's two cases alternately, one case per process, for a number of rounds (the machine
is shared, so alternating spreads the load over both sides), and prints per pair the median of
ours ÷ peer on CPU time and real time with the spread, and the machine's load.

    scripts/bench/gbench_ratio.py build/bench/modules/tracing/modules_tracing_bench \\
        BM_RedactionPerEntry=BM_Re2FullMatchPerEntry --rounds 5
"""
import argparse
import json
import os
import statistics
import subprocess
import sys


def run_case(executable, name, min_time):
    output = subprocess.run([executable, "--benchmark_filter=^%s$" % name, "--benchmark_format=json",
                             "--benchmark_min_time=%s" % min_time],
                            check=True, capture_output=True, text=True).stdout
    rows = [row for row in json.loads(output)["benchmarks"] if row.get("run_type", "iteration") == "iteration"]
    if not rows:
        sys.exit("no benchmark named %s" % name)
    return rows[0]["cpu_time"], rows[0]["real_time"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("executable")
    parser.add_argument("pairs", nargs="+", help="ours=peer, each a benchmark name")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--min-time", default="0.3")
    arguments = parser.parse_args()
    print("load average before: %.2f %.2f %.2f" % os.getloadavg())
    for pair in arguments.pairs:
        ours, peer = pair.split("=", 1)
        cpu, real = [], []
        for _ in range(arguments.rounds):
            ours_cpu, ours_real = run_case(arguments.executable, ours, arguments.min_time)
            peer_cpu, peer_real = run_case(arguments.executable, peer, arguments.min_time)
            cpu.append(ours_cpu / peer_cpu)
            real.append(ours_real / peer_real)
        print("%s ÷ %s: cpu %.2f (%.2f..%.2f), real %.2f (%.2f..%.2f) over %d rounds" %
              (ours, peer, statistics.median(cpu), min(cpu), max(cpu), statistics.median(real), min(real), max(real),
               arguments.rounds))
    print("load average after: %.2f %.2f %.2f" % os.getloadavg())


if __name__ == "__main__":
    main()
