#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test. Exits non-zero on any failure.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$root"
scripts/install-deps

export CCACHE_BASEDIR="$root"
build="$root/build/asan"
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"  # a shared machine sets fewer
# Clang compiles the sanitizer build in a sixth of GCC's processor time (the release build, timed
# by the benchmarks, stays with GCC). A build folder made with another compiler starts afresh.
if [[ ! -f "$build/build.ninja" ]] || ! grep -qs '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$build/CMakeCache.txt"; then
  # The benchmarks are timed in release builds and nothing here runs them; under the sanitizers
  # they were a dozen compiles and links that no test needs.
  CC=clang CXX=clang++ cmake --fresh -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCORVANE_SANITIZE=ON -DCORVANE_BUILD_BENCH=OFF
fi
# The real data folder, so that the checks on real data run too. Neither it nor the build reads
# the other's output, so it is made while the build runs.
mkdir -p "$root/build"
data_log="$root/build/prepare-resources.log"
python3 tools/prepare-resources.py --out "$root/build/data" > "$data_log" 2>&1 &
data_pid=$!
trap 'kill "$data_pid" 2>/dev/null || true' EXIT
# Ninja's own job count (a core or two above the processors) keeps them busy while some steps
# wait on the disk; CMAKE_BUILD_PARALLEL_LEVEL overrides it.
cmake --build "$build"
# Two different definitions under one name are reported only by a link that sees every object at
# once: GCC's link-time optimisation, in a build that optimises nothing. The server links nearly
# every library; each further program's link would generate all of their code again (minutes).
odr="$root/build/odr"
if [[ ! -f "$odr/build.ninja" ]]; then
  CC=gcc CXX=g++ cmake -S "$root" -B "$odr" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_ODR_CHECK=ON \
    -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCH=OFF
fi
cmake --build "$odr" --target CorvaneServer
data_status=0
wait "$data_pid" || data_status=$?
cat "$data_log"
[[ $data_status -eq 0 ]] || { echo "test.sh: the data folder could not be made" >&2; exit "$data_status"; }

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$build"
# Many tests wait on a child process, a socket or a timer, so twice as many run as there are
# processors. A test that hangs fails with its name after 3 minutes instead of holding the run.
ctest --output-on-failure -j "$((jobs * 2))" --timeout 180
