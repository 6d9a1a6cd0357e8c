#!/usr/bin/env bash
# Installs what the benchmarks need from Debian, and only what is missing:
# Google Benchmark, the peers (Abseil, marisa, Judy), the English word list, and with --plot gnuplot
# for the chart (the terminal-only build: no desktop libraries).
set -euo pipefail

packages=(libbenchmark-dev wamerican-huge libabsl-dev libmarisa-dev libjudy-dev python3 cmake g++)
if [ "${1:-}" = "--plot" ] && ! command -v gnuplot >/dev/null 2>&1; then
  packages+=(gnuplot-nox)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "bench/setup.sh: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
# Refresh the package lists only when one of the packages is unknown to them.
for p in "${missing[@]}"; do
  if ! apt-cache show "$p" >/dev/null 2>&1; then
    "${sudo_cmd[@]}" apt-get update
    break
  fi
done
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
