#!/usr/bin/env python3
"""Turns the JSON of a stringset-bench run into Markdown tables of times and ratios to std::set.

    python3 bench/report.py RESULTS.json [--out results.md] [--readme docs/benchmarks.md]

Every ratio is the median, over the repetitions, of the structure's time divided by std::set's time
in the same repetition on the same operation and data set. --readme rewrites the part of that Markdown
file between its "bench-table" markers with the targets and a summary. Exits 1 when a benchmark failed its
own check, 2 on a bad argument or a file it cannot use. Standard library only.
"""

import argparse
import json
import os
import statistics
import sys
from collections import defaultdict

BASELINE = "std::set"

# Operations of the main suite (Bench.cpp) in the order of the tables, with the unit of their values.
OPERATIONS = [
    ("insert", "ns per key", "build by repeated insertion, shuffled order"),
    ("fromList-shuffled", "ns per key", "build from the whole shuffled list"),
    ("fromList-sorted", "ns per key", "build from the whole sorted list"),
    ("exists-hit", "ns per key", "look up every stored key, in a set built from the list"),
    ("exists-miss", "ns per key",
     "look up a key with a byte appended or its last byte changed, in a set built from the list"),
    ("exists-hit-inserted", "ns per key", "look up every stored key, in a set built by shuffled insertions"),
    ("exists-miss-inserted", "ns per key", "the near misses of `exists-miss`, in a set built by shuffled insertions"),
    ("prefix", "ns per listed key", "list the keys under each of up to 10,000 prefixes"),
    ("remove", "ns per key", "remove every key, down to the empty set"),
    ("remove-inserted", "ns per key", "remove every key, down to the empty set, from a set built by shuffled insertions"),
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
    "StringSet": "copying form: `s = insert(s, k)`, `s = remove(s, k)`; `fromList`, `exists`, `getPrefixList`; "
                 "`exists-*-inserted` look up in a set built by `s = insert(s, k)`",
    "StringSet-move": "consuming form: `s = insert(std::move(s), k)`, `s = remove(std::move(s), k)`",
    "std::set-copy-per-version": "persistence by hand: each version a fresh copy of a `std::set` (small data sets only)",
}

HEAP_METHOD = (
    "Heap bytes are those in use after the set is built less those in use before it: glibc's `mallinfo2()` "
    "(`uordblks + hblkhd`), less, for a library built with its pool, the bytes the pool holds from malloc "
    "with no block in use on them (`stringset::detail::pool::freeBytes()`: freed blocks it caches and the "
    "uncut rest of its chunk), so that StringSet counts the blocks of its nodes and strings in use, whatever "
    "earlier benchmarks left in the pool. Each structure builds the same set and drops it once before the "
    "measured build. Measured once, not timed; the key bytes per key are the floor."
)


def both(words, paths=None):
    return {"words": words, "paths": words if paths is None else paths}


# StringSet's targets: (operation, structure, {data set: largest ratio to std::set}). An operation may
# have several, the looser kept from earlier releases beside the tighter ones.
TARGETS = [
    ("insert", "StringSet", {"words": 2.0, "paths": 2.0, "binary-1e5": 2.0}),
    ("insert", "StringSet", both(1.2, 1.05)),
    ("insert", "StringSet-move", both(1.0)),
    ("insert", "StringSet-move", both(0.5)),
    ("fromList-shuffled", "StringSet", both(0.5)),
    ("fromList-shuffled", "StringSet", both(0.3)),
    ("exists-hit", "StringSet", both(0.5)),
    ("exists-hit", "StringSet", both(0.25, 0.4)),
    ("exists-hit-inserted", "StringSet", both(0.25, 0.4)),
    ("exists-miss", "StringSet", both(0.5)),
    ("exists-miss", "StringSet", both(0.3)),
    ("exists-miss-inserted", "StringSet", both(0.3)),
    ("prefix", "StringSet", both(0.5)),
    ("prefix", "StringSet", both(0.25, 0.3)),
    ("prefixRange", "StringSet", both(0.15, 0.2)),
    ("remove", "StringSet", both(2.0)),
    ("remove", "StringSet", both(1.1, 1.5)),
    ("remove", "StringSet-move", both(1.0)),
    ("remove", "StringSet-move", both(0.4, 0.7)),
    ("heap", "StringSet", both(0.75, 0.8)),
    ("heap", "StringSet", both(0.58, 0.7)),
]
TARGET_DATA = ["words", "paths"]
TARGET_COLUMNS = ["words", "paths", "binary-1e5", "chain-2000"]

