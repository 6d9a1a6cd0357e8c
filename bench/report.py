#!/usr/bin/env python3
"""Turns the JSON of a stringset-bench run into Markdown tables of times and ratios to std::set.

    python3 bench/report.py RESULTS.json [--out results.md]

Every ratio is the median, over the repetitions, of the structure's time divided by std::set's time
in the same repetition on the same operation and data set. Standard library only.
"""

import argparse
import json
import statistics
import sys
from collections import defaultdict

BASELINE = "std::set"

# Operations in the order of the tables, with the unit of their values.
OPERATIONS = [
    ("insert", "ns per key", "build by repeated insertion, shuffled order"),
    ("fromList-shuffled", "ns per key", "build from the whole shuffled list"),
    ("fromList-sorted", "ns per key", "build from the whole sorted list"),
    ("exists-hit", "ns per key", "look up every stored key"),
    ("exists-miss", "ns per key", "look up a key with a byte appended or its last byte changed"),
    ("prefix", "ns per listed key", "list the keys under each of up to 10,000 prefixes"),
    ("remove", "ns per key", "remove every key, down to the empty set"),
    ("heap", "heap bytes per key", "heap in use after a build; the floor is the key bytes alone"),
]

STRUCTURES = [
    "StringSet",
    "StringSet-move",
    "std::set",
    "std::set-copy-per-version",
    "std::unordered_set",
    "absl::btree_set",
    "absl::flat_hash_set",
    "marisa::Trie",
    "JudySL",
]

FORMS = {
    "StringSet": "copying form: `s = insert(s, k)`, `s = remove(s, k)`; `fromList`, `exists`, `getPrefixList`",
    "StringSet-move": "consuming form: `s = insert(std::move(s), k)`, `s = remove(std::move(s), k)`",
    "std::set-copy-per-version": "persistence by hand: each version a fresh copy of a `std::set` (small data sets only)",
}

# Ratios to std::set that StringSet aims at, on the data sets named in TARGET_DATA.
TARGETS = {
    ("exists-hit", "StringSet"): 0.5,
    ("exists-miss", "StringSet"): 0.5,
    ("insert", "StringSet"): 2.0,
    ("insert", "StringSet-move"): 1.0,
    ("fromList-shuffled", "StringSet"): 0.5,
    ("prefix", "StringSet"): 0.5,
    ("remove", "StringSet"): 2.0,
    ("remove", "StringSet-move"): 1.0,
    ("heap", "StringSet"): {"words": 0.75, "paths": 0.8},
}
TARGET_DATA = ["words", "paths"]
INFO_DATA = ["binary-1e5", "chain-2000"]

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def target_for(op, structure, data):
    target = TARGETS.get((op, structure))
    if isinstance(target, dict):
        return target.get(data)
    return target


def fmt(value):
    if value is None:
        return "–"
    if value >= 100:
        return f"{value:.0f}"
    if value >= 10:
        return f"{value:.1f}"
    if value >= 1:
        return f"{value:.2f}"
    return f"{value:.3f}"


def fmt_ratio(value):
    if value is None:
        return "–"
    return f"{value:.2f}" if value < 10 else f"{value:.1f}"


class Results:
    """Values per (operation, data set, structure) and repetition, with each structure's kind."""

    def __init__(self, doc):
        self.context = doc.get("context", {})
        self.values = defaultdict(dict)  # (op, data, structure) -> {repetition: value}
        self.times = defaultdict(list)  # (op, data, structure) -> ms per iteration, one per repetition
        self.floor = {}  # data -> key bytes per key
        self.kind = {}
        self.errors = []
        self.data_order = []
        for bench in doc.get("benchmarks", []):
            if bench.get("run_type", "iteration") != "iteration":
                continue
            parts = bench["name"].split("/")
            if len(parts) < 3:
                continue
            op, data, structure = parts[0], parts[1], parts[2]
            if data not in self.data_order:
                self.data_order.append(data)
            if bench.get("error_occurred"):
                self.errors.append(f"{op}/{data}/{structure}: {bench.get('error_message', 'error')}")
                continue
            self.kind[structure] = bench.get("label", "")
            if op == "heap":
                value = bench["heap_bytes_per_key"]
                self.floor[data] = bench["key_bytes_per_key"]
            else:
                ns = bench["cpu_time"] * UNIT_NS[bench.get("time_unit", "ns")]
                count = bench["listed"] if op == "prefix" else bench["keys"]
                value = ns / count if count else None
            if value is not None:
                self.values[(op, data, structure)][bench.get("repetition_index", 0)] = value
            if op != "heap":
                self.times[(op, data, structure)].append(bench["cpu_time"] * UNIT_NS[bench.get("time_unit", "ns")] / 1e6)
        self.millis = {key: statistics.median(v) for key, v in self.times.items()}

    def median(self, op, data, structure):
        reps = self.values.get((op, data, structure))
        return statistics.median(reps.values()) if reps else None

    def ratio(self, op, data, structure, baseline=BASELINE):
        reps = self.values.get((op, data, structure))
        base = self.values.get((op, data, baseline))
        if not reps or not base:
            return None
        common = sorted(set(reps) & set(base))
        if common:
            return statistics.median(reps[r] / base[r] for r in common)
        return statistics.median(reps.values()) / statistics.median(base.values())

    def has_structure(self, structure):
        return any(s == structure for (_, _, s) in self.values)

    def has(self, op, data=None, structure=None):
        return any(
            o == op and (data is None or d == data) and (structure is None or s == structure)
            for (o, d, s) in self.values
        )


