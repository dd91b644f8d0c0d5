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
# Only what the main job runs: the server (with its pinyin engine helper), the client and the
# settings tool. `cmake --build build` builds the rest (the probe, the benchmarks). An up-to-date
# tree says nothing: the check of the globbed folders and ninja's "no work to do" are dropped
# when nothing else came between them; a build shows its progress line by line.
cmake --build "$build" -j "$(nproc)" --target CorvaneServer corvane-client corvane-config 2>&1 | awk '
  /Re-checking globbed directories/ { held = $0; next }
  /^ninja: no work to do\.$/ { held = ""; next }
  { if (held != "") print held; held = ""; print; fflush() }
  END { if (held != "") print held }'

# The real data folder, built from Debian's data packages and our data/; only a step that
# builds says so.
python3 tools/prepare-resources.py --quiet --out "$build/data"
export TARNWICK_IME_DATA_DIR="${TARNWICK_IME_DATA_DIR:-$build/data}"

# ./run.sh [--scheme quanpin|shuangpin|wubi] [--verbose] [KEYS...]: the server serves the pipes
# (no windows here) from a private runtime folder with settings of its own, so it meets no other
# server and changes no settings; it is stopped, and the folder removed, however this script ends.
# Only the pages are printed; --verbose also shows the connections and every reply.
scheme=quanpin
quiet=(--quiet)
while [[ $# -gt 0 ]]; do
  case "$1" in
    --scheme) scheme="${2:?--scheme takes quanpin, shuangpin or wubi}"; shift 2 ;;
    --verbose) quiet=(); shift ;;
    *) break ;;
  esac
done
runtime="$(mktemp -d)"
chmod 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime"
export TARNWICK_IME_CONFIG_DIR="$runtime/config"
server=""
stop_server() {
  if [[ -n "$server" ]]; then
    kill -TERM "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$runtime"
}
trap stop_server EXIT
"$build/bin/corvane-config" set input.schema "$scheme" >/dev/null
"$build/bin/CorvaneServer" --pipe-probe >"$runtime/server.out" 2>&1 &
server=$!

client=("$build/bin/corvane-client" --wait-server=10000 --quiet-pushes "${quiet[@]}" pipes main hello until-reply:12 activate:1)
if [[ $# -gt 0 ]]; then
  # ./run.sh nihao: types the keys and prints the page the candidate window would show.
  "${client[@]}" "type:$*" packet:2 page || { cat "$runtime/server.out" >&2; exit 1; }
else
  "${client[@]}" interactive || { cat "$runtime/server.out" >&2; exit 1; }
fi
