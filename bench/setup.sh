#!/usr/bin/env bash
# Installs what the benchmarks need from Debian, and only what is missing:
# Google Benchmark, the peers (Abseil, marisa, Judy), the English word list, with --plot gnuplot
# for the chart (the terminal-only build: no desktop libraries), and with --python what
# bench/python_bench.py needs: the module's build dependencies and its Python peers (marisa's
# bindings, datrie, pygtrie).
set -euo pipefail

packages=(libbenchmark-dev wamerican-huge libabsl-dev libmarisa-dev libjudy-dev python3 cmake g++)
for arg in "$@"; do
  case $arg in
    --plot) command -v gnuplot >/dev/null 2>&1 || packages+=(gnuplot-nox) ;;
    --python) packages+=(pybind11-dev python3-dev python3-marisa python3-datrie python3-pygtrie) ;;
  esac
done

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
