#!/usr/bin/env python3
"""Runs `corvane-probe query` (romaji, full and double pinyin, wubi) on small data folders and on the prepared one.

    probe_query_test.py PROBE

A bad dictionary file must never crash the probe: the query still exits 0 (romaji still lists the
kana forms of the input). The prepared data folder (CORVANE_PREPARED_DATA) is checked when built.
"""

import importlib.util
import os
import random
import resource
import select
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PROBE = None
PREPARED = Path(os.environ.get("CORVANE_PREPARED_DATA", ROOT / "build" / "data"))

_spec = importlib.util.spec_from_file_location("prepare_resources", ROOT / "tools" / "prepare-resources.py")
prepare = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(prepare)


def probe_environment(data_folder, home):
    """The environment of a probe on `data_folder` whose private home is also its configuration
    folder."""
    return dict(os.environ, TARNWICK_IME_DATA_DIR=str(data_folder), TARNWICK_IME_CONFIG_DIR=str(home),
                HOME=str(home), XDG_CONFIG_HOME=str(home), XDG_DATA_HOME=str(home))


class ProbeBatch:
    """One `corvane-probe batch` on a data folder with a private home (holding `settings` as
    config.toml when given) that runs many commands: one start and one load of the data for all of
    them. run() answers as run_probe does."""

    def __init__(self, probe, data_folder, settings=None):
        self._home = tempfile.TemporaryDirectory()
        home = Path(self._home.name)
        if settings is not None:
            (home / "config.toml").write_text(settings, encoding="utf-8")
        self._errors = open(home / "stderr", "wb")
        self._process = subprocess.Popen([probe, "batch"], env=probe_environment(data_folder, home),
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self._errors)
        self._pending = b""

    def _fill(self, deadline):
        """More of the answers, or TimeoutError once `deadline` has passed."""
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([self._process.stdout], [], [], left)[0]:
            raise TimeoutError("corvane-probe batch gave no answer in time")
        chunk = os.read(self._process.stdout.fileno(), 1 << 16)
        if not chunk:
            raise EOFError(f"corvane-probe batch ended: {(Path(self._home.name) / 'stderr').read_text()}")
        self._pending += chunk

    def _take(self, size):
        taken, self._pending = self._pending[:size], self._pending[size:]
        return taken

    def run(self, *args, timeout=120):
        assert all("\t" not in arg and "\n" not in arg for arg in args), args
        self._process.stdin.write(("\t".join(args) + "\n").encode())
        self._process.stdin.flush()
        deadline = time.monotonic() + timeout
        while b"\n" not in self._pending:
            self._fill(deadline)
        _, status, _, out_size, _, err_size = self._take(self._pending.index(b"\n") + 1).split()
        while len(self._pending) < int(out_size) + int(err_size):
            self._fill(deadline)
        out = self._take(int(out_size))
        err = self._take(int(err_size))
        return int(status), out.decode("utf-8"), err.decode("utf-8", "replace")

    def close(self):
        """Ends the probe; AssertionError when it did not end well (a sanitizer's report at exit
        fails it as it would fail a probe run on its own)."""
        self._process.stdin.close()
        try:
            status = self._process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self._process.kill()
            status = self._process.wait()
        self._process.stdout.close()
        self._errors.close()
        errors = (Path(self._home.name) / "stderr").read_text(errors="replace")
        self._home.cleanup()
        if status != 0:
            raise AssertionError(f"corvane-probe batch ended with status {status}: {errors}")


# Commands that keep nothing from one run to the next, and so may share a probe process: its start
# under the sanitizers costs more than most commands.
BATCHED_COMMANDS = {"query", "lookup", "session", "page", "window"}
_batches = {}


def _close_batch(key):
    batch = _batches.pop(key, None)
    if batch is not None:
        batch.close()


