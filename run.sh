#!/usr/bin/env bash
# Installs what is missing, builds the release binaries and runs the main job.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$root"

usage() {
  cat <<'EOF'
usage: ./run.sh [--scheme quanpin|shuangpin|wubi|japanese] [--verbose] [--] [KEYS...]
  Builds the server and its client, makes the data folder, starts the server on the pipes and
  types into it.
  KEYS            typed one after another (the words joined by spaces), the candidate window
                  asked for after each key as a client does, then the page it shows is printed;
                  without KEYS, lines of keys are read from standard input, the page printed
                  after each
  - =             turn the candidate page back and on in Chinese input (the default paging keys)
  {bs} {esc} {enter} {tab} {pgup} {pgdn}
                  those keys, anywhere in KEYS or a line
  {caps}          Caps Lock pressed: with it on a digit or Space commits the Chinese text, off
                  its IPA
  --scheme NAME   the input scheme (quanpin by default); japanese types romaji in the
                  Japanese input mode, where a candidate commits only with {caps} on (off, a
                  digit commits the IPA, which a Japanese candidate has not)
  --verbose       also shows the connections and every reply and push
  --              ends the options: what follows is typed even when it starts with "-"
  --help, -h      prints this and ends
What a key commits is printed as "commit text=...".
EOF
}

# The options come first, so that a mistyped one stops the script before anything is built.
scheme=quanpin
quiet=(--quiet)
keys=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --scheme)
      [[ $# -ge 2 ]] || { usage >&2; exit 2; }
      scheme="$2"
      shift 2 ;;
    --verbose) quiet=(); shift ;;
    --help | -h) usage; exit 0 ;;
    --) shift; keys+=("$@"); break ;;
    -*) echo "run.sh: unknown option '$1'" >&2; usage >&2; exit 2 ;;
    *) keys+=("$1"); shift ;;
  esac
done
# Japanese is an input mode beside Chinese, not a scheme of its own.
case "$scheme" in
  quanpin | shuangpin | wubi) setting=(input.schema "$scheme") ;;
  japanese) setting=(input.mode japanese) ;;
  *) echo "run.sh: unknown scheme '$scheme'" >&2; usage >&2; exit 2 ;;
esac

scripts/install-deps

export CCACHE_BASEDIR="$root"
build="$root/build"
mkdir -p "$build"
runtime=""
data_pid=""
server=""
# However the script ends: the data step that still runs is stopped with the programs it
# started, the server too, and the private runtime folder removed. A second Ctrl+C meanwhile
# must not cut that short.
clean_up() {
  trap '' INT TERM HUP
  if [[ -n "$data_pid" ]]; then
    kill -TERM -- "-$data_pid" 2>/dev/null || true
    wait "$data_pid" 2>/dev/null || true
  fi
  if [[ -n "$server" ]]; then
    kill -TERM "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  if [[ -n "$runtime" ]]; then rm -rf "$runtime"; fi
}
trap clean_up EXIT
# Until what the clean-up needs (the folder, a pid) is recorded, a signal is only noted; it ends
# the script once it is.
stopped_by=""
defer_signals() {
  trap 'stopped_by=130' INT
  trap 'stopped_by=143' TERM
  trap 'stopped_by=129' HUP
}
take_signals() {
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
  if [[ -n "$stopped_by" ]]; then exit "$stopped_by"; fi
}
defer_signals
# mktemp ignores the signals: it either never starts or hands back the folder it made.
runtime="$(trap '' INT TERM HUP; mktemp -d)"
chmod 700 "$runtime"

# The real data folder, built from Debian's data packages and our data/; only a step that
# builds says so. Neither it nor the build reads the other's output, so it is made while the
# build runs, in a process group of its own that the clean-up can stop whole; what it says is
# printed after the build's output.
data_log="$runtime/prepare-resources.log"
setsid -w python3 tools/prepare-resources.py --quiet --out "$build/data" >"$data_log" 2>&1 &
data_pid=$!
take_signals

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_TESTS=OFF
fi
# Only what the main job runs: the server (with its pinyin engine helper), the client and the
# settings tool. `cmake --build build` builds the rest (the probe, the benchmarks). An up-to-date
# tree says nothing: the check of the globbed folders and ninja's "no work to do" are dropped
# when nothing else came between them; a build shows its progress line by line, each line as
# the build writes it (bash's read takes a pipe a byte at a time, where Debian's awk waits for a
# block). CMAKE_BUILD_PARALLEL_LEVEL sets fewer jobs on a shared machine.
build_progress() {
  local line held=""
  while IFS= read -r line || [[ -n "$line" ]]; do
    if [[ "$line" == *"Re-checking globbed directories"* ]]; then
      held="$line"
      continue
    fi
    if [[ "$line" == "ninja: no work to do." ]]; then
      held=""
      continue
    fi
    if [[ -n "$held" ]]; then printf '%s\n' "$held"; fi
    held=""
    printf '%s\n' "$line"
  done
  if [[ -n "$held" ]]; then printf '%s\n' "$held"; fi
}
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
  --target CorvaneServer corvane-client corvane-config 2>&1 | build_progress

data_status=0
wait "$data_pid" || data_status=$?
data_pid=""
cat "$data_log"
if [[ $data_status -ne 0 ]]; then
  echo "run.sh: the data folder could not be made (tools/prepare-resources.py ended with status $data_status)" >&2
  exit "$data_status"
fi
export TARNWICK_IME_DATA_DIR="${TARNWICK_IME_DATA_DIR:-$build/data}"

# The server serves the pipes (no windows here) from the private runtime folder with settings of
# its own, so it meets no other server and changes no settings. Only the pages and what the keys
# commit are printed; --verbose also shows the connections and every reply and push.
export XDG_RUNTIME_DIR="$runtime"
export TARNWICK_IME_CONFIG_DIR="$runtime/config"
"$build/bin/corvane-config" set "${setting[@]}" >/dev/null
defer_signals
"$build/bin/CorvaneServer" --pipe-probe >"$runtime/server.out" 2>&1 &
server=$!
take_signals

# The client waits for the server's pipes as long as the server runs (the data it loads can take a
# while on a busy machine), and what the server said comes after the client's failure.
client=("$build/bin/corvane-client" --wait-server=120000 --server-pid="$server" "${quiet[@]}"
  pipes main hello until-reply:12 activate:1)
if [[ ${#keys[@]} -gt 0 ]]; then
  # ./run.sh nihao: types the keys and prints the page the candidate window shows.
  "${client[@]}" "type:${keys[*]}" page || { cat "$runtime/server.out" >&2; exit 1; }
else
  "${client[@]}" interactive || { cat "$runtime/server.out" >&2; exit 1; }
fi