# Targets on growth: the ratio to std::set on the large data set no worse than on the small one.
SCALE_SMALL, SCALE_LARGE = "letters-1e5", "letters-1e7"
SCALE_TARGETS = [("insert", "StringSet"), ("exists-hit", "StringSet"), ("exists-miss", "StringSet")]

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

# Data sets in the order of the tables' columns; others follow in the order the run met them.
DATA_ORDER = ["words", "paths", "binary-1e5", "chain-2000", "binary-1e4", "binary-1e6", "words-2e3", "paths-2e3",
              SCALE_SMALL, SCALE_LARGE]


def targets_for(op, structure, data):
    """Every target ratio set for the operation, structure and data set, tightest first."""
    return sorted(t[data] for o, s, t in TARGETS if o == op and s == structure and data in t)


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
    if value < 0.01:
        return f"{value:.4f}"
    return f"{value:.2f}" if value < 10 else f"{value:.1f}"


class Results:
    """Values per (operation, data set, structure) and repetition, with each structure's kind."""

    def __init__(self, doc):
        self.context = doc.get("context", {})
        self.values = defaultdict(dict)  # (op, data, structure) -> {repetition: value per key}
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
            if "key_bytes_per_key" in bench:
                self.floor[data] = bench["key_bytes_per_key"]
            ns = bench["cpu_time"] * UNIT_NS[bench.get("time_unit", "ns")]
            if op == "heap":
                value = bench["heap_bytes_per_key"]
            elif op == "file-size":
                value = bench["file_bytes_per_key"]
            else:
                # Per listed key where the benchmark lists keys, else per key (or probe, or prefix).
                count = bench.get("listed", bench.get("keys", 1))
                value = ns / count if count else None
                self.times[(op, data, structure)].append(ns / 1e6)
            if value is not None:
                self.values[(op, data, structure)][bench.get("repetition_index", 0)] = value
        self.millis = {key: statistics.median(v) for key, v in self.times.items()}
        known = {d: i for i, d in enumerate(DATA_ORDER)}
        self.data_order.sort(key=lambda d: known.get(d, len(DATA_ORDER)))

    def median(self, op, data, structure):
        reps = self.values.get((op, data, structure))
        return statistics.median(reps.values()) if reps else None

    def ratio(self, op, data, structure, baseline=BASELINE, base_op=None):
        """The median over the repetitions of the value's ratio to `baseline`'s (on `base_op`, by
        default the same operation) in the same repetition; of the medians when no repetition is in both."""
        reps = self.values.get((op, data, structure))
        base = self.values.get((base_op or op, data, baseline))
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

    def repetitions(self, data=None):
        """The most repetitions of a timed benchmark, on one data set or on any but the largest."""
        return max((len(v) for (op, d, _), v in self.values.items()
                    if op not in ("heap", "file-size") and (d == data if data else d != SCALE_LARGE)), default=0)


def run_line(results):
    c = results.context
    reps = results.repetitions(SCALE_LARGE)
    large = f" ({reps} on `{SCALE_LARGE}`)" if reps and reps != results.repetitions() else ""
    return (
        f"{c.get('date', '?')} on {c.get('host_name', '?')}: {c.get('num_cpus', '?')} CPUs at "
        f"{c.get('mhz_per_cpu', '?')} MHz, StringSet built as {c.get('stringset_build_type', '?')} "
        f"by {c.get('compiler', '?')} at commit {c.get('stringset_commit', '?')}; {results.repetitions()} "
        "repetition(s) of each timed benchmark" + large + "."
    )


