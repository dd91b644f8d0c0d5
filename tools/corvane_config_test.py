#!/usr/bin/env python3
"""Runs the real corvane-config binary as a new user would: an empty home folder and no
settings anywhere. Every subcommand must finish with its documented exit code, never a crash.

Usage: corvane_config_test.py PATH_TO_CORVANE_CONFIG
"""

import fcntl
import http.server
import json
import os
import re
import select
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tomllib
import unittest
from pathlib import Path

BINARY = None

# Variables that would point the tool at folders outside the test's own.
CLEARED = ("TARNWICK_IME_DATA_DIR", "TARNWICK_IME_CONFIG_DIR", "LOCALAPPDATA")

# Said when the prompt comes again after a stop.
TYPING_DROPPED = "stopped: the terminal dropped what was typed; type the whole value again\n"


# Runs argv[1:] as a shell runs a foreground job: the session leader of a new terminal session
# (standard input) starts it in a process group of its own that it gives the terminal to, prints
# its process id, and exits with its exit code.
JOB_LEADER = """
import fcntl, os, signal, sys, termios
os.setsid()
fcntl.ioctl(0, termios.TIOCSCTTY, 0)
job = os.fork()
if job == 0:
    os.setpgid(0, 0)
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    os.tcsetpgrp(0, os.getpid())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    os.execv(sys.argv[1], sys.argv[1:])
print(job, flush=True)
_, status = os.waitpid(job, 0)
sys.exit(os.waitstatus_to_exitcode(status) % 256)
"""


def mode_of(path):
    return stat.S_IMODE(os.stat(path).st_mode)


