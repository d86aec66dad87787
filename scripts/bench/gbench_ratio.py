#!/usr/bin/env python3
"""Ours ÷ peer for pairs of Google Benchmark cases of one executable.

Runs each pair's two cases alternately, one case per process, for a number of rounds (the machine
is shared, so alternating spreads the load over both sides), and prints per pair the median of
ours ÷ peer on CPU time and real time with the spread, and the machine's load.

    scripts/bench/gbench_ratio.py build/bench/modules/tracing/modules_tracing_bench \\
        BM_RedactionPerEntry=BM_Re2FullMatchPerEntry --rounds 5

A case named alone (no "=") is one that measures both sides itself and reports counters named
ratio_*: the script prints the median and spread of each such counter over the rounds.

    scripts/bench/gbench_ratio.py build/bench/legacy/rtmp/legacy_rtmp_bench BM_RtmpRoundTrip/200

The results are read from the JSON file that Google Benchmark writes with --benchmark_out, so
whatever a benchmark prints on its own (a header, a table at exit, a reporter of its own) does not
matter. A case run with repetitions counts with the median of its repetitions.
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile


def run_case(executable, name, min_time):
    """The case's iteration rows (one per repetition), from a fresh process."""
    with tempfile.TemporaryDirectory(prefix="gbench_ratio_") as folder:
        out = os.path.join(folder, "result.json")
        completed = subprocess.run([executable, "--benchmark_filter=^%s$" % re.escape(name),
                                    "--benchmark_min_time=%s" % min_time, "--benchmark_out=%s" % out,
                                    "--benchmark_out_format=json"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if completed.returncode != 0:
            sys.exit("%s failed (exit %d): %s" % (name, completed.returncode, completed.stderr.strip()[-2000:]))
        try:
            with open(out) as results:
                text = results.read()
            rows = json.loads(text).get("benchmarks", []) if text.strip() else []
        except (OSError, ValueError) as error:
            sys.exit("no readable results for %s: %s" % (name, error))
    rows = [row for row in rows if row.get("run_type", "iteration") == "iteration"]
    if not rows:
        listed = subprocess.run([executable, "--benchmark_list_tests"], capture_output=True, text=True).stdout.split()
        close = [case for case in listed if case.startswith(name)]
        sys.exit("no benchmark named %s%s" % (name, " (did you mean %s?)" % ", ".join(close[:5]) if close else ""))
    failed = [row for row in rows if row.get("error_occurred")]
    if failed:
        sys.exit("%s: %s" % (name, failed[0].get("error_message", "failed")))
    return rows


def median_of(rows, key):
    return statistics.median(row[key] for row in rows)


def spread(values):
    return "%.2f (%.2f..%.2f)" % (statistics.median(values), min(values), max(values))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("executable")
    parser.add_argument("pairs", nargs="+", help="ours=peer, each a benchmark name; or one name reporting ratio_*")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--min-time", default="0.3")
    arguments = parser.parse_args()
    print("load average before: %.2f %.2f %.2f" % os.getloadavg())
    for pair in arguments.pairs:
        if "=" not in pair:
            ratios = {}
            for _ in range(arguments.rounds):
                rows = run_case(arguments.executable, pair, arguments.min_time)
                for key in sorted(rows[0]):
                    if key.startswith("ratio"):
                        ratios.setdefault(key, []).append(median_of(rows, key))
            if not ratios:
                sys.exit("%s reports no ratio_* counter; name it as ours=peer" % pair)
            print("%s: %s over %d rounds" % (pair, ", ".join("%s %s" % (key, spread(values))
                                                           for key, values in ratios.items()), arguments.rounds))
            continue
        ours, peer = pair.split("=", 1)
        cpu, real = [], []
        for _ in range(arguments.rounds):
            ours_rows = run_case(arguments.executable, ours, arguments.min_time)
            peer_rows = run_case(arguments.executable, peer, arguments.min_time)
            cpu.append(median_of(ours_rows, "cpu_time") / median_of(peer_rows, "cpu_time"))
            real.append(median_of(ours_rows, "real_time") / median_of(peer_rows, "real_time"))
        print("%s ÷ %s: cpu %s, real %s over %d rounds" % (ours, peer, spread(cpu), spread(real), arguments.rounds))
    print("load average after: %.2f %.2f %.2f" % os.getloadavg())


if __name__ == "__main__":
    main()
