#!/usr/bin/env bash
# Installs what is missing, builds the release binaries and runs the main job.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$root"
scripts/install-deps

export CCACHE_BASEDIR="$root"
build="$root/build"
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_TESTS=OFF
fi
cmake --build "$build" -j "$(nproc)"

# The real data folder, built from Debian's data packages and our data/.
python3 tools/prepare-resources.py --out "$build/data"
export TARNWICK_IME_DATA_DIR="${TARNWICK_IME_DATA_DIR:-$build/data}"

"$build/bin/corvane-config" paths