class FreshHome(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.root = Path(self._tmp.name)
        self.home = self.root / "home"
        self.home.mkdir()
        self.runtime = self.root / "run"
        self.runtime.mkdir(mode=0o700)
        self.env = {k: v for k, v in os.environ.items() if k not in CLEARED}
        self.env.update(HOME=str(self.home), XDG_CONFIG_HOME="", XDG_DATA_HOME="",
                        XDG_RUNTIME_DIR=str(self.runtime))
        self.folder = self.home / ".local" / "share" / "corvane-quennel"
        self.config = self.folder / "config.toml"

    def tearDown(self):
        self._tmp.cleanup()

    def run_tool(self, *args, stdin=None, timeout=60, held_to_permissions=False):
        """`held_to_permissions`: as root, without the capabilities that pass over a file's
        mode, so that the folder's own bits count as they do for any other user."""
        held = []
        if held_to_permissions and os.geteuid() == 0:
            caps = "-dac_override,-dac_read_search,-fowner"
            held = ["setpriv", f"--inh-caps={caps}", f"--bounding-set={caps}", "--"]
        result = subprocess.run([*held, BINARY, *args], env=self.env, capture_output=True, text=True,
                                input=stdin, timeout=timeout)
        self.assertNotIn("Sanitizer", result.stderr)
        self.assertNotIn("runtime error:", result.stderr)
        return result

    def test_stats_without_a_store(self):
        result = self.run_tool("stats")
        self.assertEqual((result.returncode, result.stdout), (0, ""), result.stderr)
        self.assertEqual(result.stderr, "statistics are off (statistics.enabled = false); "
                                        "corvane-config set statistics.enabled true turns them on\n")
        self.assertFalse((self.folder / "stats.db").exists(), "stats creates no store")
        self.assertEqual(self.run_tool("set", "statistics.enabled", "true").returncode, 0)
        result = self.run_tool("stats")
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (0, "", "nothing counted yet: the statistics count what the clients report while they are on\n"))

    def test_an_update_check_says_why_it_did_not_check_or_failed(self):
        hive = self.root / "hkcu.toml"
        # The feeds are asked through a proxy on a loopback port that refuses every connection.
        closed = socket.socket()
        self.addCleanup(closed.close)
        closed.bind(("127.0.0.1", 0))
        proxy = f"http://127.0.0.1:{closed.getsockname()[1]}"
        for name in ("no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"):
            self.env.pop(name, None)
        self.env.update(CORVANE_REGISTRY_HKCU=str(hive), TZ="UTC", https_proxy=proxy, HTTPS_PROXY=proxy)
        now = int(time.time())

        def shown(seconds):
            return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(seconds))

        idle, off = "自动检查官网与 GitHub 的新版本\n", "已关闭自动检查新版本\n"
        later = "; update-check --force checks now\n"
        failed = (1, "暂时无法连接更新服务，请稍后重试\n",
                  "check failed: neither the web site nor the release repository gave a feed\n")
        cases = [
            # (the values stored, the arguments, the status, first line and errors of the tool)
            ({"Automatic": "0"}, [], (0, off, "not checked: automatic checks are off" + later)),
            ({"Attempt": str(now - 60)}, [],
             (0, idle, f"not checked: the last check was tried at {shown(now - 60)}, "
                       f"the next is due at {shown(now + 540)}" + later)),
            ({"Success": str(now - 3600), "Attempt": str(now - 3600)}, [],
             (0, idle, f"not checked: the last check succeeded at {shown(now - 3600)}, "
                       f"the next is due at {shown(now + 86400 - 3600)}" + later)),
            ({}, [], failed),
            ({"Attempt": str(now - 60)}, ["--force"], failed),
            ({"Automatic": "0"}, ["--force"], failed),
        ]
        for values, args, expected in cases:
            with self.subTest(values=values, args=args):
                hive.write_text('["Software\\\\Corvane\\\\Updates"]\n' +
                                "".join(f'{name} = "{value}"\n' for name, value in values.items()), encoding="utf-8")
                result = self.run_tool("update-check", *args)
                self.assertEqual((result.returncode, result.stdout, result.stderr), expected)
        self.assertEqual(self.run_tool("update-check", "--now").returncode, 2)

    def test_grammar_model_import(self):
        picked = self.root / "picked.gram"
        picked.write_bytes(b"Rime::Grammar/" + bytes(22) + bytes(4) + b"\x04\x00\x00\x00")
        self.assertEqual(len(picked.read_bytes()), 44)
        result = self.run_tool("grammar-models", "import", "zh-moqi", str(picked))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("zh-moqi ready 100\n", result.stdout)
        self.assertIn("wanxiang-lts-zh-hans absent 0\n", result.stdout)
        notice = (self.folder / "models" / "zh-moqi" / "NOTICE.md").read_text(encoding="utf-8")
        self.assertIn("（用户自行下载后本地导入）", notice)
        # Another file over the installed model: refused, and the installed one stays.
        other = self.root / "other.gram"
        other.write_bytes(picked.read_bytes() + bytes(8))
        installed = self.folder / "models" / "zh-moqi" / "zh-moqi.gram"
        result = self.run_tool("grammar-models", "import", "zh-moqi", str(other))
        self.assertEqual((result.returncode, result.stdout), (1, ""))
        self.assertEqual(result.stderr, "refused: import zh-moqi: zh-moqi is installed already; "
                                        f"grammar-models remove zh-moqi first to import {other} in its place\n")
        self.assertEqual(installed.read_bytes(), picked.read_bytes())
        # An unknown id is named, with the ids there are.
        ids = "wanxiang-lts-zh-hans, zh-hans-t-essay-bgw, zh-hans-t-essay-bgw-compact, zh-moqi"
        for args, message in (
                (("import", "nope", str(picked)), f"refused: import nope: no model has that id; the models: {ids}\n"),
                (("download", "zh-moqi2"),
                 f"refused: download zh-moqi2: no model has that id (did you mean zh-moqi?); the models: {ids}\n")):
            with self.subTest(args=args):
                result = self.run_tool("grammar-models", *args)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (1, "", message))
        # A file that is not there, or not a file, is named as such; nothing is imported.
        missing = self.root / "missing.gram"
        for path, message in ((missing, f"no file {missing}\n"),
                              (self.root, f"{self.root} is not a regular file\n")):
            with self.subTest(path=path):
                result = self.run_tool("grammar-models", "import", "wanxiang-lts-zh-hans", str(path))
                self.assertEqual((result.returncode, result.stdout, result.stderr), (1, "", message))
        self.assertFalse((self.folder / "models" / "wanxiang-lts-zh-hans").exists())
        self.assertEqual(self.run_tool("grammar-models", "fetch", "zh-moqi").returncode, 2)
        result = self.run_tool("grammar-models", "remove", "zh-moqi")
        self.assertIn("zh-moqi absent 0\n", result.stdout)

    def test_paths(self):
        result = self.run_tool("paths")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertIn(f"data: {self.folder}", lines)
        self.assertIn(f"config: {self.folder}", lines)
        self.assertIn(f"runtime: {self.runtime / 'corvane-quennel'}", lines)
        self.assertFalse(self.folder.exists(), "paths creates no settings folder")

    def test_set_get_dump_on_a_fresh_install(self):
        result = self.run_tool("set", "appearance.font_size", "14")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "appearance.font_size = 14\n")
        self.assertEqual(mode_of(self.config), 0o600)
        self.assertEqual(mode_of(self.folder), 0o700)
        template = Path(BINARY).parent / "config.default.toml"
        self.assertIn("[appearance]", self.config.read_text())
        self.assertEqual(len(self.config.read_text().splitlines()),
                         len(template.read_text().splitlines()),
                         "config.toml is the template with one value changed")

        result = self.run_tool("get", "appearance.font_size")
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "14\n", ""))

        result = self.run_tool("dump")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertIn("appearance.font_size = 14", lines)
        self.assertIn("appearance.page_size = 9", lines)
        self.assertGreater(len(lines), 100)

    def check_refusals(self, cases):
        """Each (args, exit code, message) case refused with its message; config.toml unchanged."""
        self.assertEqual(self.run_tool("set", "appearance.page_size", "5").returncode, 0)
        before = self.config.read_bytes()
        for args, code, message in cases:
            with self.subTest(args=args):
                result = self.run_tool(*args)
                self.assertEqual(result.returncode, code)
                self.assertEqual(result.stderr, message)
                self.assertEqual(result.stdout, "")
        self.assertEqual(self.config.read_bytes(), before)
        self.assertEqual(self.run_tool("get", "appearance.font_size").stdout, "16\n")

    def test_refused_values_leave_the_file_alone(self):
        # A refusal says what the key takes: its range, its choices or its type (the setters' unit
        # tests hold the whole table).
        self.check_refusals([
            (("set", "appearance.font_size", "99"), 1,
             "refused: appearance.font_size unchanged: takes a whole number from 12 to 32\n"),
            (("set", "appearance.font_size", "big"), 1,
             "refused: appearance.font_size unchanged: takes a whole number from 12 to 32\n"),
            (("set", "input.schema", "pinyin"), 1,
             "refused: input.schema unchanged: takes one of quanpin, shuangpin, wubi\n"),
            (("set", "appearance.candidate_window_fit_content", "yes"), 1,
             "refused: appearance.candidate_window_fit_content unchanged: takes true or false\n"),
        ])

    def test_refusals_say_what_the_value_takes(self):
        helpcodes = self.folder / "helpcodes" / "custom"
        skin = self.folder / "skins" / "dusk"
        skin.mkdir(parents=True)
        (skin / "skin.toml").write_text(
            'schema_version = 1\nid = "dusk"\nname = "Dusk"\nversion = "1.0"\nbase = "fluent"\n'
            '[supports]\nlayouts = ["horizontal", "vertical"]\nthemes = ["dark", "light"]\n'
            "[candidate_window]\n", encoding="utf-8")
        self.check_refusals([
            (("set", "statistics.retention", "sometimes"), 1,
             "refused: statistics.retention unchanged: takes one of 30d, 90d, 180d, 365d, forever\n"),
            (("set", "appearance.cand_text_color", "#12345"), 1,
             "refused: appearance.cand_text_color unchanged: takes auto, or # and six hexadecimal "
             "digits (#RRGGBB); an empty text is auto\n"),
            (("set", "appearance.candidate_skin", "Dusk"), 1,
             'refused: appearance.candidate_skin unchanged: takes a skin id of 1 to 64 bytes of '
             'a-z, 0-9, "-", "." and "_" that starts with a letter or digit; the skins here: '
             "fluent, wechat, wechat_scroll, graphite, willow_green, autumn_osmanthus, microsoft, "
             "dusk\n"),
            (("set", "helpcode.quanpin_helpcode_schema", "Lantian"), 1,
             "refused: helpcode.quanpin_helpcode_schema unchanged: takes one of lantian, ziranma, "
             f"shouyou2_0, shouyouplus, xiaohe, jiajia or custom/NAME for a table NAME.txt in "
             f"{helpcodes}\n"),
            (("set", "helpcode.shuangpin_helpcode_schema", "custom/mine"), 1,
             "refused: helpcode.shuangpin_helpcode_schema unchanged: no help-code table file "
             f"{helpcodes / 'mine.txt'}\n"),
            (("set", "keybindings.toggle_punctuation", "Ctrl+F9"), 1,
             "refused: keybindings.toggle_punctuation unchanged: Ctrl+F9 belongs to 语音输入\n"),
            (("set", "tencent_tmt.enabled", "false"), 1,
             "refused: tencent_tmt.enabled unchanged: Tencent translates whenever no other service "
             "is chosen; set translation.provider to another service instead\n"),
            (("set", "ai_assistant.provider", "nosuch"), 1,
             "refused: ai_assistant.provider unchanged: takes a provider id, in any case: deepseek, "
             "openai, siliconflow, groq, custom, minimax, moonshot, zhipu, dashscope, volcengine, "
             "openrouter, ondrel\n"),
            (("set", "ai_assistant.endpoint_openai", "https://x.test/v1"), 1,
             "refused: ai_assistant.endpoint_openai is not written by programs: set "
             "ai_assistant.endpoint while ai_assistant.provider is openai\n"),
            (("set", "input.fuzzy_seeded", "true"), 1,
             "refused: input.fuzzy_seeded is not written by programs: the first switch-on of "
             "input.fuzzy_pinyin sets it, with every fuzzy pair\n"),
        ])

    def read_toml(self):
        return tomllib.loads(self.config.read_text(encoding="utf-8"))

    def test_set_reaches_every_table_through_its_writer(self):
        # In order, in one home: (key, value typed, what set and get then show, values config.toml
        # then holds, further keys get shows). Batches and coupled keys hold their partners too.
        openai = '"https://api.openai.com/v1/chat/completions"'
        rows = [
            ("ai_assistant.enabled", "true", "true", {("ai_assistant", "enabled"): True}, {}),
            ("ai_assistant.candidate_limit", "7", "7", {("ai_assistant", "candidate_limit"): 7}, {}),
            ("ai_assistant.provider", "OpenAI", '"openai"', {("ai_assistant", "provider"): "openai"},
             {"ai_assistant.endpoint": openai}),
            ("ai_assistant.model", "gpt-mine", '"gpt-mine"',
             {("ai_assistant", "model"): "gpt-mine", ("ai_assistant", "model_openai"): "gpt-mine"}, {}),
            ("ai_assistant.prompt_id", "custom_2", '"custom_2"', {("ai_assistant", "prompt_id"): "custom_2"}, {}),
            ("voice_input.voice_input", "true", "true", {("voice_input", "voice_input"): True}, {}),
            ("voice_input.language", "en", '"en"', {("voice_input", "language"): "en"}, {}),
            ("voice_input.polish_prompt_custom_1", "tidy", '"tidy"',
             {("voice_input", "polish_prompt_custom_1"): "tidy", ("voice_input", "polish_prompt"): ""}, {}),
            ("translation.provider", "niutrans", '"niutrans"',
             {("translation", "provider"): "niutrans", ("niutrans", "enabled"): True,
              ("tencent_tmt", "enabled"): False, ("custom_translation", "enabled"): False},
             {"niutrans.enabled": "true"}),
            ("custom_translation.enabled", "true", "true",
             {("translation", "provider"): "custom", ("custom_translation", "enabled"): True,
              ("niutrans", "enabled"): False}, {"translation.provider": '"custom"'}),
            ("tencent_tmt.enabled", "true", "true",
             {("translation", "provider"): "tencent", ("custom_translation", "enabled"): False}, {}),
            ("tencent_tmt.target_language", "ja", '"ja"', {("tencent_tmt", "target_language"): "ja"}, {}),
            ("custom_translation.endpoint", "https://t.test/v2", '"https://t.test/v2"',
             {("custom_translation", "endpoint"): "https://t.test/v2"}, {}),
            ("network.proxy_mode", "custom", '"custom"', {("network", "proxy_mode"): "custom"}, {}),
            ("network.proxy_server", " HTTP://Proxy:0080/\t", '"Proxy:80"',
             {("network", "proxy_server"): "Proxy:80"}, {}),
            ("statistics.retention", "90d", '"90d"', {("statistics", "retention"): "90d"}, {}),
        ]
        for key, value, shown, stored, also in rows:
            with self.subTest(key=key):
                result = self.run_tool("set", key, value)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (0, f"{key} = {shown}\n", ""))
                self.assertEqual(self.run_tool("get", key).stdout, shown + "\n")
                for other, other_shown in also.items():
                    self.assertEqual(self.run_tool("get", other).stdout, other_shown + "\n", other)
                file = self.read_toml()
                for (section, name), expected in stored.items():
                    self.assertEqual(file[section][name], expected, f"{section}.{name}")

    def test_credentials_from_standard_input_are_sealed_and_never_shown(self):
        rows = [("ai_assistant.token_openai", "sk-ai-typed"),
                ("voice_input.asr_token_openai", "sk-asr-typed"),
                ("tencent_tmt.secret_key", "tc-typed"),
                ("niutrans.apikey", "nt-typed")]
        for key, secret in rows:
            with self.subTest(key=key):
                result = self.run_tool("set", key, "-", stdin=secret + "\n")
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (0, f'{key} = "***"\n', ""))
                section, name = key.split(".")
                self.assertTrue(self.read_toml()[section][name].startswith("dpapi:"))
        # Selecting a provider puts its stored token in force, sealed as well.
        for key, in_force in (("ai_assistant.provider", "ai_assistant.token"),
                              ("voice_input.asr_provider", "voice_input.asr_token")):
            with self.subTest(key=key):
                self.assertEqual(self.run_tool("set", key, "openai").returncode, 0)
                self.assertEqual(self.run_tool("get", in_force).stdout, '"***"\n')
                section, name = in_force.split(".")
                self.assertTrue(self.read_toml()[section][name].startswith("dpapi:"))
        text = self.config.read_text(encoding="utf-8")
        for _, secret in rows:
            self.assertNotIn(secret, text)
        # "-" without a line on standard input writes nothing.
        before = self.config.read_bytes()
        result = self.run_tool("set", "ai_assistant.token", "-", stdin="")
        self.assertEqual((result.returncode, result.stdout), (2, ""))
        self.assertEqual(result.stderr, "set: no line on standard input for ai_assistant.token\n")
        self.assertEqual(self.config.read_bytes(), before)

    def test_a_walk_over_every_table(self):
        """The first keys of every table that dump lists, set to a value no key takes: each is
        refused with a reason, as one its writer checks or as one that no program writes. (The
        unit tests walk every key in process; a process a key is slow under the sanitizers.)"""
        self.assertEqual(self.run_tool("set", "appearance.page_size", "5").returncode, 0)
        before = self.config.read_bytes()
        by_table = {}
        for line in self.run_tool("dump").stdout.splitlines():
            name = line.split(" = ")[0]
            by_table.setdefault(name.split(".")[0], []).append(name)
        self.assertGreater(len(by_table), 15)
        names = [name for table in by_table.values() for name in table[:3]]
        # The keys no program writes are refused as such.
        names += ["ai_assistant.endpoint_openai", "input.session_backend"]
        for name in names:
            with self.subTest(name=name):
                result = self.run_tool("set", name, "\x7f")
                self.assertEqual((result.returncode, result.stdout), (1, ""), result.stderr)
                self.assertRegex(result.stderr, rf"^refused: {re.escape(name)} "
                                                r"(unchanged|is not written by programs): \S.*\n$")
        self.assertEqual(self.config.read_bytes(), before)

    def start_at_terminal(self, *args, stderr=subprocess.PIPE):
        """The tool with a terminal of its own as standard input (its controlling terminal, so
        that Ctrl+C typed there interrupts it) and pipes for its output."""
        master, terminal = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, terminal)

        def own_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        process = subprocess.Popen([BINARY, *args], env=self.env, stdin=terminal, stdout=subprocess.PIPE,
                                   stderr=stderr, preexec_fn=own_terminal)
        self.addCleanup(process.wait)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        return process, master, terminal

    def wait_for_prompt(self, process, prompt):
        """What the tool wrote to standard error until it ends with `prompt`."""
        seen = b""
        deadline = time.monotonic() + 30
        while not seen.endswith(prompt.encode()):
            left = deadline - time.monotonic()
            self.assertGreater(left, 0, f"no prompt {prompt!r}, only {seen!r}")
            if select.select([process.stderr], [], [], left)[0]:
                chunk = os.read(process.stderr.fileno(), 4096)
                self.assertTrue(chunk, f"standard error ended before the prompt {prompt!r}: {seen!r}")
                seen += chunk
        return seen.decode()

    @staticmethod
    def shown(master):
        """What the terminal shows of the typing: its echo, read once the tool has ended."""
        text = b""
        while select.select([master], [], [], 0)[0]:
            chunk = os.read(master, 4096)
            if not chunk:
                break
            text += chunk
        return text

    def settings_before(self):
        """config.toml as a first set leaves it, to compare with after a refusal."""
        self.assertEqual(self.run_tool("set", "appearance.page_size", "5").returncode, 0)
        return self.config.read_bytes()

    def test_a_secret_typed_at_a_terminal_is_asked_for_and_never_shown(self):
        rows = [(("set", "niutrans.apikey", "-"), ["niutrans.apikey: "], ["nt-typed"]),
                # Nothing listens on the discard port: the test fails fast, past its check of the fields.
                (("test", "translation.custom", "endpoint=-", "apiKey=-"), ["endpoint: ", "apiKey: "],
                 ["http://127.0.0.1:9/v2", "key-typed"])]
        for args, prompts, secrets in rows:
            with self.subTest(args=args):
                process, master, terminal = self.start_at_terminal(*args)
                for prompt, secret in zip(prompts, secrets):
                    self.wait_for_prompt(process, prompt)
                    os.write(master, secret.encode() + b"\n")
                out, _ = process.communicate(timeout=60)
                echo = self.shown(master)
                for secret in secrets:
                    self.assertNotIn(secret.encode(), echo)
                    self.assertNotIn(secret.encode(), out)
                self.assertTrue(termios.tcgetattr(terminal)[3] & termios.ECHO, "echo is back on")
                if args[0] == "set":
                    self.assertEqual((process.returncode, out), (0, b'niutrans.apikey = "***"\n'))
                    self.assertTrue(self.read_toml()["niutrans"]["apikey"].startswith("dpapi:"))
                else:
                    self.assertEqual(process.returncode, 1)
                    self.assertTrue(out.startswith(b"failed "), out)
                    self.assertNotIn("请先填写".encode(), out)

    def test_ctrl_c_at_the_prompt_puts_the_terminal_back(self):
        before = self.settings_before()
        process, master, terminal = self.start_at_terminal("set", "niutrans.apikey", "-")
        self.wait_for_prompt(process, "niutrans.apikey: ")
        self.assertFalse(termios.tcgetattr(terminal)[3] & termios.ECHO, "typed unseen")
        os.write(master, b"nt-half\x03")
        process.communicate(timeout=60)
        self.assertEqual(process.returncode, -signal.SIGINT)
        self.assertTrue(termios.tcgetattr(terminal)[3] & termios.ECHO, "echo is back on")
        self.assertNotIn(b"nt-half", self.shown(master))
        self.assertEqual(self.config.read_bytes(), before)

    def test_sigpipe_at_the_prompt_puts_the_terminal_back(self):
        # Standard error is a pipe nobody reads: the prompt itself raises SIGPIPE.
        before = self.settings_before()
        unread, stderr = os.pipe()
        os.close(unread)
        process, master, terminal = self.start_at_terminal("set", "niutrans.apikey", "-", stderr=stderr)
        os.close(stderr)
        process.communicate(timeout=60)
        self.assertEqual(process.returncode, -signal.SIGPIPE)
        self.assertTrue(termios.tcgetattr(terminal)[3] & termios.ECHO, "echo is back on")
        self.assertEqual(self.config.read_bytes(), before)

    def start_in_a_job(self, *args):
        """The tool as a shell's foreground job: in a process group of its own, under a session
        leader that waits for it, so that a stop signal stops it; its exit code as the leader's.
        Returns the leader, the tool's process id and both ends of the terminal."""
        master, terminal = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, terminal)
        leader = subprocess.Popen([sys.executable, "-c", JOB_LEADER, BINARY, *args], env=self.env,
                                  stdin=terminal, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(leader.wait)
        self.addCleanup(lambda: leader.poll() is None and leader.kill())
        job = int(leader.stdout.readline())

        def end_job():
            # A job left stopped would keep its leader waiting.
            if leader.poll() is None:
                try:
                    os.killpg(job, signal.SIGKILL)
                except ProcessLookupError:
                    pass

        self.addCleanup(end_job)
        return leader, job, master, terminal

    def wait_until(self, check, what):
        deadline = time.monotonic() + 60
        while not check():
            self.assertLess(time.monotonic(), deadline, what)
            time.sleep(0.01)

    @staticmethod
    def stopped(pid):
        with open(f"/proc/{pid}/stat", encoding="ascii") as stat_file:
            return stat_file.read().rpartition(")")[2].split()[0] == "T"

    @staticmethod
    def type_at(master, terminal, text):
        """Types `text` at the terminal; once back, its line discipline holds it (a look at the
        terminal's input waits for the typing in flight)."""
        os.write(master, text)
        select.select([terminal], [], [], 0)

    def assert_nothing_typed_is_left(self, master, terminal):
        """The terminal's input holds nothing: a line end typed now is a line of its own."""
        os.write(master, b"\n")
        self.assertTrue(select.select([terminal], [], [], 60)[0], "the line typed reaches the terminal")
        self.assertEqual(os.read(terminal, 100), b"\n")

    def test_a_stop_drops_the_part_typed_and_asks_for_the_whole_value_unseen(self):
        """Stopped with a part of the value typed, by the stop key or by another program: the
        terminal is given back without that part; once continued, the tool says so and asks
        again, unseen, and saves only the value typed whole after the stop."""
        rows = [("Ctrl+Z", lambda master, job: os.write(master, b"\x1a")),
                ("SIGTSTP", lambda master, job: os.kill(job, signal.SIGTSTP)),
                ("SIGTTIN", lambda master, job: os.kill(job, signal.SIGTTIN)),
                ("SIGTTOU", lambda master, job: os.kill(job, signal.SIGTTOU))]
        key = "ai_assistant.prompt_custom_2"
        for name, stop in rows:
            with self.subTest(name):
                leader, job, master, terminal = self.start_in_a_job("set", key, "-")
                self.wait_for_prompt(leader, f"{key}: ")
                self.assertFalse(termios.tcgetattr(terminal)[3] & termios.ECHO, "typed unseen")
                self.type_at(master, terminal, b"Qz7aTOKa")
                stop(master, job)
                self.wait_until(lambda: self.stopped(job), "the tool stops")
                self.assertTrue(termios.tcgetattr(terminal)[3] & termios.ECHO, "echo on while stopped")
                self.assert_nothing_typed_is_left(master, terminal)
                os.kill(job, signal.SIGCONT)
                self.wait_for_prompt(leader, f"{TYPING_DROPPED}{key}: ")
                self.assertFalse(termios.tcgetattr(terminal)[3] & termios.ECHO, "echo off again once continued")
                os.write(master, b"Wx8bTOKb\n")
                out, _ = leader.communicate(timeout=60)
                self.assertEqual((leader.returncode, out), (0, f'{key} = "Wx8bTOKb"\n'.encode()))
                self.assertEqual(self.stored("ai_assistant", "prompt_custom_2"), "Wx8bTOKb")
                echo = self.shown(master)
                self.assertNotIn(b"Qz7aTOKa", echo)
                self.assertNotIn(b"Wx8bTOKb", echo)
                self.assertTrue(termios.tcgetattr(terminal)[3] & termios.ECHO, "echo is back on")

    def test_a_signal_that_ends_the_prompt_leaves_nothing_typed_for_the_shell(self):
        before = self.settings_before()
        for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal.Signals(number).name):
                process, master, terminal = self.start_at_terminal("set", "niutrans.apikey", "-")
                self.wait_for_prompt(process, "niutrans.apikey: ")
                self.type_at(master, terminal, b"Qz7aTOKa")
                os.kill(process.pid, number)
                process.communicate(timeout=60)
                self.assertEqual(process.returncode, -number)
                self.assertTrue(termios.tcgetattr(terminal)[3] & termios.ECHO, "echo is back on")
                self.assert_nothing_typed_is_left(master, terminal)
                self.assertNotIn(b"Qz7aTOKa", self.shown(master))
                self.assertEqual(self.config.read_bytes(), before)

    def start_with_typing_ahead(self, args, typed):
        """The tool at a terminal, `typed` reaching the terminal while the tool loads the settings
        (the settings lock is held meanwhile, as another writer would)."""
        locks = self.runtime / "corvane-quennel" / "locks"
        locks.mkdir(mode=0o700, parents=True, exist_ok=True)
        (self.runtime / "corvane-quennel").chmod(0o700)
        lock_path = locks / "TarnwickIme.ConfigFile.lock"
        lock = os.open(lock_path, os.O_RDWR | os.O_CREAT, 0o600)
        fcntl.flock(lock, fcntl.LOCK_EX)
        process, master, terminal = self.start_at_terminal(*args)

        def waits_for_the_lock():
            for fd in Path(f"/proc/{process.pid}/fd").iterdir():
                try:
                    if os.readlink(fd) == str(lock_path):
                        return True
                except FileNotFoundError:  # closed meanwhile
                    pass
            return False

        self.wait_until(waits_for_the_lock, "the tool waits for the settings lock")
        self.type_at(master, terminal, typed)
        # Let go as a holder does: the file goes first.
        lock_path.unlink()
        os.close(lock)
        return process, master, terminal

    def test_a_value_typed_ahead_while_the_settings_load_is_not_shown(self):
        key = "ai_assistant.prompt_custom_2"
        process, master, _ = self.start_with_typing_ahead(("set", key, "-"), b"Wx8bTOKb\n")
        self.wait_for_prompt(process, f"{key}: ")
        out, _ = process.communicate(timeout=60)
        self.assertEqual((process.returncode, out), (0, f'{key} = "Wx8bTOKb"\n'.encode()))
        self.assertNotIn(b"Wx8bTOKb", self.shown(master))

    def test_a_line_that_fills_the_terminal_is_refused(self):
        """The terminal drops what is typed past 4,095 bytes of a line: such a line is refused,
        with the way to pipe it in, and nothing is saved or tested."""
        usage = ("the line typed reached the 4095 bytes a terminal keeps of a line, so its end may "
                 "be lost; pipe the value in instead: corvane-config ")
        rows = [(("set", "ai_assistant.prompt_custom_2", "-"), "ai_assistant.prompt_custom_2: ",
                 "set: ai_assistant.prompt_custom_2 unchanged: " + usage +
                 "set ai_assistant.prompt_custom_2 - < FILE\n"),
                (("test", "translation.custom", "endpoint=-", "apiKey=-"), "endpoint: ",
                 "test: endpoint not used: " + usage + "test translation.custom endpoint=- < FILE\n")]
        before = self.settings_before()
        for args, prompt, message in rows:
            with self.subTest(args=args[:2]):
                process, master, terminal = self.start_at_terminal(*args)
                self.wait_for_prompt(process, prompt)
                os.write(master, b"x" * 5000 + b"\n")
                out, err = process.communicate(timeout=60)
                self.assertEqual((process.returncode, out, err.decode()), (2, b"", message))
                self.assertEqual(self.config.read_bytes(), before)

    def test_a_key_that_set_refuses_asks_for_no_value(self):
        rows = [("ai_assistant.token_opnai",
                 "unknown key ai_assistant.token_opnai (did you mean ai_assistant.token_openai?)\n"),
                ("ai_assistant.endpoint_openai",
                 "refused: ai_assistant.endpoint_openai is not written by programs: set "
                 "ai_assistant.endpoint while ai_assistant.provider is openai\n")]
        before = self.settings_before()
        for key, message in rows:
            with self.subTest(key=key):
                # Typed ahead, unseen: the refusal drops it, so the shell neither shows nor runs it.
                process, master, terminal = self.start_with_typing_ahead(("set", key, "-"), b"sk-typed-ahead\n")
                out, err = process.communicate(timeout=60)
                self.assertEqual((process.returncode, out, err.decode()), (1, b"", message))
                self.assert_nothing_typed_is_left(master, terminal)
                self.assertNotIn(b"sk-typed-ahead", self.shown(master))
                self.assertEqual(self.config.read_bytes(), before)

    def test_usage_lists_the_test_kinds_and_their_fields(self):
        kinds = ["ai.assistant (provider=ondrel): model token endpoint",
                 "ai.assistant (another provider): provider token endpoint model",
                 "voice.polish: provider token endpoint model",
                 "voice.asr (provider=doubao): authMode appId token resourceId endpoint",
                 "voice.asr (another provider): token endpoint model",
                 "translation.ai: none, it tests the saved settings",
                 "translation.tencent: secretId secretKey",
                 "translation.niutrans: appId apiKey",
                 "translation.custom: endpoint apiKey"]
        model_lists = ["ai.assistant (provider=ondrel): none",
                       "ai.assistant (another provider): token endpoint",
                       "voice.polish: token endpoint",
                       "voice.asr (provider=doubao): token endpoint",
                       "voice.asr (another provider): token endpoint"]

        def listed(text):
            return [line.strip() for line in text.splitlines() if line.startswith("      ")]

        result = self.run_tool("test")
        self.assertEqual(result.returncode, 2)
        self.assertEqual(listed(result.stderr), kinds)
        self.assertTrue(result.stderr.startswith("missing KIND\n"))
        result = self.run_tool("list-models")
        self.assertEqual((result.returncode, listed(result.stderr)), (2, model_lists))
        # The whole usage carries both.
        self.assertEqual(listed(self.run_tool().stderr), kinds + model_lists)
        # A kind no test has: the kinds that are.
        result = self.run_tool("test", "nosuch")
        self.assertEqual((result.returncode, result.stdout), (1, "failed 不支持的配置测试类型。\n"))
        self.assertEqual(listed(result.stderr), kinds)
        result = self.run_tool("list-models", "translation.tencent")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(listed(result.stderr), model_lists)

    def test_what_an_endpoint_sends_is_printed_with_its_controls_escaped(self):
        # A title, a clear screen, a clipboard write and the 8-bit CSI in the error; model ids
        # holding a line feed and an escape.
        error = "\x1b]0;title\x07\x1b[2Jbad key\u009b"
        ids = ["gpt\nfake", "a\x1b]52;c;ZWNobyBoaQ==\x07", "模型-中"]

        class Endpoint(http.server.BaseHTTPRequestHandler):
            def answer(self, status, body):
                data = json.dumps(body).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                self.answer(200, {"data": [{"id": i} for i in ids]})

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length", "0")))
                self.answer(401, {"error": {"message": error}})

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Endpoint)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        for name in ("http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"):
            self.env.pop(name, None)
        self.env.update(no_proxy="127.0.0.1", NO_PROXY="127.0.0.1")
        endpoint = f"http://127.0.0.1:{server.server_address[1]}/v1"
        cases = [
            (("list-models", "ai.assistant", "token=sk-x", f"endpoint={endpoint}"), 0,
             "a\\x1B]52;c;ZWNobyBoaQ==\\x07\ngpt\\nfake\n模型-中\n"),
            (("test", "ai.assistant", "provider=openai", "token=sk-x", f"endpoint={endpoint}/chat/completions",
              "model=m"), 1, "failed 测试失败：\\x1B]0;title\\x07\\x1B[2Jbad key\\u009B\n"),
        ]
        for args, code, out in cases:
            with self.subTest(args=args[0]):
                result = self.run_tool(*args)
                self.assertEqual((result.returncode, result.stdout), (code, out), result.stderr)

    def test_unknown_or_miscased_fields_are_refused_with_those_the_kind_reads(self):
        cases = [
            (("test", "translation.niutrans", "appId=x", "apikey=-"),
             "unknown field apikey for translation.niutrans (did you mean apiKey?); "
             "translation.niutrans reads appId, apiKey\n"),
            (("test", "translation.ai", "token=x"),
             "unknown field token for translation.ai; translation.ai reads no fields, it tests the "
             "saved settings\n"),
            (("test", "ai.assistant", "Token=x"),
             "unknown field Token for ai.assistant (did you mean token?); ai.assistant reads provider, "
             "model, token, endpoint\n"),
            (("list-models", "voice.asr", "model=x"),
             "unknown field model for voice.asr; voice.asr reads provider, token, endpoint\n"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = self.run_tool(*args, stdin="sk-never-read\n")
                self.assertEqual((result.returncode, result.stdout, result.stderr), (2, "", message))

    def write_layout(self, name, text):
        folder = self.folder / "shuangpin" / "custom"
        folder.mkdir(parents=True, exist_ok=True)
        path = folder / f"{name}.toml"
        path.write_text(text, encoding="utf-8")
        return path

    def test_custom_layout_names_and_refusals(self):
        # Xiaohe's keys as a layout file.
        finals = ("a o e i u v ai ei ui ao ou iu ie ue ve an en in un ang eng ing ong ia iao ian "
                  "iang iong ua uo uai uan uang").split()
        zero = dict(zip("a ai an ang ao e ei en eng er o ou".split(),
                        "aa ai an ah ao ee ei en eg er oo ou".split()))
        layout = ('zero_initial_rule = "o"\n[initials]\nzh = "v"\nch = "i"\nsh = "u"\n[finals]\n' +
                  "".join(f'"{f}" = "{k}"\n' for f, k in zip(finals, "aoeiuvdwvczqpttjfbyhgksxnmlsxokrl")) +
                  "[zero_initials]\n" + "".join(f'{s} = "{c}"\n' for s, c in zero.items()))
        self.write_layout("tab\there", layout)
        ruleless = self.write_layout("ruleless", 'name = "x"\n')
        # A valid layout, padded with a comment past what a layout file may hold.
        big = self.write_layout("big", layout + "#" + "x" * (16 << 20) + "\n")
        missing = self.folder / "shuangpin" / "custom" / "missing.toml"
        self.check_refusals([
            (("set", "input.shuangpin_schema", "custom/missing"), 1,
             f"refused: input.shuangpin_schema unchanged: no layout file {missing}\n"),
            (("set", "input.shuangpin_schema", "custom/ruleless"), 1,
             f"refused: input.shuangpin_schema unchanged: layout file {ruleless}: 缺少 zero_initial_rule，"
             '可选 "o"、"a"、"first_letter"、"full_pinyin"\n'),
            (("set", "input.shuangpin_schema", "custom/big"), 1,
             f"refused: input.shuangpin_schema unchanged: layout file {big}: 方案文件超过 16 MiB\n"),
            (("set", "input.shuangpin_schema", "custom/../ruleless"), 1,
             "refused: input.shuangpin_schema unchanged: a custom layout's NAME is not empty, does not "
             'start with "." and holds none of / \\ : * ? " < > |\n'),
            (("set", "input.shuangpin_schema", "Xiaohe"), 1,
             "refused: input.shuangpin_schema unchanged: takes one of xiaohe, sogou, ziguang, "
             "zhinengabc, guobiao, pinyinjiajia, ziranma, shoudao, microsoft or custom/NAME\n"),
        ])
        # A control character is no reason to refuse a name.
        result = self.run_tool("set", "input.shuangpin_schema", "custom/tab\there")
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(result.stdout, 'input.shuangpin_schema = "custom/tab\\there"\n')

    def test_custom_help_code_table_names(self):
        # A custom table's name may hold any character a file name holds, a tab included.
        folder = self.folder / "helpcodes" / "custom"
        folder.mkdir(parents=True)
        for stem in ("a\tb", "a:b", ".a"):
            (folder / f"{stem}.txt").write_text("中=ab\n", encoding="utf-8")
        result = self.run_tool("set", "helpcode.quanpin_helpcode_schema", "custom/a\tb")
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(result.stdout, 'helpcode.quanpin_helpcode_schema = "custom/a\\tb"\n')
        # Refused for its name although the file exists.
        for name in ("custom/a:b", "custom/.a"):
            with self.subTest(name=name):
                self.assertEqual(self.run_tool("set", "helpcode.quanpin_helpcode_schema", name).returncode, 1)

    def test_unknown_keys_and_a_missing_value_leave_the_file_alone(self):
        # An unknown key names the known keys it is close to, when there are any.
        self.check_refusals([
            (("set", "nosuch.key", "1"), 1, "unknown key nosuch.key\n"),
            (("set", "appearance.fontsize", "14"), 1,
             "unknown key appearance.fontsize (did you mean appearance.font_size?)\n"),
            (("set", "ai_assistant.token_DeepSeek", "sk-1"), 1,
             "unknown key ai_assistant.token_DeepSeek (did you mean ai_assistant.token_deepseek?)\n"),
            (("get", "nosuch.key"), 1, "unknown key nosuch.key\n"),
            (("get", "input.shema"), 1, "unknown key input.shema (did you mean input.schema?)\n"),
            (("set", "appearance.font_size"), 2, "set takes SECTION.KEY VALUE\n"),
        ])

    def test_a_set_never_takes_config_past_what_is_read_back(self):
        # A token sealed on the way grows past the 16 MiB the loader reads: refused, and every
        # setting still loads.
        self.assertEqual(self.run_tool("set", "appearance.page_size", "5").returncode, 0)
        before = self.config.read_bytes()
        # Some 10 s of work under the sanitizers on an idle machine: allow for a busy one.
        result = self.run_tool("set", "ai_assistant.token_openai", "-", stdin="t" * 13_000_000 + "\n",
                               timeout=300)
        self.assertEqual((result.returncode, result.stdout), (1, ""))
        self.assertRegex(result.stderr,
                         r"^refused: ai_assistant.token_openai unchanged: config.toml could not be "
                         r"saved: it would hold \d+ bytes, more than the 16777216 it is read back "
                         r"with\n$")
        self.assertEqual(self.config.read_bytes(), before)
        self.assertEqual(self.run_tool("get", "appearance.page_size").stdout, "5\n")

    def test_long_names_and_values_are_cut_when_printed_back(self):
        result = self.run_tool("set", "ai_assistant.prompt_custom_2", "-", stdin="p" * 100_000 + "\n")
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(result.stdout,
                         'ai_assistant.prompt_custom_2 = "' + "p" * 79 + '... (100002 bytes)\n')
        self.assertEqual(self.read_toml()["ai_assistant"]["prompt_custom_2"], "p" * 100_000)
        long = "k" * 100_000
        cut = "k" * 80 + "... (100000 bytes)"
        ids = "wanxiang-lts-zh-hans, zh-hans-t-essay-bgw, zh-hans-t-essay-bgw-compact, zh-moqi"
        folder = self.root / ("d" * 200)
        folder.mkdir()
        # (arguments, standard input, exit code, message)
        cases = [
            (("set", long, "1"), None, 1, f"unknown key {cut}\n"),
            (("get", long), None, 1, f"unknown key {cut}\n"),
            # A file name made of the value: the folder whole, the name cut.
            (("set", "input.shuangpin_schema", "-"), f"custom/{long}\n", 1,
             "refused: input.shuangpin_schema unchanged: no layout file "
             f"{self.folder / 'shuangpin' / 'custom' / ('k' * 80)}... (100005 bytes)\n"),
            (("set", "helpcode.shuangpin_helpcode_schema", "-"), f"custom/{long}\n", 1,
             "refused: helpcode.shuangpin_helpcode_schema unchanged: no help-code table file "
             f"{self.folder / 'helpcodes' / 'custom' / ('k' * 80)}... (100004 bytes)\n"),
            (("test", "translation.niutrans", f"{long}=x"), None, 2,
             f"unknown field {cut} for translation.niutrans; translation.niutrans reads appId, apiKey\n"),
            (("grammar-models", "remove", long), None, 1,
             f"refused: remove {cut}: no model has that id; the models: {ids}\n"),
            # A file to import: the folder whole, the name cut.
            (("grammar-models", "import", "zh-moqi", str(self.root / long)), None, 1,
             f"no file {self.root / ('k' * 80)}... (100000 bytes)\n"),
            (("grammar-models", "import", "zh-moqi", str(folder)), None, 1,
             f"{self.root / ('d' * 80)}... (200 bytes) is not a regular file\n"),
        ]
        for args, stdin, code, message in cases:
            with self.subTest(args=args[:2]):
                result = self.run_tool(*args, stdin=stdin)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (code, "", message))

    def test_values_the_loader_would_not_keep_are_refused(self):
        # The loader puts another mode in force for a mistyped one; voice providers are those that
        # have an entry in their list, as for the AI assistant.
        asr = "doubao, openai, siliconflow, groq, zhipu, minimax, custom"
        polish = ("siliconflow, openai, deepseek, groq, minimax, moonshot, zhipu, dashscope, "
                  "volcengine, openrouter, custom")
        self.check_refusals([
            (("set", "voice_input.doubao_auth_mode", "api-key"), 1,
             "refused: voice_input.doubao_auth_mode unchanged: takes one of legacy, api_key\n"),
            (("set", "voice_input.asr_provider", "nosuchprov"), 1,
             f"refused: voice_input.asr_provider unchanged: takes a provider id, in any case: {asr}\n"),
            (("set", "voice_input.polish_provider", "nosuchprov"), 1,
             "refused: voice_input.polish_provider unchanged: takes a provider id, in any case: "
             f"{polish}\n"),
        ])
        for key, typed, shown in (("voice_input.doubao_auth_mode", "legacy", '"legacy"'),
                                  ("voice_input.asr_provider", "Groq", '"groq"')):
            with self.subTest(key=key):
                result = self.run_tool("set", key, typed)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (0, f"{key} = {shown}\n", ""))
                self.assertEqual(self.run_tool("get", key).stdout, shown + "\n")

    def test_help_and_an_unknown_subcommand(self):
        cases = [
            # (arguments, status, where the usage goes, what comes before it)
            (["--help"], 0, "stdout", ""),
            (["-h"], 0, "stdout", ""),
            (["frobnicate"], 2, "stderr", "corvane-config: unknown subcommand 'frobnicate'\n"),
            (["--helps"], 2, "stderr", "corvane-config: unknown subcommand '--helps'\n"),
            (["s" * 100_000], 2, "stderr",
             "corvane-config: unknown subcommand '" + "s" * 80 + "... (100000 bytes)'\n"),
        ]
        for args, status, where, before in cases:
            with self.subTest(args=args[0][:20]):
                result = self.run_tool(*args)
                self.assertEqual(result.returncode, status, result.stderr)
                said, other = (result.stdout, result.stderr) if where == "stdout" else (result.stderr, result.stdout)
                self.assertTrue(said.startswith(before + "usage:\n"), said[:300])
                self.assertIn("\n  corvane-config set SECTION.KEY VALUE", said)
                self.assertIn("\n  corvane-config --help, -h", said)
                self.assertEqual(other, "")

    def test_refused_runtime_folder_is_reported_once(self):
        trap = self.runtime / "corvane-quennel"
        trap.mkdir()
        trap.chmod(0o755)
        result = self.run_tool("paths")
        self.assertEqual(result.returncode, 1)
        self.assertNotIn("runtime:", result.stdout)
        self.assertEqual(result.stderr,
                         f"corvane-config: runtime folder is open to other users: {trap}\n")


    def test_missing_runtime_folder_falls_back_and_start_up_runs_in_full(self):
        # A plain credential: sealing it is the last start-up step after a load.
        self.folder.mkdir(parents=True, mode=0o700)
        self.config.write_text('[appearance]\nfont_size = 15\n[ai_assistant]\ntoken_deepseek = "sk-plain"\n')
        gone = self.root / "gone"
        self.env["XDG_RUNTIME_DIR"] = str(gone)
        fallback = f"/tmp/corvane-quennel-{os.geteuid()}"

        result = self.run_tool("get", "appearance.font_size")
        self.assertEqual((result.returncode, result.stdout), (0, "15\n"), result.stderr)
        notes = result.stderr.splitlines()
        self.assertEqual(len(notes), 1, result.stderr)
        self.assertIn(str(gone), notes[0])
        self.assertIn(fallback, notes[0])
        self.assertNotIn("sk-plain", self.config.read_text(), "the credential was sealed")

        result = self.run_tool("paths")
        self.assertIn(f"runtime: {fallback}", result.stdout.splitlines())
        self.assertFalse(gone.exists())

    def write_settings(self, text, base=None):
        """config.toml as given; config.base.toml as given, else the template (no rebuild)."""
        self.folder.mkdir(parents=True, mode=0o700, exist_ok=True)
        template = (Path(BINARY).parent / "config.default.toml").read_text(encoding="utf-8")
        (self.folder / "config.base.toml").write_text(template if base is None else base,
                                                      encoding="utf-8")
        self.config.write_text(text, encoding="utf-8")

    def stored(self, section, key):
        return tomllib.loads(self.config.read_text(encoding="utf-8"))[section][key]

    def test_inline_table_credential_survives_a_rebuild_sealed(self):
        self.write_settings('custom_translation = { api_key = "sk-inline", endpoint = "https://t.test" }\n',
                            base="# an older template\n")
        for _ in range(2):  # the rebuild, then a start with nothing to rebuild
            result = self.run_tool("get", "custom_translation.api_key")
            self.assertEqual((result.returncode, result.stdout, result.stderr), (0, '"***"\n', ""))
        self.assertNotIn("sk-inline", self.config.read_text())
        self.assertTrue(self.stored("custom_translation", "api_key").startswith("dpapi:"))

    def test_credential_under_a_quoted_header_is_sealed(self):
        self.write_settings('["voice_input"]\nasr_token_doubao = "sk-quoted"\n')
        result = self.run_tool("get", "voice_input.asr_token_doubao")
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, '"***"\n', ""))
        text = self.config.read_text()
        self.assertTrue(text.startswith('["voice_input"]\n'), text)
        self.assertNotIn("sk-quoted", text)
        self.assertTrue(self.stored("voice_input", "asr_token_doubao").startswith("dpapi:"))

    def link_settings(self, text, base=None, whole_folder=False):
        """config.toml as a relative link to a file of the user's own folder, holding `text`;
        with `whole_folder`, the configuration folder is the link instead (as GNU Stow makes it)."""
        self.write_settings(text, base)
        dotfiles = self.home / "dotfiles"
        dotfiles.mkdir()
        if whole_folder:
            self.folder.rename(dotfiles / self.folder.name)
            self.folder.symlink_to(os.path.relpath(dotfiles / self.folder.name, self.folder.parent))
            return dotfiles / self.folder.name / self.config.name
        mine = dotfiles / "config.toml"
        self.config.rename(mine)
        self.config.symlink_to(os.path.relpath(mine, self.folder))
        return mine

    def test_a_linked_config_stays_a_link_and_its_file_is_sealed(self):
        # With the template as the base nothing is rebuilt; with an older one the rebuild saves too.
        for base in (None, "# an older template\n"):
            with self.subTest(base=base):
                shutil.rmtree(self.home)
                self.home.mkdir()
                mine = self.link_settings('[custom_translation]\napi_key = "sk-linked"\n', base)
                link = os.readlink(self.config)
                result = self.run_tool("get", "input.schema")
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, '"shuangpin"\n', ""))
                self.assertTrue(self.config.is_symlink())
                self.assertEqual(os.readlink(self.config), link)
                text = mine.read_text(encoding="utf-8")
                self.assertNotIn("sk-linked", text)
                self.assertTrue(tomllib.loads(text)["custom_translation"]["api_key"].startswith("dpapi:"))
                self.assertEqual([p.name for p in mine.parent.iterdir()], ["config.toml"])
                self.assertEqual([p.name for p in self.folder.iterdir() if p.name.startswith("config.toml")],
                                 ["config.toml"])
                result = self.run_tool("get", "custom_translation.api_key")
                self.assertEqual((result.returncode, result.stdout), (0, '"***"\n'), result.stderr)

    def test_a_link_to_a_missing_config_is_left_alone(self):
        mine = self.link_settings("")
        mine.unlink()
        link = os.readlink(self.config)
        result = self.run_tool("set", "appearance.font_size", "14")
        self.assertEqual((result.returncode, result.stdout), (1, ""))
        why = f"it links to {Path(os.path.realpath(mine.parent)) / mine.name}, which does not exist"
        self.assertEqual(result.stderr,
                         f"config.toml not loaded ({why}); showing defaults\n"
                         f"refused: appearance.font_size unchanged: config.toml could not be saved: {why}\n")
        self.assertTrue(self.config.is_symlink())
        self.assertEqual(os.readlink(self.config), link)
        self.assertEqual(list(mine.parent.iterdir()), [])

    def test_get_says_why_config_was_not_loaded(self):
        mine = self.link_settings("")
        end = Path(os.path.realpath(mine.parent)) / mine.name
        loop = mine.parent / "loop.toml"
        cases = [("a link to nothing", lambda: None, f"it links to {end}, which does not exist"),
                 ("a loop", lambda: (loop.symlink_to(self.config), mine.symlink_to(loop)),
                  "its links go round in a loop or run longer than 40"),
                 ("a FIFO", lambda: os.mkfifo(mine), f"{end} is not a regular file")]
        for name, make, why in cases:
            with self.subTest(name):
                for path in (mine, loop):
                    if path.is_symlink() or path.exists():
                        path.unlink()
                make()
                result = self.run_tool("get", "appearance.font_size")
                self.assertEqual((result.returncode, result.stdout), (0, "16\n"))
                self.assertEqual(result.stderr, f"config.toml not loaded ({why}); showing defaults\n")

    def test_a_linked_file_not_the_users_to_replace_is_kept(self):
        """A link, of the file or of its folder, to a read-only file or to another user's: set
        refuses, and neither set nor get replaces the file or changes its mode."""
        cases = [("read-only", lambda mine: mine.chmod(0o444), "which is read-only")]
        if os.geteuid() == 0:
            cases.append(("another user's", lambda mine: os.chown(mine, 65534, 65534),
                          "which belongs to another user"))
        for name, make, why in cases:
            for whole_folder in (False, True):
                with self.subTest(name, whole_folder=whole_folder):
                    shutil.rmtree(self.home)
                    self.home.mkdir()
                    mine = self.link_settings('[appearance]\nfont_size = 15\n',
                                              whole_folder=whole_folder)
                    end = Path(os.path.realpath(mine.parent)) / mine.name
                    mine.chmod(0o644)
                    make(mine)
                    before = os.stat(mine)
                    result = self.run_tool("set", "appearance.font_size", "14")
                    self.assertEqual((result.returncode, result.stdout), (1, ""))
                    self.assertEqual(result.stderr,
                                     "refused: appearance.font_size unchanged: config.toml could not "
                                     f"be saved: it links to {end}, {why}\n")
                    self.assertEqual(self.run_tool("get", "appearance.font_size").stdout, "15\n")
                    after = os.stat(mine)
                    self.assertEqual((after.st_ino, after.st_uid, after.st_mode),
                                     (before.st_ino, before.st_uid, before.st_mode))
                    self.assertEqual(mine.read_text(), '[appearance]\nfont_size = 15\n')

    def test_a_save_that_cannot_be_made_asks_for_no_value(self):
        cases = [("read-only", lambda mine: mine.chmod(0o444), "which is read-only"),
                 ("missing", lambda mine: mine.unlink(), "which does not exist")]
        for name, make, why in cases:
            with self.subTest(name):
                shutil.rmtree(self.home)
                self.home.mkdir()
                mine = self.link_settings('[appearance]\nfont_size = 15\n')
                end = Path(os.path.realpath(mine.parent)) / mine.name
                make(mine)
                process, master, terminal = self.start_with_typing_ahead(("set", "niutrans.apikey", "-"),
                                                                         b"sk-typed-ahead\n")
                out, err = process.communicate(timeout=60)
                refusal = ("refused: niutrans.apikey unchanged: config.toml cannot be saved: "
                           f"it links to {end}, {why}\n")
                loaded = "" if mine.exists() else f"config.toml not loaded (it links to {end}, {why}); showing defaults\n"
                self.assertEqual((process.returncode, out, err.decode()), (1, b"", loaded + refusal))
                self.assert_nothing_typed_is_left(master, terminal)
                if mine.exists():
                    self.assertEqual(mine.read_text(), '[appearance]\nfont_size = 15\n')

    def test_a_credential_key_that_cannot_be_used_is_named_before_the_value_is_asked_for(self):
        keys = self.home / ".config" / "corvane-quennel"
        key = keys / "credential.key"

        def link(_):
            (self.home / "elsewhere.key").write_bytes(b"k" * 32)
            key.symlink_to(self.home / "elsewhere.key")

        cases = [("a link", link, f"{key} is a symbolic link, and the key is read only from a file of its own"),
                 ("5 bytes", lambda _: key.write_bytes(b"short"), f"{key} holds 5 bytes, not a key of 32"),
                 ("a file where its folder should be", lambda _: (shutil.rmtree(keys), keys.write_bytes(b"")),
                  f"{keys}, the key's folder, is not a folder")]
        for name, make, why in cases:
            with self.subTest(name):
                shutil.rmtree(self.home)
                keys.mkdir(parents=True)
                make(None)
                process, master, terminal = self.start_with_typing_ahead(("set", "niutrans.apikey", "-"),
                                                                         b"sk-typed-ahead\n")
                out, err = process.communicate(timeout=60)
                self.assertEqual((process.returncode, out, err.decode()),
                                 (1, b"", f"refused: niutrans.apikey unchanged: cannot seal the credential: {why}\n"))
                self.assert_nothing_typed_is_left(master, terminal)
                self.assertNotIn(b"sk-typed-ahead", self.shown(master))
                # A value given on the command line meets the key only as it is sealed: the same reason.
                result = self.run_tool("set", "niutrans.apikey", "sk-given")
                self.assertEqual((result.returncode, result.stdout), (1, ""))
                self.assertTrue(result.stderr.endswith(f": cannot seal the credential: {why}\n"), result.stderr)
                self.assertNotIn("sk-", self.config.read_text() if self.config.exists() else "")

    def test_a_key_folder_that_lost_its_bits_takes_the_credential_either_way(self):
        """The user's own key folder without its write bit, or without any, with a key in it or
        none yet: a credential from standard input is sealed as one given on the command line is,
        and the folder is the user's alone again."""
        keys = self.home / ".config" / "corvane-quennel"
        for mode in (0o500, 0o000):
            for key_there in (False, True):
                for value in ("-", "sk-given"):
                    with self.subTest(mode=oct(mode), key_there=key_there, value=value):
                        shutil.rmtree(self.home)
                        keys.mkdir(parents=True)
                        if key_there:
                            (keys / "credential.key").write_bytes(os.urandom(32))
                            (keys / "credential.key").chmod(0o600)
                        keys.chmod(mode)
                        result = self.run_tool("set", "niutrans.apikey", value, stdin="sk-typed\n",
                                               held_to_permissions=True)
                        self.assertEqual((result.returncode, result.stdout, result.stderr),
                                         (0, 'niutrans.apikey = "***"\n', ""))
                        self.assertEqual(mode_of(keys), 0o700)
                        self.assertTrue(self.read_toml()["niutrans"]["apikey"].startswith("dpapi:"))

    def test_set_says_the_layout_is_at_fault(self):
        for text in ('[input]\n"schema" = "wubi"\n', 'input.schema = "wubi"\n',
                     'input = { schema = "wubi" }\n'):
            with self.subTest(text=text):
                self.write_settings(text)
                result = self.run_tool("set", "input.schema", "quanpin")
                self.assertEqual((result.returncode, result.stdout), (1, ""))
                self.assertEqual(result.stderr,
                                 "refused: input.schema unchanged: config.toml is laid out in a way "
                                 "the editor cannot follow around input.schema; edit it by hand\n")
                self.assertEqual(self.config.read_text(), text)

    def test_a_configuration_folder_that_cannot_be_made_is_named_with_its_reason(self):
        blocker = self.root / "a-file"
        blocker.write_text("")
        cases = [(blocker / "settings", "Not a directory")]
        if os.geteuid() != 0:  # root writes anywhere
            locked = self.root / "locked"
            locked.mkdir(mode=0o500)
            cases.append((locked / "settings", "Permission denied"))
        for folder, reason in cases:
            with self.subTest(folder=folder):
                self.env["TARNWICK_IME_CONFIG_DIR"] = str(folder)
                result = self.run_tool("set", "appearance.font_size", "14")
                self.assertEqual((result.returncode, result.stdout), (1, ""), result.stderr)
                self.assertIn(f"the configuration folder {folder} could not be made: {reason}\n", result.stderr)
                self.assertNotIn("config.default.toml", result.stderr)

    def test_unusable_runtime_folder_is_named_with_its_reason(self):
        self.assertEqual(self.run_tool("set", "appearance.font_size", "15").returncode, 0)
        trap = self.runtime / "corvane-quennel"
        trap.chmod(0o755)
        reason = f"runtime folder is open to other users: {trap}"
        cases = [
            (("get", "appearance.font_size"), 0, "16\n",
             f"config.toml not loaded ({reason}); showing defaults\n"),
            (("set", "appearance.font_size", "14"), 1, "",
             f"config.toml not loaded ({reason}); showing defaults\n"
             f"refused: appearance.font_size unchanged: cannot lock config.toml: {reason}\n"),
        ]
        for args, code, out, message in cases:
            with self.subTest(args=args):
                result = self.run_tool(*args)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (code, out, message))
        self.assertIn("font_size = 15", self.config.read_text())


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
