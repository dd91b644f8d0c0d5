#!/usr/bin/env python3
"""./run.sh in a copy of the tree whose install, build, data step and programs are stand-ins:
its options are read before anything is built, the build's lines show as it writes them, the data
folder is made while the build runs and said after it, and a data step still running is stopped
with the programs it started when the script ends early, whatever signal comes when. And ./run.sh
over the real client and server (the test build's, on the prepared data folder): what a person
typing sees."""

import contextlib
import os
import re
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
echo $PPID >"$MARKS/script-pid"
touch "$MARKS/installed"
"""

# The system's mktemp; with MKTEMP=signalled, the script gets SIGTERM while its folder is made.
MKTEMP = """#!/usr/bin/env bash
if [[ "${MKTEMP:-}" == signalled ]]; then
  kill -TERM "$(cat "$MARKS/script-pid")"
  folder="$(/usr/bin/mktemp "$@")"
  echo "$folder" >"$MARKS/runtime"
  echo "$folder"
  exit
fi
exec /usr/bin/mktemp "$@"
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
  progress)
    # The second line comes only once the first has been seen.
    echo "[1/2] Building CXX object server/server.cpp.o"
    wait_for first-line-seen || { echo "the first line never came through"; exit 1; }
    echo "[2/2] Linking CXX executable bin/CorvaneServer" ;;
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
""" + WAIT_FOR + """
echo $$ >"$MARKS/server-pid"
echo "$XDG_RUNTIME_DIR" >"$MARKS/runtime"
if [[ "${SERVER:-}" == slow-to-stop ]]; then
  # Stops once told to go on after its TERM.
  trap 'touch "$MARKS/server-stopping"; wait_for stop; exit 0' TERM
  touch "$MARKS/server-ready"
  sleep $LIMIT &
  wait
  exit 1
fi
exec sleep $LIMIT
"""

CLIENT = """#!/usr/bin/env bash
""" + WAIT_FOR + """
# Ends once a server that stops slowly is ready for its TERM.
if [[ "${SERVER:-}" == slow-to-stop ]]; then wait_for server-ready; fi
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
        write_program(self.root / "fake-bin" / "mktemp", MKTEMP)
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

    def environment(self, build, data, **more):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("TARNWICK_", "CMAKE_"))}
        env.update(PATH=f"{self.root / 'fake-bin'}:{env['PATH']}", MARKS=str(self.marks), LIMIT=str(LIMIT),
                   BUILD=build, DATA=data, **more)
        return env

    def run_script(self, *args, build="ok", data="ok", **more):
        return subprocess.run(["bash", str(self.root / "run.sh"), *args], env=self.environment(build, data, **more),
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=3 * LIMIT)

    @contextlib.contextmanager
    def started_script(self, *args, build, data, **more):
        # Ctrl+C reaches a script started from a terminal; one started in the background of a
        # shell inherits SIGINT ignored, which it cannot undo. A script a failed check leaves
        # running is ended with all it started.
        script = subprocess.Popen(["bash", str(self.root / "run.sh"), *args],
                                  env=self.environment(build, data, **more), stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True,
                                  preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        try:
            yield script
        finally:
            if script.poll() is None:
                os.killpg(script.pid, signal.SIGKILL)
                script.communicate()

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
            # (arguments, the setting made, whether the client prints everything, pushes too, and
            # its typing step)
            (["nihao"], "input.schema quanpin", False, " type:nihao page"),
            (["--verbose", "ni", "hao"], "input.schema quanpin", True, " type:ni hao page"),
            (["ni", "--scheme", "wubi"], "input.schema wubi", False, " type:ni page"),
            (["--scheme", "japanese", "kana"], "input.mode japanese", False, " type:kana page"),
            (["--", "-x", "--verbose"], "input.schema quanpin", False, " type:-x --verbose page"),
            ([], "input.schema quanpin", False, " activate:1 interactive"),
        ]
        for args, setting, verbose, steps in cases:
            with self.subTest(args=args):
                (self.marks / "config").unlink(missing_ok=True)
                ran = self.run_script(*args)
                self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)
                client = [line for line in ran.stdout.splitlines() if line.startswith("client:")]
                self.assertEqual(len(client), 1, ran.stdout)
                words = client[0].split(" pipes ")[0].split()
                if verbose:
                    self.assertEqual([word for word in words if word.startswith("--quiet")], [], client[0])
                else:
                    self.assertIn("--quiet", words)
                self.assertTrue(client[0].endswith(steps), client[0])
                self.assertEqual((self.marks / "config").read_text(), f"set {setting}\n")

    def test_the_builds_lines_show_as_it_writes_them(self):
        with self.started_script("nihao", build="progress", data="ok") as script:
            self.assertEqual(script.stdout.readline(), "[1/2] Building CXX object server/server.cpp.o\n")
            (self.marks / "first-line-seen").touch()
            out, err = script.communicate(timeout=LIMIT)
        self.assertEqual(script.returncode, 0, out + err)
        self.assertEqual(out.splitlines()[0], "[2/2] Linking CXX executable bin/CorvaneServer", out)

    def test_a_signal_while_the_private_folder_is_made_leaves_no_folder(self):
        ran = self.run_script("nihao", MKTEMP="signalled")
        self.assertEqual(ran.returncode, 143, ran.stdout + ran.stderr)
        runtime = Path((self.marks / "runtime").read_text().strip())
        self.assertTrue(runtime.is_absolute(), runtime)
        self.assertFalse(runtime.exists(), "the private folder was left behind")

    def test_a_second_ctrl_c_during_the_clean_up_cuts_nothing_short(self):
        with self.started_script("nihao", build="ok", data="ok", SERVER="slow-to-stop") as script:
            # The client has ended, so the script is cleaning up: the server has its TERM.
            self.assertTrue(poll_until(lambda: self.marked("server-stopping")), "the server never got its TERM")
            os.killpg(script.pid, signal.SIGINT)
            (self.marks / "stop").touch()
            out, err = script.communicate(timeout=LIMIT)
        runtime = Path((self.marks / "runtime").read_text().strip())
        self.assertFalse(runtime.exists(), "the private folder was left behind\n" + out + err)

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
        with self.started_script("nihao", build="runs", data="runs") as script:
            self.assertTrue(poll_until(lambda: self.marked("building") and self.marked("data-started")),
                            "the build and the data step never ran together")
            # As Ctrl+C in a terminal: the whole foreground group.
            os.killpg(script.pid, signal.SIGINT)
            out, err = script.communicate(timeout=LIMIT)
        self.assertNotEqual(script.returncode, 0, out + err)
        for name in ("data-pid", "data-child"):
            pid = self.pid(name)
            self.assertTrue(poll_until(lambda: not alive(pid)), f"{name} {pid} still runs")