def header(results):
    c = results.context
    lines = ["# StringSet benchmarks", "", "Run " + run_line(results)]
    if "key_cap" in c:
        lines.append(f"Smoke run: at most {c['key_cap']} keys per data set; the numbers mean nothing.")
    lines += [
        "",
        "Times are CPU time per key (per listed key for `prefix` and `prefixRange`), the median over the "
        f"repetitions. A ratio is the median over the repetitions of the structure's time divided by `{BASELINE}`'s "
        "time in the same repetition; below 1 is faster (or smaller) than `std::set`. Kinds: *persistent* (every "
        "change gives a new value, the old one stays intact), *mutable* (changes in place), *static* (built once, "
        "read only).",
        "",
        "Data sets: `words` is the English word list (wamerican-huge); `paths` every line of the package "
        "manager's file lists on this machine, deduplicated (long keys, deep shared prefixes); `binary-1eN` "
        "10^N random keys of 1 to 24 bytes of every value (no JudySL: its keys end at a NUL byte); "
        "`chain-2000` the keys \"a\", \"aa\", ... up to 2,000 bytes; `words-2e3` and `paths-2e3` the first "
        "2,000 keys of the shuffled lists, small enough to copy a `std::set` per version; `letters-1e5` and "
        "`letters-1e7` 10^5 and 10^7 random keys of 8 to 24 lowercase letters (StringSet and `std::set` alone).",
        "",
    ]
    for name, text in FORMS.items():
        lines.append(f"- `{name}`: {text}.")
    lines.append("")
    return lines


def target_text(targets):
    """"≤ 2", "≤ 1.2 / ≤ 1.05 (words / paths)" or "≤ 2 (words, paths, binary-1e5)"."""
    datas = list(targets)
    values = [targets[d] for d in datas]
    if len(set(values)) == 1:
        text = f"≤ {values[0]:g}"
        return text if datas == TARGET_DATA else text + " (" + ", ".join(datas) + ")"
    return " / ".join(f"≤ {v:g}" for v in values) + " (" + " / ".join(datas) + ")"


def judge(results):
    """Every target with its outcome: (kind, op, structure, data, ratio, target, met), in table order;
    kind is "ratio" (ratio to std::set on a data set) or "scale" (the large data set's ratio against
    the small one's), and met is None when the run has no figure for it."""
    outcomes = []
    for op, structure, targets in TARGETS:
        for data, target in targets.items():
            r = results.ratio(op, data, structure)
            outcomes.append(("ratio", op, structure, data, r, target, None if r is None else r <= target))
    for op, structure in SCALE_TARGETS:
        small = results.ratio(op, SCALE_SMALL, structure)
        large = results.ratio(op, SCALE_LARGE, structure)
        met = None if small is None or large is None else large <= small
        outcomes.append(("scale", op, structure, SCALE_LARGE, large, small, met))
    return outcomes


def tally(results):
    outcomes = judge(results)
    met = sum(1 for o in outcomes if o[6] is True)
    missed = [o for o in outcomes if o[6] is False]
    absent = sum(1 for o in outcomes if o[6] is None)
    return met, missed, absent


def targets_table(results, heading="## Targets"):
    lines = [heading, ""] if heading else []
    lines += [
        "StringSet's ratio to `std::set` in the same run; each target holds on the data sets it names "
        "(`words` and `paths` unless said), the other columns are shown for reference. `prefixRange` walks "
        "each prefix's keys in place (ContainerBench); `prefix` lists them with `getPrefixList`.",
        "",
        "| operation | structure | target | " + " | ".join(TARGET_COLUMNS) + " |",
        "|---|---|---|" + "---|" * len(TARGET_COLUMNS),
    ]
    for op, structure, targets in TARGETS:
        cells = []
        for data in TARGET_COLUMNS:
            r = results.ratio(op, data, structure)
            cell = fmt_ratio(r)
            target = targets.get(data)
            if r is not None and target is not None:
                cell += " met" if r <= target else " **missed**"
            cells.append(cell)
        lines.append(f"| {op} | {structure} | {target_text(targets)} | " + " | ".join(cells) + " |")
    lines += [
        "",
        f"Growth: the ratio to `std::set` on {SCALE_LARGE} no worse than on {SCALE_SMALL} (10^7 and 10^5 random "
        "keys of 8 to 24 lowercase letters).",
        "",
        f"| operation | structure | {SCALE_SMALL} | {SCALE_LARGE} | target |",
        "|---|---|---|---|---|",
    ]
    for op, structure in SCALE_TARGETS:
        small = results.ratio(op, SCALE_SMALL, structure)
        large = results.ratio(op, SCALE_LARGE, structure)
        cell = fmt_ratio(large)
        if small is not None and large is not None:
            cell += " met" if large <= small else " **missed**"
        lines.append(f"| {op} | {structure} | {fmt_ratio(small)} | {cell} | ≤ the {SCALE_SMALL} ratio |")
    met, missed, absent = tally(results)
    summary = f"{met} met, {len(missed)} missed"
    if absent:
        summary += f", {absent} not measured in this run"
    lines += ["", summary + ".", ""]
    return lines


