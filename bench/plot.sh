#!/usr/bin/env bash
# Draws bench/ratios.png from the last full run's build-bench/results.json (run `make bench` first).
#   bash bench/plot.sh [RESULTS.json [OUT.png]]
set -euo pipefail
cd "$(dirname "$0")/.."
json="${1:-build-bench/results.json}"
png="${2:-bench/ratios.png}"
if [ ! -f "$json" ]; then
  echo "bench/plot.sh: no $json; run 'make bench' first" >&2
  exit 1
fi
command -v gnuplot >/dev/null 2>&1 || bash bench/setup.sh --plot
python3 bench/plot.py "$json" "$png"
echo "bench/plot.sh: chart written to $png"
