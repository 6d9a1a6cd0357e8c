#!/usr/bin/env python3
"""Draws the ratios to std::set of a stringset-bench run as a bar chart (PNG, through gnuplot).

    python3 bench/plot.py RESULTS.json OUT.png

One panel per main data set, one cluster of bars per operation, one bar per structure, drawn from 1
(std::set itself) up or down to the structure's ratio on a log scale; black dashes mark StringSet's
targets. Standard library only.
"""

import json
import math
import subprocess
import sys

from report import BASELINE, OPERATIONS, STRUCTURES, Results, targets_for

PANELS = ["words", "paths", "binary-1e5", "chain-2000"]
COLORS = {
    "StringSet": "#c0392b",
    "StringSet-move": "#e67e22",
    "std::set": "#7f8c8d",
    "std::set-copy-per-version": "#34495e",
    "std::unordered_set": "#2980b9",
    "absl::btree_set": "#27ae60",
    "absl::flat_hash_set": "#16a085",
    "marisa::Trie": "#8e44ad",
    "JudySL": "#d4ac0d",
}
LABELS = {
    "insert": "insert",
    "fromList-shuffled": "fromList\nshuffled",
    "fromList-sorted": "fromList\nsorted",
    "exists-hit": "exists\nhit",
    "exists-miss": "exists\nmiss",
    "exists-hit-inserted": "exists hit\ninserted",
    "exists-miss-inserted": "exists miss\ninserted",
    "prefix": "prefix\nper key",
    "remove": "remove",
    "heap": "heap\nbytes",
}


def quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def script(results, out):
    ops = [op for op, _, _ in OPERATIONS]
    structures = [s for s in STRUCTURES if s != BASELINE and results.has_structure(s)]
    slot = 0.84 / max(1, len(structures))
    panels = [p for p in PANELS if any(results.has(op, p) for op in ops)]
    ratios = [r for r in (results.ratio(op, p, s) for op in ops for p in panels for s in structures) if r]
    low = min(ratios + [0.5])
    high = max(ratios + [2.0])
    ylow = 10 ** math.floor(math.log10(low * 0.8))
    yhigh = 10 ** math.ceil(math.log10(high * 1.25))

    lines = [
        f"set terminal pngcairo noenhanced size 1800,{520 * len(panels) + 60} font 'Sans,11'",
        f"set output {quote(out)}",
        "set logscale y",
        f"set yrange [{ylow}:{yhigh}]",
        f"set xrange [-0.6:{len(ops) - 0.4}]",
        "set grid ytics",
        "set ylabel 'ratio to std::set (log scale)'",
        "set xtics (" + ", ".join(f"{quote(LABELS[op])} {i}" for i, op in enumerate(ops)) + ") scale 0",
        "set key outside right top vertical",
        "set style fill solid 0.85 noborder",
        f"set multiplot layout {len(panels)},1 margins 0.05,0.85,0.04,0.95 spacing 0.06 title "
        + quote("Each structure's median time (heap: bytes) divided by std::set's, same run; below 1 is better; "
                "black dashes: StringSet's targets")
        + " font 'Sans,14'",
    ]
    for index, data in enumerate(panels):
        blocks = []
        plots = []
        for j, structure in enumerate(structures):
            rows = []
            for i, op in enumerate(ops):
                r = results.ratio(op, data, structure)
                if r:
                    x = i - 0.42 + slot * (j + 0.5)
                    rows.append(f"{x:.4f} {r:.6g} {x - slot * 0.45:.4f} {x + slot * 0.45:.4f}")
            name = f"$s{index}_{j}"
            blocks.append(f"{name} << EOD\n" + ("\n".join(rows) if rows else "0 1 0 0") + "\nEOD")
            title = quote(structure) if index == 0 else "notitle"
            if index != 0:
                plots.append(f"{name} using 1:2:3:4:(1):2 with boxxyerror lc rgb '{COLORS[structure]}' notitle")
            else:
                plots.append(f"{name} using 1:2:3:4:(1):2 with boxxyerror lc rgb '{COLORS[structure]}' title {title}")
        targets = []
        for j, structure in enumerate(structures):
            for i, op in enumerate(ops):
                for t in targets_for(op, structure, data):
                    x = i - 0.42 + slot * (j + 0.5)
                    targets.append(f"{x - slot * 0.7:.4f} {t} {slot * 1.4:.4f}")
        if targets:
            blocks.append(f"$t{index} << EOD\n" + "\n".join(targets) + "\nEOD")
            plots.append(f"$t{index} using 1:2:3:(0) with vectors nohead lw 3 lc rgb 'black' "
                         + ("title 'target'" if index == 0 else "notitle"))
        plots.append("1 with lines lw 1.5 dt 2 lc rgb '#555555' " + ("title 'std::set'" if index == 0 else "notitle"))
        lines += blocks
        lines.append(f"set title {quote(data)} font 'Sans,13'")
        lines.append("plot " + ", \\\n     ".join(plots))
    lines.append("unset multiplot")
    return "\n".join(lines) + "\n"


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[1], encoding="utf-8") as f:
        results = Results(json.load(f))
    if not results.values:
        print(f"plot.py: no benchmark results in {sys.argv[1]}", file=sys.stderr)
        return 1
    text = script(results, sys.argv[2])
    done = subprocess.run(["gnuplot"], input=text, text=True, check=False)
    return done.returncode


if __name__ == "__main__":
    sys.exit(main())