def header(results):
    c = results.context
    reps = max((len(v) for v in results.values.values()), default=0)
    lines = [
        "# StringSet benchmarks",
        "",
        f"Run {c.get('date', '?')} on {c.get('host_name', '?')}: {c.get('num_cpus', '?')} CPUs at "
        f"{c.get('mhz_per_cpu', '?')} MHz, StringSet built as {c.get('stringset_build_type', '?')} "
        f"by {c.get('compiler', '?')} at commit {c.get('stringset_commit', '?')}; {reps} repetition(s) of each "
        "timed benchmark.",
    ]
    if "key_cap" in c:
        lines.append(f"Smoke run: at most {c['key_cap']} keys per data set; the numbers mean nothing.")
    lines += [
        "",
        "Times are CPU time per key (per listed key for `prefix`), the median over the repetitions. A ratio is "
        f"the median over the repetitions of the structure's time divided by `{BASELINE}`'s time in the same "
        "repetition; below 1 is faster (or smaller) than `std::set`. Kinds: *persistent* (every change gives a "
        "new value, the old one stays intact), *mutable* (changes in place), *static* (built once, read only).",
        "",
        "Data sets: `words` is the English word list (wamerican-huge); `paths` every line of the package "
        "manager's file lists on this machine, deduplicated (long keys, deep shared prefixes); `binary-1eN` "
        "10^N random keys of 1 to 24 bytes of every value (no JudySL: its keys end at a NUL byte); "
        "`chain-2000` the keys \"a\", \"aa\", ... up to 2,000 bytes; `words-2e3` and `paths-2e3` the first "
        "2,000 keys of the shuffled lists, small enough to copy a `std::set` per version.",
        "",
    ]
    for name, text in FORMS.items():
        lines.append(f"- `{name}`: {text}.")
    lines.append("")
    return lines


def targets_table(results):
    lines = [
        "## Targets",
        "",
        "StringSet's ratio to `std::set`; the targets hold on `words` and `paths`, the other columns are shown "
        "for reference.",
        "",
        "| operation | structure | target | " + " | ".join(TARGET_DATA + INFO_DATA) + " |",
        "|---|---|---|" + "---|" * len(TARGET_DATA + INFO_DATA),
    ]
    met = missed = 0
    for op, _, _ in OPERATIONS:
        for structure in STRUCTURES:
            if (op, structure) not in TARGETS:
                continue
            targets = {d: target_for(op, structure, d) for d in TARGET_DATA}
            shown = sorted({t for t in targets.values() if t is not None})
            cells = []
            for data in TARGET_DATA + INFO_DATA:
                r = results.ratio(op, data, structure)
                cell = fmt_ratio(r)
                target = targets.get(data)
                if r is not None and target is not None:
                    if r <= target:
                        cell += " met"
                        met += 1
                    else:
                        cell += " **missed**"
                        missed += 1
                cells.append(cell)
            target_text = " / ".join(f"≤ {t:g}" for t in shown)
            if len(shown) > 1:
                target_text += " (" + " / ".join(TARGET_DATA) + ")"
            lines.append(f"| {op} | {structure} | {target_text} | " + " | ".join(cells) + " |")
    lines += ["", f"{met} met, {missed} missed.", ""]
    return lines


SIZES = ["binary-1e4", "binary-1e5", "binary-1e6"]
SIZE_STRUCTURES = ["StringSet", "StringSet-move", "std::set"]


def size_table(results):
    sizes = [d for d in SIZES if d in results.data_order]
    if len(sizes) < 2:
        return []
    lines = [
        "## Cost against size",
        "",
        "Random binary keys, 10^4 to 10^6 of them: ns per key (heap: bytes per key), and (ratio to `std::set`).",
        "",
        "| operation | structure | " + " | ".join(sizes) + " |",
        "|---|---|" + "---|" * len(sizes),
    ]
    for op, _, _ in OPERATIONS:
        for structure in SIZE_STRUCTURES:
            if not all(results.has(op, d, structure) for d in sizes):
                continue
            cells = []
            for data in sizes:
                value = results.median(op, data, structure)
                ratio = results.ratio(op, data, structure)
                cells.append(fmt(value) if structure == BASELINE or ratio is None
                             else f"{fmt(value)} ({fmt_ratio(ratio)})")
            lines.append(f"| {op} | {structure} | " + " | ".join(cells) + " |")
    lines.append("")
    return lines