SIZES = ["binary-1e4", "binary-1e5", "binary-1e6"]
SIZE_STRUCTURES = ["StringSet", "StringSet-move", "std::set"]


def cell(value, ratio, show_ratio=True):
    if value is None:
        return ""
    return f"{fmt(value)} ({fmt_ratio(ratio)})" if show_ratio and ratio is not None else fmt(value)


def size_table(results):
    lines = []
    for title, sizes in (
        ("Random binary keys, 10^4 to 10^6 of them", SIZES),
        ("Random lowercase keys of 8 to 24 letters, 10^5 and 10^7 of them", [SCALE_SMALL, SCALE_LARGE]),
    ):
        sizes = [d for d in sizes if d in results.data_order]
        if len(sizes) < 2:
            continue
        lines += [
            f"## Cost against size: {', '.join(sizes)}",
            "",
            f"{title}: ns per key (heap: bytes per key), and (ratio to `std::set`).",
            "",
            "| operation | structure | " + " | ".join(sizes) + " |",
            "|---|---|" + "---|" * len(sizes),
        ]
        for op, _, _ in OPERATIONS:
            for structure in SIZE_STRUCTURES:
                if not all(results.has(op, d, structure) for d in sizes):
                    continue
                cells = [cell(results.median(op, d, structure), results.ratio(op, d, structure),
                              structure != BASELINE) for d in sizes]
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
                ratio = results.ratio(op, data, structure, baseline) if structure == "StringSet" else None
                text = "" if ms is None else fmt(ms)
                if ratio is not None:
                    text += f" ({fmt_ratio(ratio)}"
                    text += " met)" if ratio <= target else " **missed**)"
                cells.append(text)
            shown = f"≤ {target:g} × {baseline}" if structure == "StringSet" else ""
            lines.append(f"| {op} | {structure} | {shown} | " + " | ".join(cells) + " |")
    lines += ["", "; ".join(f"`{op}`: {what}" for op, what, _, _ in ALGEBRA) + ".", ""]
    return lines


# Tables of rows, each (operation, structure, unit, comparison): unit is "key" (the value per key, per
# listed key or per probe, as the benchmark counts), "ms" or "us" (the time of one iteration), and the
# comparison is None, or (operation, structure) whose figure on the same data set the ratio divides by.
CONTAINER_ROWS = [
    ("iterate", "StringSet", "key", ("iterate", BASELINE)),
    ("iterate", BASELINE, "key", None),
    ("iterate", "absl::btree_set", "key", ("iterate", BASELINE)),
    ("prefixRange", "StringSet", "key", ("prefixRange", BASELINE)),
    ("prefixRange", BASELINE, "key", None),
    ("prefixRange", "absl::btree_set", "key", ("prefixRange", BASELINE)),
    ("lowerBound", "StringSet", "key", ("lowerBound", BASELINE)),
    ("lowerBound", BASELINE, "key", None),
    ("lowerBound", "absl::btree_set", "key", ("lowerBound", BASELINE)),
    ("countPrefix", "StringSet", "key", ("countPrefix", BASELINE)),
    ("countPrefix", BASELINE, "key", None),
    ("rank", "StringSet", "key", None),
    ("equal-versions", "StringSet", "ms", ("equal-versions", BASELINE)),
    ("equal-versions", BASELINE, "ms", None),
]
CONTAINER_TEXT = (
    "ns per key, and (ratio to `std::set`). `iterate`: the whole set in order, per key; `prefixRange`: the keys "
    "under each prefix of `prefix`, walked in place (`prefixRange` for StringSet, `lower_bound` and a scan for "
    "the others), per listed key; `lowerBound`: the lower bound of a stored and of an absent key in turn, per "
    "probe; `countPrefix`: the keys under each prefix counted (the scan of the bounds for std::set), per prefix; "
    "`rank`: the rank of every key; `equal-versions`: ms to compare by contents two versions 100 keys apart."
)

