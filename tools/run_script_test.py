#!/usr/bin/env python3
"""./run.sh in a copy of the tree whose install, build, data step and programs are stand-ins:
its options are read before anything is built, the data folder is made while the build runs and
said after it, and a data step still running is stopped with the programs it started when the
script ends early."""

import os
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

RUN_SH = Path(__file__).resolve().parent.parent / "run.sh"
# Far above what any step here takes: a loaded machine only makes a test slower.
LIMIT = 90

# The stand-ins wait for each other through files in $MARKS; each waits LIMIT seconds at most.
WAIT_FOR = """wait_for() { for _ in $(seq 1 $((LIMIT * 20))); do [[ -e "$MARKS/$1" ]] && return 0; sleep 0.05; done; return 1; }
"""

INSTALL_DEPS = """#!/usr/bin/env bash
touch "$MARKS/installed"
"""

CMAKE = """#!/usr/bin/env bash
set -u
""" + WAIT_FOR + """
if [[ "$1" != --build ]]; then
  mkdir -p "$4" && touch "$4/build.ninja"
  exit 0
fi
case "$BUILD" in
  ok) echo "[1/1] Linking CXX executable bin/CorvaneServer" ;;
  after-data)
    # Ends only once the data step has said its line and ended.
    wait_for data-done || { echo "the data step never ran"; exit 1; }
    echo "[1/1] Linking CXX executable bin/CorvaneServer" ;;
  fails)
    wait_for data-started || { echo "the data step never ran"; exit 1; }
    echo "FAILED: bin/CorvaneServer"
    exit 1 ;;
  runs)
    # Ends at Ctrl+C as a real build does. Bash alone may not: a SIGINT that comes while it starts
    # a child can be left to the child, which misses it. Here one process takes SIGINT's default
    # action from before the mark on.
    exec python3 -c 'import os, signal, time
signal.signal(signal.SIGINT, signal.SIG_DFL)
open(os.environ["MARKS"] + "/building", "w").close()
time.sleep(int(os.environ["LIMIT"]))
raise SystemExit(1)' ;;
esac
"""

PREPARE = """#!/usr/bin/env bash
set -u
""" + WAIT_FOR + """
case "$DATA" in
  ok) echo "prepare-resources: [1] orvel.db: built in 1.0 s" ;;
  fails) echo "prepare-resources: [1] orvel.db: sqlite3 failed"; exit 3 ;;
  runs)
    # A program of its own, as the data step starts them.
    sleep $LIMIT &
    echo $! >"$MARKS/data-child"
    echo $$ >"$MARKS/data-pid"
    touch "$MARKS/data-started"
    wait ;;
esac
touch "$MARKS/data-done"
"""

CONFIG = """#!/usr/bin/env bash
echo "$*" >>"$MARKS/config"
"""

SERVER = """#!/usr/bin/env bash
echo $$ >"$MARKS/server-pid"
exec sleep $LIMIT
"""

CLIENT = """#!/usr/bin/env bash
printf 'client:'; printf ' %s' "$@"; echo
"""


def write_program(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    path.chmod(path.stat().st_mode | stat.S_IXUSR)


def alive(pid):
    """Running, not merely a zombie that no one has reaped yet."""
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, IndexError):
        return False
    return state != "Z"


def poll_until(ready):
    deadline = time.monotonic() + LIMIT
    while time.monotonic() < deadline:
        if ready():
            return True
        time.sleep(0.05)
    return ready()