# Versions meeting (AlgebraBench.cpp): each operation with the comparison its target is set against.
ALGEBRA = [
    ("diff-versions", "diff of two versions 100 keys apart; the walk reads both sets whole", "StringSet-walk", 0.01),
    ("union-halves", "union of two unrelated halves, the result built", BASELINE, 1.0),
    ("intersection-halves", "intersection of two unrelated halves, the result built", BASELINE, 1.0),
    ("difference-halves", "difference of two unrelated halves, the result built", BASELINE, 1.0),
    ("insertAll-1e5", "100,000 absent keys into the set: insertAll, or one insert per key", "StringSet-move", 0.5),
    ("union-1e3", "union with a set of 1,000 absent keys, or one insert per key", "StringSet-move", 1.0),
]
ALGEBRA_STRUCTURES = ["StringSet", "StringSet-walk", "StringSet-move", BASELINE, "absl::btree_set"]


def algebra_table(results):
    datas = [d for d in results.data_order if any(results.has(op, d) for op, _, _, _ in ALGEBRA)]
    if not datas:
        return []
    lines = [
        "## Versions meeting: diff and set algebra",
        "",
        "ms per operation, and (ratio to the comparison the target is set against). std::set and "
        "absl::btree_set have no diff or set algebra of their own: they run std::set_symmetric_difference, "
        "std::set_union and the like over their ordered walks (the result inserted at its end); the hash "
        "sets, marisa and Judy have no such operation at all. `StringSet-move` inserts one key at a time with "
        "the consuming form into a version that shares the set's nodes; the mutable peers insert into a copy "
        "made before the clock starts.",
        "",
        "| operation | structure | target | " + " | ".join(datas) + " |",
        "|---|---|---|" + "---|" * len(datas),
    ]
    for op, what, baseline, target in ALGEBRA:
        for structure in ALGEBRA_STRUCTURES:
            if not results.has(op, structure=structure):
                continue
            cells = []
            for data in datas:
                ms = results.millis.get((op, data, structure))
                ratio = results.ratio(op, data, baseline) if structure == "StringSet" else None
                cell = "" if ms is None else fmt(ms)
                if ratio is not None:
                    cell += f" ({fmt_ratio(ratio) if ratio >= 0.01 else f'{ratio:.4f}'}"
                    cell += " met)" if ratio <= target else " **missed**)"
                cells.append(cell)
            shown = f"≤ {target:g} × {baseline}" if structure == "StringSet" else ""
            lines.append(f"| {op} | {structure} | {shown} | " + " | ".join(cells) + " |")
    lines += ["", "; ".join(f"`{op}`: {what}" for op, what, _, _ in ALGEBRA) + ".", ""]
    return lines


def op_tables(results):
    lines = []
    for op, unit, what in OPERATIONS:
        datas = [d for d in results.data_order if results.has(op, d)]
        if not datas:
            continue
        lines += [f"## {op}: {what}", "", f"{unit}, and (ratio to `std::set`).", ""]
        lines.append("| structure | kind | " + " | ".join(datas) + " |")
        lines.append("|---|---|" + "---|" * len(datas))
        for structure in STRUCTURES:
            if not results.has(op, structure=structure):
                continue
            cells = []
            for data in datas:
                value = results.median(op, data, structure)
                if value is None:
                    cells.append("")
                    continue
                ratio = results.ratio(op, data, structure)
                cells.append(fmt(value) if structure == BASELINE or ratio is None
                             else f"{fmt(value)} ({fmt_ratio(ratio)})")
            lines.append(f"| {structure} | {results.kind.get(structure, '')} | " + " | ".join(cells) + " |")
        if op == "heap":
            lines.append("| key bytes (floor) | | " + " | ".join(fmt(results.floor.get(d)) for d in datas) + " |")
        lines.append("")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("json", help="output of stringset-bench --benchmark_out_format=json")
    parser.add_argument("--out", help="also write the Markdown to this file")
    args = parser.parse_args()
    with open(args.json, encoding="utf-8") as f:
        results = Results(json.load(f))
    if not results.values:
        print(f"report.py: no benchmark results in {args.json}", file=sys.stderr)
        return 1
    lines = header(results) + targets_table(results) + op_tables(results) + size_table(results) + algebra_table(results)
    if results.errors:
        lines += ["## Benchmarks that failed their own check", ""] + [f"- {e}" for e in results.errors] + [""]
    text = "\n".join(lines)
    print(text)
    if args.out:
        with open(args.out, "w", encoding="utf-8") as f:
            f.write(text)
    return 1 if results.errors else 0


if __name__ == "__main__":
    sys.exit(main())