def _batch(probe, data_folder, settings):
    """The probe that answers commands on `data_folder` with `settings`, one for each settings text:
    on the prepared data folder, which no test changes, for the whole module; on a folder of a
    test's own, until a run asks for another folder (the folder goes with its test)."""
    key = (probe, str(data_folder), settings)
    if key not in _batches:
        for other in [k for k in _batches if k[1] not in (str(PREPARED), str(data_folder))]:
            _close_batch(other)
        _batches[key] = ProbeBatch(probe, data_folder, settings)
        # After the tests of the module, where a failure to end still fails the run.
        unittest.addModuleCleanup(_close_batch, key)
    return _batches[key]


def run_probe(probe, data_folder, *args, timeout=120, settings=None):
    """The probe on a data folder, with a private empty home that is also the configuration
    folder (holding `settings` as config.toml when given): (exit status, stdout, stderr). The
    commands that keep nothing between runs share one probe for a folder and settings text."""
    if args and args[0] in BATCHED_COMMANDS:
        return _batch(probe, data_folder, settings).run(*args, timeout=timeout)
    with tempfile.TemporaryDirectory() as home:
        if settings is not None:
            (Path(home) / "config.toml").write_text(settings, encoding="utf-8")
        done = subprocess.run([probe, *args], env=probe_environment(data_folder, home), capture_output=True,
                              timeout=timeout)
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8", "replace")


def run_query(data_folder, keys, scheme="romaji", layout=None):
    layout_args = ["--layout", layout] if layout else []
    return run_probe(PROBE, data_folder, "query", "--scheme", scheme, *layout_args, keys)


def rows(stdout):
    return [line.split("\t") for line in stdout.splitlines()]


def tiny_dictionary():
    words = [("かな".encode(), "仮名".encode(), 0, 0, 100), ("かな".encode(), "哉".encode(), 0, 0, 300)]
    return prepare.japanese_dictionary_bytes(words, 1, b"\0\0")


def patched(data, offset, value, width):
    return data[:offset] + value.to_bytes(width, "little") + data[offset + width:]


class BadDictionaryTest(unittest.TestCase):
    def test_bad_files_leave_the_kana_forms(self):
        good = tiny_dictionary()
        cases = {
            "55 bytes": good[:55],
            "wrong magic": b"X" + good[1:],
            "version 2": patched(good, 8, 2, 4),
            "n = 4473": patched(good, 16, 4473, 4),
            "2,000,001 entries": patched(good, 12, 2_000_001, 4),
            "entries offset 55": patched(good, 24, 55, 8),
            "pool past the end": patched(good, 40, len(good) + 1, 8),
            "context id = n": patched(good, 56 + 12, 1, 2),
            "truncated": good[:-3],
        }
        with tempfile.TemporaryDirectory() as folder:
            for name, data in cases.items():
                (Path(folder) / "dict_japanese.dat").write_bytes(data)
                code, out, err = run_query(folder, "kana")
                self.assertEqual(code, 0, f"{name}: {err}")
                self.assertEqual(rows(out), [["かな", "8", "1000000", "kana"], ["カナ", "8", "999999", "kana"]],
                                 name)

    def test_a_good_file_gives_words(self):
        with tempfile.TemporaryDirectory() as folder:
            (Path(folder) / "dict_japanese.dat").write_bytes(tiny_dictionary())
            code, out, err = run_query(folder, "kana")
            self.assertEqual(code, 0, err)
            self.assertEqual(rows(out)[0], ["仮名", "0", str(900000 - 100), "kana"])

    def test_usage(self):
        with tempfile.TemporaryDirectory() as folder:
            self.assertEqual(run_probe(PROBE, folder, "query", "--scheme", "nope", "ka")[0], 2)


TRANSPOSITION_ON = "[quanpin]\nautocorrect_transposition = true\n"

# Two letters typed swapped, and the word meant.
TRANSPOSED_TYPING = [("zhognguo", "中国"), ("nihoa", "你好")]
# The words they mean, and their first syllables.
TRANSPOSITION_WORDS = [("zhong'guo", "中国", 3000), ("zhong", "中", 1000), ("guo", "国", 900),
                       ("ni'hao", "你好", 2000), ("ni", "你", 1000), ("hao", "好", 900)]