# The test build's programs, as CMake names them, and the prepared data folder.
PROGRAMS = {name: os.environ.get(variable, "") for name, variable in
            (("CorvaneServer", "CORVANE_SERVER"), ("corvane-client", "CORVANE_CLIENT"),
             ("corvane-config", "CORVANE_CONFIG"))}
PREPARED = Path(os.environ.get("CORVANE_PREPARED_DATA", RUN_SH.parent / "build" / "data"))


@unittest.skipUnless(all(PROGRAMS.values()) and (PREPARED / "orvel.db").is_file(),
                     "needs the test build's programs and the prepared data folder")
class RealProgramsTest(unittest.TestCase):
    """./run.sh with nothing to install or build, over the real server and client on a copy of the
    prepared data folder (the server writes into its folder)."""

    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory()
        top = Path(cls._tmp.name)
        cls.root = top / "tree"
        cls.root.mkdir()
        shutil.copy(RUN_SH, cls.root / "run.sh")
        write_program(cls.root / "scripts" / "install-deps", "#!/usr/bin/env bash\n")
        write_program(cls.root / "tools" / "prepare-resources.py", "")
        # Nothing to configure or build: the programs are there.
        write_program(cls.root / "fake-bin" / "cmake", "#!/usr/bin/env bash\n[[ $1 == --build ]] || mkdir -p \"$4\"\n")
        (cls.root / "build").mkdir()
        (cls.root / "build" / "build.ninja").touch()
        (cls.root / "build" / "bin").mkdir()
        for name, program in PROGRAMS.items():
            (cls.root / "build" / "bin" / name).symlink_to(program)
        cls.data = top / "data"
        shutil.copytree(PREPARED, cls.data, symlinks=True)
        cls.home = top / "home"
        cls.home.mkdir()

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def run_script(self, *args, data=None, stdin=""):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("TARNWICK_", "CMAKE_", "XDG_", "CORVANE_REGISTRY_"))}
        env.update(PATH=f"{self.root / 'fake-bin'}:{env['PATH']}", HOME=str(self.home),
                   TARNWICK_IME_DATA_DIR=str(data or self.data),
                   CORVANE_REGISTRY_HKCU=str(self.home / "hkcu.toml"), CORVANE_REGISTRY_HKLM=str(self.home / "hklm.toml"))
        env.pop("DISPLAY", None)
        ran = subprocess.run(["bash", str(self.root / "run.sh"), *args], env=env, input=stdin,
                             capture_output=True, text=True, timeout=3 * LIMIT)
        self.assertNotIn("Sanitizer", ran.stderr)
        return ran

    def said(self, ran):
        """The commits and the page, as a person reads them (the prompt taken off)."""
        lines = [line.removeprefix("> ") for line in ran.stdout.splitlines()]
        return [line for line in lines if re.match(r"commit text=|page empty$|[0-9]+\. ", line)]

    def test_a_digit_after_the_letters_commits(self):
        ran = self.run_script("{caps}nihao1")
        self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)
        self.assertEqual(self.said(ran), ["commit text=你好", "page empty"], ran.stdout)

    def test_lines_typed_after_a_page_select_from_it(self):
        # A digit commits the IPA of the page's candidate; Space the highlighted one's.
        ran = self.run_script(stdin="nihao\n1\nni hao\n")
        self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)
        said = self.said(ran)
        self.assertRegex(said[0], "^1\\. 你好  ", ran.stdout)
        ipa = said[0].split("  ")[-1]
        after = said[said.index(f"commit text={ipa}") + 1:]
        self.assertEqual(after[0], "page empty", ran.stdout)
        self.assertTrue(after[1].startswith("commit text=") and after[2].startswith("1. 好"), ran.stdout)

    def test_verbose_shows_the_replies_and_pushes(self):
        # A letter for a client with a candidate window gets no reply: the push answers it.
        ran = self.run_script("--verbose", "nihao")
        self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)
        for kind in ("reply", "push"):
            self.assertTrue(any(line.startswith(f"{kind} kind=") for line in ran.stdout.splitlines()),
                            f"no {kind} shown\n" + ran.stdout)
        self.assertIn("1. 你好  ", ran.stdout)

    def test_verbose_also_prints_what_a_key_commits(self):
        ran = self.run_script("--verbose", "{caps}nihao1")
        self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)
        self.assertIn("commit text=你好", ran.stdout.splitlines(), ran.stdout)

    def test_paging_keys_turn_the_page_shown(self):
        # The first row of each line's page: "-" keeps the first page, "=" turns on, "-" back.
        ran = self.run_script(stdin="shi\n-\n=\n=\n-\n")
        self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)
        first_rows = [line for line in self.said(ran) if line.startswith("1. ")]
        self.assertEqual(len(first_rows), 5, ran.stdout)
        one, kept, two, three, back = first_rows
        self.assertEqual((kept, back), (one, two), ran.stdout)
        self.assertEqual(len({one, two, three}), 3, ran.stdout)
        # Typed at once, the keys show the same pages.
        for keys, page in (("shi=", two), ("shi==-=", three)):
            typed = self.run_script(keys)
            self.assertEqual(typed.returncode, 0, typed.stdout + typed.stderr)
            self.assertEqual([line for line in self.said(typed) if line.startswith("1. ")], [page], typed.stdout)

    def test_a_japanese_candidate_shows_no_ipa_and_commits_only_with_caps_lock(self):
        ran = self.run_script("--scheme", "japanese", "kana")
        self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)
        rows = [line for line in self.said(ran) if re.match(r"[0-9]+\. ", line)]
        self.assertTrue(rows, ran.stdout)
        self.assertEqual([row for row in rows if "  " in row], [], "a row with an IPA\n" + ran.stdout)
        # A digit with Caps Lock off commits nothing, and the page stays.
        ran = self.run_script("--scheme", "japanese", "nihongo1")
        self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)
        said = self.said(ran)
        self.assertEqual([line for line in said if line.startswith("commit text=")], [], ran.stdout)
        self.assertTrue(said and said[0].startswith("1. "), ran.stdout)
        first = said[0].removeprefix("1. ")
        ran = self.run_script("--scheme", "japanese", "{caps}nihongo1")
        self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)
        self.assertEqual(self.said(ran), [f"commit text={first}", "page empty"], ran.stdout)

    def test_a_wubi_code_that_commits_shows_no_page(self):
        ran = self.run_script("--scheme", "wubi", "ggll")
        self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)
        self.assertEqual(self.said(ran), ["commit text=一", "page empty"], ran.stdout)

    def test_a_missing_data_folder_is_named_once_the_server_has_ended(self):
        missing = Path(self._tmp.name) / "missing"
        ran = self.run_script("nihao", data=missing)
        self.assertEqual(ran.returncode, 1, ran.stdout + ran.stderr)
        self.assertIn("cannot connect reply-pipe: the server has ended", ran.stdout)
        self.assertIn(f"CorvaneServer: 请先运行 prepare-resources.py 准备音标字表（读取的文件夹：{missing / 'ipa'}）。",
                      ran.stderr)


if __name__ == "__main__":
    unittest.main()