FILE_ROWS = [
    ("file-size", "StringSet", "bytes", None),
    ("file-size", "marisa::Trie", "bytes", None),
    ("save", "StringSet", "key", ("fromList-shuffled", "StringSet")),
    ("loadFile", "StringSet", "key", ("fromList-shuffled", "StringSet")),
    ("loadFile-via-fromList", "StringSet", "key", ("fromList-shuffled", "StringSet")),
    ("loadFile", "marisa::Trie", "key", ("fromList-shuffled", "StringSet")),
    ("verify", "MappedStringSet", "ms", None),
    ("map-open", "MappedStringSet", "us", None),
    ("map-open", "marisa::Trie", "us", None),
    ("exists-hit", "MappedStringSet", "key", ("exists-hit", "StringSet")),
    ("exists-miss", "MappedStringSet", "key", ("exists-miss", "StringSet")),
    ("prefix", "MappedStringSet", "key", ("prefix", "StringSet")),
    ("prefixRange", "MappedStringSet", "key", ("prefixRange", "StringSet")),
    ("iterate", "MappedStringSet", "key", ("iterate", "StringSet")),
    ("lowerBound", "MappedStringSet", "key", ("lowerBound", "StringSet")),
    ("countPrefix", "MappedStringSet", "key", ("countPrefix", "StringSet")),
    ("rank", "MappedStringSet", "key", ("rank", "StringSet")),
]
FILE_TEXT = (
    "`file-size`: bytes per key of the saved file, and (its ratio to the key bytes); `save` (to a string "
    "stream), `loadFile`, `loadFile-via-fromList` (the keys read from the mapped file, then `fromList`) and "
    "marisa's `load`: ns per key, and (ratio to StringSet's `fromList-shuffled`); `verify`: ms for the whole "
    "check of the mapped image; `map-open`: µs to open and close a mapped file; the mapped set's queries: ns per "
    "key (per listed key for `prefix` and `prefixRange`), and (ratio to the in-memory StringSet's same "
    "operation, in the main suite and the container table)."
)


def rows_table(results, title, text, rows):
    rows = [r for r in rows if results.has(r[0], structure=r[1])]
    if not rows:
        return []
    datas = [d for d in results.data_order if any(results.has(op, d, s) for op, s, _, _ in rows)]
    lines = [title, "", text, "", "| operation | structure | " + " | ".join(datas) + " |",
             "|---|---|" + "---|" * len(datas)]
    for op, structure, unit, comparison in rows:
        cells = []
        for data in datas:
            if unit in ("ms", "us"):
                ms = results.millis.get((op, data, structure))
                value = None if ms is None else ms * (1000 if unit == "us" else 1)
            else:
                value = results.median(op, data, structure)
            if unit == "bytes":
                floor = results.floor.get(data)
                ratio = value / floor if value is not None and floor else None
            elif comparison is not None:
                ratio = results.ratio(op, data, structure, baseline=comparison[1], base_op=comparison[0])
            else:
                ratio = None
            cells.append(cell(value, ratio))
        lines.append(f"| {op} | {structure} | " + " | ".join(cells) + " |")
    lines.append("")
    return lines