class RunScript(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.root = Path(self._tmp.name) / "tree"
        self.marks = Path(self._tmp.name) / "marks"
        self.marks.mkdir()
        self.root.mkdir()
        shutil.copy(RUN_SH, self.root / "run.sh")
        write_program(self.root / "scripts" / "install-deps", INSTALL_DEPS)
        # Run by python3 as the script runs it: a shell script in Python's clothes would not be.
        write_program(self.root / "tools" / "prepare-resources.py",
                      "import os, sys\nos.execvp('bash', ['bash', '-c', " + repr(PREPARE) + "])\n")
        write_program(self.root / "fake-bin" / "cmake", CMAKE)
        bin_dir = self.root / "build" / "bin"
        write_program(bin_dir / "corvane-config", CONFIG)
        write_program(bin_dir / "CorvaneServer", SERVER)
        write_program(bin_dir / "corvane-client", CLIENT)

    def tearDown(self):
        for name in ("data-pid", "data-child", "server-pid"):
            mark = self.marks / name
            if mark.exists():
                try:
                    os.kill(int(mark.read_text()), signal.SIGKILL)
                except (ProcessLookupError, ValueError):
                    pass
        self._tmp.cleanup()

    def environment(self, build, data):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("TARNWICK_", "CMAKE_"))}
        env.update(PATH=f"{self.root / 'fake-bin'}:{env['PATH']}", MARKS=str(self.marks), LIMIT=str(LIMIT),
                   BUILD=build, DATA=data)
        return env

    def run_script(self, *args, build="ok", data="ok"):
        return subprocess.run(["bash", str(self.root / "run.sh"), *args], env=self.environment(build, data),
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=3 * LIMIT)

    def start_script(self, *args, build, data):
        # Ctrl+C reaches a script started from a terminal; one started in the background of a
        # shell inherits SIGINT ignored, which it cannot undo.
        return subprocess.Popen(["bash", str(self.root / "run.sh"), *args], env=self.environment(build, data),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True, start_new_session=True,
                                preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))

    def marked(self, name):
        return (self.marks / name).exists()

    def pid(self, name):
        return int((self.marks / name).read_text())

    def test_options_are_read_before_anything_is_installed_or_built(self):
        cases = [
            # (arguments, status, what it prints there)
            (["--help"], 0, "stdout"),
            (["-h"], 0, "stdout"),
            (["--schem", "wubi"], 2, "stderr"),
            (["nihao", "--verbos"], 2, "stderr"),
            (["--scheme"], 2, "stderr"),
            (["--scheme", "pinyin", "nihao"], 2, "stderr"),
            (["-"], 2, "stderr"),
        ]
        for args, status, where in cases:
            with self.subTest(args=args):
                ran = self.run_script(*args)
                self.assertEqual(ran.returncode, status, ran.stdout + ran.stderr)
                said = ran.stdout if where == "stdout" else ran.stderr
                self.assertIn("usage: ./run.sh", said)
                for option in ("--scheme", "--verbose", "--help", "{caps}", "{enter}"):
                    self.assertIn(option, said)
                if status != 0:
                    self.assertEqual(ran.stdout, "")
                self.assertFalse(self.marked("installed"), "installed before the options were read")

    def test_keys_and_options_reach_the_client(self):
        cases = [
            # (arguments, the setting made, the client's quiet options and its typing step)
            (["nihao"], "input.schema quanpin", " --quiet-pushes --quiet ", " type:nihao packet:2 page"),
            (["--verbose", "ni", "hao"], "input.schema quanpin", " --quiet-pushes pipes ",
             " type:ni hao packet:2 page"),
            (["ni", "--scheme", "wubi"], "input.schema wubi", " --quiet ", " type:ni packet:2 page"),
            (["--scheme", "japanese", "kana"], "input.mode japanese", " --quiet ",
             " type:kana packet:2 page"),
            (["--", "-x", "--verbose"], "input.schema quanpin", " --quiet ", " type:-x --verbose packet:2 page"),
            ([], "input.schema quanpin", " --quiet ", " activate:1 interactive"),
        ]
        for args, setting, options, steps in cases:
            with self.subTest(args=args):
                (self.marks / "config").unlink(missing_ok=True)
                ran = self.run_script(*args)
                self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)
                client = [line for line in ran.stdout.splitlines() if line.startswith("client:")]
                self.assertEqual(len(client), 1, ran.stdout)
                self.assertIn(options, client[0])
                self.assertTrue(client[0].endswith(steps), client[0])
                self.assertEqual((self.marks / "config").read_text(), f"set {setting}\n")

    def test_the_data_folder_is_made_while_the_build_runs_and_said_after_it(self):
        # The build ends only after the data step has ended: one after the other, nothing ends.
        ran = self.run_script("nihao", build="after-data")
        self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)
        lines = ran.stdout.splitlines()
        self.assertEqual(lines[:2], ["[1/1] Linking CXX executable bin/CorvaneServer",
                                     "prepare-resources: [1] orvel.db: built in 1.0 s"], ran.stdout)

    def test_a_data_step_that_fails_is_said_after_the_build_and_nothing_runs(self):
        ran = self.run_script("nihao", data="fails")
        self.assertEqual(ran.returncode, 3, ran.stdout + ran.stderr)
        self.assertEqual(ran.stdout.splitlines(), ["[1/1] Linking CXX executable bin/CorvaneServer",
                                                   "prepare-resources: [1] orvel.db: sqlite3 failed"])
        self.assertIn("run.sh: the data folder could not be made", ran.stderr)
        self.assertFalse(self.marked("server-pid"), "the server started without its data")

    def test_a_failed_build_stops_the_data_step_and_what_it_started(self):
        ran = self.run_script("nihao", build="fails", data="runs")
        self.assertEqual(ran.returncode, 1, ran.stdout + ran.stderr)
        self.assertIn("FAILED: bin/CorvaneServer", ran.stdout)
        for name in ("data-pid", "data-child"):
            pid = self.pid(name)
            self.assertTrue(poll_until(lambda: not alive(pid)), f"{name} {pid} still runs")
        self.assertFalse(self.marked("server-pid"))

    def test_an_interrupted_build_stops_the_data_step_and_what_it_started(self):
        script = self.start_script("nihao", build="runs", data="runs")
        try:
            self.assertTrue(poll_until(lambda: self.marked("building") and self.marked("data-started")),
                            "the build and the data step never ran together")
            # As Ctrl+C in a terminal: the whole foreground group.
            os.killpg(script.pid, signal.SIGINT)
            out, err = script.communicate(timeout=LIMIT)
        finally:
            if script.poll() is None:
                os.killpg(script.pid, signal.SIGKILL)
                script.communicate()
        self.assertNotEqual(script.returncode, 0, out + err)
        for name in ("data-pid", "data-child"):
            pid = self.pid(name)
            self.assertTrue(poll_until(lambda: not alive(pid)), f"{name} {pid} still runs")


if __name__ == "__main__":
    unittest.main()