def check_transposition_setting(test, probe, data_folder, command):
    """Each text of TRANSPOSED_TYPING typed into `command` (query or session): the word meant
    comes first with the correction turned on in config.toml, and not with the defaults."""
    for keys, meant in TRANSPOSED_TYPING:
        with test.subTest(command=command, keys=keys):
            shown = {}
            for name, settings in (("on", TRANSPOSITION_ON), ("off", None)):
                code, out, err = run_probe(probe, data_folder, command, "--scheme", "quanpin", keys, timeout=300,
                                           settings=settings)
                test.assertEqual(code, 0, err)
                lines = [line for line in out.splitlines() if "\t" in line]
                shown[name] = lines[0].split("\t")[0] if lines else ""
            test.assertEqual(shown["on"], meant, "config.toml turns the correction on")
            test.assertNotEqual(shown["off"], meant, "the correction is off by default")


def tiny_pinyin_database(path, rows):
    """orvel.db with the pinyin tables the (key, value, weight) rows need."""
    db = sqlite3.connect(path)
    for key, value, weight in rows:
        syllables = key.split("'")
        table = f"tbl_{len(syllables)}_{key[0]}"
        db.execute(f"CREATE TABLE IF NOT EXISTS {table}(key TEXT, jp TEXT, value TEXT, weight INTEGER)")
        db.execute(f"INSERT INTO {table} VALUES(?,?,?,?)", (key, "".join(s[0] for s in syllables), value, weight))
    db.commit()
    db.close()


class QuanpinTest(unittest.TestCase):
    def test_words_with_kind_weight_and_reading(self):
        with tempfile.TemporaryDirectory() as folder:
            tiny_pinyin_database(Path(folder) / "orvel.db",
                                 [("ni'hao", "你好", 2000), ("ni", "你", 1000), ("hao", "好", 900)])
            code, out, err = run_query(folder, "nihao", "quanpin")
            self.assertEqual(code, 0, err)
            self.assertEqual(rows(out), [["你好", "0", "2000", "ni'hao"], ["你", "0", "1000", "ni"]])

    def test_transposed_letters_are_corrected_when_config_toml_asks(self):
        with tempfile.TemporaryDirectory() as folder:
            tiny_pinyin_database(Path(folder) / "orvel.db", TRANSPOSITION_WORDS)
            check_transposition_setting(self, PROBE, folder, "query")

    def test_bad_databases_give_no_candidates_and_no_crash(self):
        cases = {"missing": None, "not a database": b"not a database" * 100, "empty": b""}
        for name, content in cases.items():
            with tempfile.TemporaryDirectory() as folder:
                if content is not None:
                    (Path(folder) / "orvel.db").write_bytes(content)
                code, out, err = run_query(folder, "nihao", "quanpin")
                self.assertEqual(code, 0, f"{name}: {err}")
                self.assertEqual(out, "", name)