def op_tables(results):
    lines = []
    for op, unit, what in OPERATIONS:
        datas = [d for d in results.data_order if results.has(op, d)]
        if not datas:
            continue
        intro = f"{unit}, and (ratio to `std::set`)."
        if op == "heap":
            intro += " " + HEAP_METHOD
        lines += [f"## {op}: {what}", "", intro, ""]
        lines.append("| structure | kind | " + " | ".join(datas) + " |")
        lines.append("|---|---|" + "---|" * len(datas))
        for structure in STRUCTURES:
            if not any(results.has(op, d, structure) for d in datas):
                continue
            cells = [cell(results.median(op, d, structure), results.ratio(op, d, structure), structure != BASELINE)
                     for d in datas]
            lines.append(f"| {structure} | {results.kind.get(structure, '')} | " + " | ".join(cells) + " |")
        if op == "heap":
            lines.append("| key bytes (floor) | | " + " | ".join(fmt(results.floor.get(d)) for d in datas) + " |")
        lines.append("")
    return lines


SUMMARY_OPS = ["insert", "fromList-shuffled", "exists-hit", "exists-miss", "prefix", "remove", "heap"]


def summary_table(results):
    lines = [
        "Every structure on words / paths (ratio to `std::set`; `heap` compares heap bytes per key):",
        "",
        "| structure | kind | " + " | ".join(SUMMARY_OPS) + " |",
        "|---|---|" + "---|" * len(SUMMARY_OPS),
    ]
    for structure in STRUCTURES:
        if structure == "std::set-copy-per-version" or not results.has_structure(structure):
            continue
        cells = []
        for op in SUMMARY_OPS:
            ratios = [results.ratio(op, d, structure) for d in TARGET_DATA]
            cells.append("" if all(r is None for r in ratios) else " / ".join(fmt_ratio(r) for r in ratios))
        lines.append(f"| {structure} | {results.kind.get(structure, '')} | " + " | ".join(cells) + " |")
    lines.append("")
    return lines


README_BEGIN = "<!-- bench-table:begin -->"
README_END = "<!-- bench-table:end -->"


# The chart that the summary shows, by its path from the file that holds the summary.
CHART = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ratios.png")


def readme_section(results, path):
    chart = os.path.relpath(CHART, os.path.dirname(os.path.abspath(path))).replace(os.sep, "/")
    return (
        ["Last run: " + run_line(results), ""]
        + targets_table(results, heading=None)
        + summary_table(results)
        + [f"![Ratios to std::set]({chart})"]
    )


def update_readme(path, results):
    """Rewrites the lines between the markers of `path`, leaving the rest of the file as it is."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    begin = text.find(README_BEGIN)
    end = text.find(README_END)
    if begin < 0 or end < begin:
        raise ValueError(f"no '{README_BEGIN}' ... '{README_END}' section")
    start = begin + len(README_BEGIN)
    new = text[:start] + "\n" + "\n".join(readme_section(results, path)) + "\n" + text[end:]
    if new != text:
        tmp = path + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(new)
        os.replace(tmp, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("json", help="output of stringset-bench --benchmark_out_format=json")
    parser.add_argument("--out", help="also write the Markdown to this file")
    parser.add_argument("--readme", help="rewrite the benchmark section of this Markdown file (docs/benchmarks.md) "
                        "from the results")
    args = parser.parse_args()
    try:
        with open(args.json, encoding="utf-8") as f:
            results = Results(json.load(f))
    except (OSError, ValueError, KeyError, TypeError) as e:
        print(f"report.py: cannot read {args.json}: {e}", file=sys.stderr)
        return 2
    if not results.values:
        print(f"report.py: no benchmark results in {args.json}", file=sys.stderr)
        return 2
    lines = (header(results) + targets_table(results) + op_tables(results) + size_table(results)
             + rows_table(results, "## Container operations", CONTAINER_TEXT, CONTAINER_ROWS)
             + rows_table(results, "## Sets on disk", FILE_TEXT, FILE_ROWS)
             + algebra_table(results))
    if results.errors:
        lines += ["## Benchmarks that failed their own check", ""] + [f"- {e}" for e in results.errors] + [""]
    text = "\n".join(lines)
    print(text)
    try:
        if args.out:
            with open(args.out, "w", encoding="utf-8") as f:
                f.write(text)
        if args.readme:
            update_readme(args.readme, results)
    except (OSError, ValueError) as e:
        print(f"report.py: {e}", file=sys.stderr)
        return 2
    return 1 if results.errors else 0


if __name__ == "__main__":
    sys.exit(main())
