#!/usr/bin/env python3
"""A/B of two builds of stringset-bench: the two programs run alternately, round by round.

    python3 bench/ab.py A_BENCH B_BENCH [--rounds N] [--filter REGEX] [--out FILE.md] [-- ARGS]

Round r runs A then B (B then A on odd rounds), each as its own process with one repetition of every
benchmark that REGEX selects, so that a drift of the machine's load falls on both alike. For each
benchmark the table gives the medians over the rounds of each program's time, of its ratio to
`std::set` in the same process (when the filter keeps `std::set`), and of B's time over A's in the
same round. Times are CPU milliseconds; the heap benchmarks give bytes per key instead. ARGS go to both programs.
Exits 2 when a program fails or its output cannot be read.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile


def run_once(program, flt, extra):
    fd, path = tempfile.mkstemp(suffix=".json")
    os.close(fd)
    try:
        subprocess.run([program, f"--benchmark_filter={flt}", "--benchmark_min_time=0.2",
                        "--benchmark_repetitions=1", f"--benchmark_out={path}",
                        "--benchmark_out_format=json", *extra],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
    finally:
        os.unlink(path)
    values = {}
    for b in data["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        name = b.get("run_name", b["name"])
        values[name] = b["heap_bytes_per_key"] if "heap_bytes_per_key" in b else b["cpu_time"]
    return values


def reference(name):
    op, data, _ = name.split("/", 2)
    return f"{op}/{data}/std::set"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("a")
    parser.add_argument("b")
    parser.add_argument("--rounds", type=int, default=6)
    parser.add_argument("--filter", default="^(insert|remove|remove-inserted)/(words|paths)/"
                                            "(StringSet|StringSet-move|std::set)$")
    parser.add_argument("--out")
    argv = sys.argv[1:]
    extra = argv[argv.index("--") + 1:] if "--" in argv else []
    args = parser.parse_args(argv[:argv.index("--")] if "--" in argv else argv)
    runs = {"A": [], "B": []}
    try:
        for r in range(args.rounds):
            order = [("A", args.a), ("B", args.b)]
            if r % 2 == 1:
                order.reverse()
            for tag, program in order:
                runs[tag].append(run_once(program, args.filter, extra))
            print(f"ab.py: round {r + 1} of {args.rounds}", file=sys.stderr)
    except (OSError, subprocess.CalledProcessError, ValueError, KeyError) as e:
        print(f"ab.py: {e}", file=sys.stderr)
        return 2

    def ratio(tag, name):
        ref = reference(name)
        values = [run[name] / run[ref] for run in runs[tag] if ref in run and name in run]
        return f"{statistics.median(values):.2f}" if values else ""

    lines = ["| benchmark | A | B | A / std::set | B / std::set | B / A |",
             "|---|---:|---:|---:|---:|---:|"]
    for name in runs["A"][0]:
        if name.endswith("/std::set") or not all(name in run for run in runs["A"] + runs["B"]):
            continue
        a = [run[name] for run in runs["A"]]
        b = [run[name] for run in runs["B"]]
        heap = name.startswith("heap/")
        cells = [f"{statistics.median(a):.4g}", f"{statistics.median(b):.4g}",
                 "" if heap else ratio("A", name), "" if heap else ratio("B", name),
                 f"{statistics.median([y / x for x, y in zip(a, b)]):.3f}"]
        lines.append(f"| {name} | " + " | ".join(cells) + " |")
    table = "\n".join(lines) + "\n"
    if args.out:
        try:
            with open(args.out, "w", encoding="utf-8") as f:
                f.write(table)
        except OSError as e:
            print(f"ab.py: {e}", file=sys.stderr)
            return 2
    print(table, end="")
    return 0


if __name__ == "__main__":
    sys.exit(main())