@unittest.skipUnless((PREPARED / "orvel.db").is_file(), f"{PREPARED} has not been prepared")
class RealPinyinTest(unittest.TestCase):
    def texts(self, keys):
        code, out, err = run_query(PREPARED, keys, "quanpin")
        self.assertEqual(code, 0, err)
        for row in rows(out):
            self.assertEqual(len(row), 4, row)
        return [row[0] for row in rows(out)]

    def test_everyday_input(self):
        self.assertEqual(self.texts("nihao")[0], "你好")
        self.assertIn("今天天气很好", self.texts("jintiantianqihenhao")[:3])

    def test_transposed_letters_are_corrected_when_config_toml_asks(self):
        check_transposition_setting(self, PROBE, PREPARED, "query")

    def test_trailing_capitals_are_letters_without_help_codes(self):
        # The prepared data ships no help-code table.
        for keys, same_as in (("niRX", "nirx"), ("XIAN", "xian")):
            self.assertTrue(self.texts(keys), keys)
            self.assertEqual(self.texts(keys), self.texts(same_as), keys)

    def test_an_incomplete_last_syllable_still_gets_candidates(self):
        for keys in ("zhongg", "nih"):
            self.assertTrue(self.texts(keys), keys)

    def test_the_rendered_page_shows_the_first_candidate_with_its_ipa(self):
        with tempfile.TemporaryDirectory() as home:
            png = Path(home) / "p.png"
            env = dict(os.environ, TARNWICK_IME_DATA_DIR=str(PREPARED), TARNWICK_IME_CONFIG_DIR=home,
                       HOME=home, XDG_CONFIG_HOME=home, XDG_DATA_HOME=home)
            done = subprocess.run([PROBE, "render", "candidates", "--scheme", "quanpin", "nihao", "--out", str(png)],
                                  env=env, capture_output=True, timeout=120)
            self.assertEqual(done.returncode, 0, done.stderr.decode("utf-8", "replace"))
            lines = done.stdout.decode("utf-8").splitlines()
            width, height = (int(v) for v in lines[0].split()[1:3])
            text, ipa = lines[1].split(" ", 6)[6].split(" | ")
            self.assertEqual(text, "你好")
            self.assertTrue(ipa.strip(), lines[1])
            header = png.read_bytes()[:24]
            self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual((int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")),
                             (width, height))


class ShuangpinTest(unittest.TestCase):
    ROWS = [("zhong'guo", "中国", 2000), ("zhang'guo", "张国", 700), ("zhong", "中", 1000)]

    def test_pairs_read_under_the_layout(self):
        # vs is zhong and vh zhang under xiaohe; guobiao types zhong as vs too.
        cases = [("xiaohe", "vsgo", "中国"), ("xiaohe", "vhgo", "张国"), ("guobiao", "vsgo", "中国")]
        with tempfile.TemporaryDirectory() as folder:
            tiny_pinyin_database(Path(folder) / "orvel.db", self.ROWS)
            for layout, keys, first in cases:
                code, out, err = run_query(folder, keys, "shuangpin", layout)
                self.assertEqual(code, 0, f"{layout} {keys}: {err}")
                self.assertEqual(rows(out)[0][0], first, f"{layout} {keys}")
            code, out, err = run_query(folder, "vsgo", "shuangpin")
            self.assertEqual(rows(out), [["中国", "0", "2000", "zhong'guo"], ["中", "0", "1000", "zhong"]], err)

    def test_unknown_layout_is_a_usage_error(self):
        with tempfile.TemporaryDirectory() as folder:
            code, out, err = run_query(folder, "vsgo", "shuangpin", "nope")
            self.assertEqual((code, out), (2, ""))
            self.assertIn("unknown layout nope", err)

    def test_bad_databases_give_no_candidates_and_no_crash(self):
        for name, content in {"missing": None, "not a database": b"not a database" * 100}.items():
            with tempfile.TemporaryDirectory() as folder:
                if content is not None:
                    (Path(folder) / "orvel.db").write_bytes(content)
                code, out, err = run_query(folder, "vsgo", "shuangpin")
                self.assertEqual((code, out), (0, ""), f"{name}: {err}")
                self.assertEqual((Path(folder) / "orvel.db").exists(), content is not None, name)


@unittest.skipUnless((PREPARED / "orvel.db").is_file(), f"{PREPARED} has not been prepared")
class RealShuangpinTest(unittest.TestCase):
    def test_everyday_input(self):
        for keys, first, reading in (("vsgo", "中国", "zhong'guo"), ("nihc", "你好", "ni'hao")):
            code, out, err = run_query(PREPARED, keys, "shuangpin", "xiaohe")
            self.assertEqual(code, 0, err)
            self.assertEqual([rows(out)[0][0], rows(out)[0][3]], [first, reading], keys)

    def test_trailing_capitals_are_letters_without_help_codes(self):
        # The prepared data ships no help-code table.
        lists = []
        for keys in ("vsgoWy", "vsgowy"):
            code, out, err = run_query(PREPARED, keys, "shuangpin", "xiaohe")
            self.assertEqual(code, 0, err)
            lists.append(rows(out))
        self.assertTrue(lists[0])
        self.assertEqual(lists[0], lists[1])

    def test_vhgo_reads_zhang_guo_under_xiaohe(self):
        code, out, err = run_query(PREPARED, "vhgo", "shuangpin", "xiaohe")
        self.assertEqual(code, 0, err)
        self.assertEqual(rows(out)[0][3], "zhang'guo")


@unittest.skipUnless((PREPARED / "dict_japanese.dat").is_file(), f"{PREPARED} has not been prepared")
class RealDictionaryTest(unittest.TestCase):
    def texts(self, keys):
        code, out, err = run_query(PREPARED, keys)
        self.assertEqual(code, 0, err)
        return [row[0] for row in rows(out)]

    def test_common_words(self):
        self.assertIn("東京", self.texts("toukyou")[:3])
        self.assertEqual(self.texts("nihongo")[0], "日本語")

    def test_everyday_sentences_come_first(self):
        cases = {
            "suru": "する",
            "kyouhaiitenkidesune": "今日はいい天気ですね",
            "ashitaaimashou": "明日会いましょう",
            "sakuseishi": "作成し",
        }
        for keys, first in cases.items():
            self.assertEqual(self.texts(keys)[0], first, keys)


@unittest.skipUnless((PREPARED / "orvel.db").is_file(), f"{PREPARED} has not been prepared")
class DamagedModelTest(unittest.TestCase):
    def test_a_model_the_probe_crashed_on_is_refused_at_the_next_start(self):
        # Random bytes in the middle of sc.lm, as a bad disk leaves them: the library reads far
        # outside the model on the first sentence it scores.
        with tempfile.TemporaryDirectory() as folder:
            data, home = Path(folder) / "data", Path(folder) / "home"
            data.mkdir()
            home.mkdir()
            for name in ("orvel.db", "dict_pinyin.dat"):
                shutil.copy(PREPARED / name, data / name)
            model = bytearray((PREPARED / "sc.lm").read_bytes())
            model[3_000_000:3_000_000 + 65536] = random.Random(97).randbytes(65536)
            (data / "sc.lm").write_bytes(model)
            (home / "config.toml").write_text("[general]\ndiagnostic_log = true\n", encoding="utf-8")

            def query(crashes=False):
                # A probe that crashes on purpose leaves no core file in the build tree.
                no_core = (lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0))) if crashes else None
                done = subprocess.run([PROBE, "query", "--scheme", "quanpin", "nihao"],
                                      env=probe_environment(data, home), capture_output=True, timeout=120,
                                      preexec_fn=no_core)
                return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8", "replace")

            code, _, err = query(crashes=True)
            self.assertNotEqual(code, 0, f"the damage did not end the first probe: {err}")
            code, out, err = query()
            self.assertEqual(code, 0, err)
            self.assertEqual(rows(out)[0][0], "你好")
            log = (data / "logs" / "TarnwickIME诊断日志.log").read_text(encoding="utf-8-sig")
            self.assertIn(f"Language model not loaded: {data / 'sc.lm'}: ", log)
            self.assertIn("the file is damaged: replace it", log)


class WubiTest(unittest.TestCase):
    def test_a_missing_dictionary_gives_no_candidates(self):
        with tempfile.TemporaryDirectory() as folder:
            code, out, err = run_query(folder, "khlg", "wubi")
            self.assertEqual((code, out), (0, ""), err)
            self.assertFalse((Path(folder) / "orvel.db").exists())


@unittest.skipUnless((PREPARED / "orvel.db").is_file(), f"{PREPARED} has not been prepared")
class RealWubiTest(unittest.TestCase):
    def test_common_words(self):
        code, out, err = run_query(PREPARED, "khlg", "wubi")
        self.assertEqual(code, 0, err)
        self.assertEqual(rows(out)[0][:2], ["中国", "0"])


if __name__ == "__main__":
    PROBE = sys.argv.pop(1)
    unittest.main(verbosity=1)
