#!/usr/bin/env python3
"""Runs `corvane-probe session` on a small data folder and on the prepared one.

    probe_session_test.py PROBE

The session is the real one: its providers open the data folder's files, and the preedit and
segment offsets come from the candidates. The prepared data folder (CORVANE_PREPARED_DATA) is
checked when built.
"""

import os
import sys
import tempfile
import unittest
from pathlib import Path

from probe_query_test import TRANSPOSITION_WORDS, check_transposition_setting, run_probe, tiny_pinyin_database

ROOT = Path(__file__).resolve().parent.parent
PROBE = None
PREPARED = Path(os.environ.get("CORVANE_PREPARED_DATA", ROOT / "build" / "data"))


def run_session(data_folder, scheme, *keys):
    return run_probe(PROBE, data_folder, "session", "--scheme", scheme, *keys, timeout=300)


def parsed(stdout):
    lines = stdout.splitlines()
    preedit = lines[0].removeprefix("preedit: ")
    offsets = lines[1].removeprefix("offsets:").split()
    return preedit, [int(o) for o in offsets], [line.split("\t") for line in lines[2:]]


class SmallFolderTest(unittest.TestCase):
    def test_preedit_offsets_and_candidates(self):
        with tempfile.TemporaryDirectory() as folder:
            tiny_pinyin_database(Path(folder) / "orvel.db", [("ni'hao", "你好", 2000), ("ni", "你", 1000)])
            code, out, err = run_session(folder, "quanpin", "ni", "hao")
            self.assertEqual(code, 0, err)
            preedit, offsets, candidates = parsed(out)
            self.assertEqual((preedit, offsets), ("ni'hao", [0, 2, 5]))
            self.assertEqual(candidates[0], ["你好", "0", "2000", "ni'hao", "ni'hao"])

    def test_double_pinyin_session_has_candidates(self):
        with tempfile.TemporaryDirectory() as folder:
            tiny_pinyin_database(Path(folder) / "orvel.db", [("ni'hao", "你好", 2000), ("ni", "你", 1000)])
            code, out, err = run_session(folder, "shuangpin", "nihc")  # xiaohe: hc is hao
            self.assertEqual(code, 0, err)
            candidates = parsed(out)[2]
            self.assertTrue(candidates, out)
            self.assertEqual(candidates[0][0], "你好")

    def test_transposed_letters_are_corrected_when_config_toml_asks(self):
        with tempfile.TemporaryDirectory() as folder:
            tiny_pinyin_database(Path(folder) / "orvel.db", TRANSPOSITION_WORDS)
            check_transposition_setting(self, PROBE, folder, "session")

    def test_a_missing_folder_gives_the_typed_text_and_no_crash(self):
        with tempfile.TemporaryDirectory() as folder:
            for scheme in ("quanpin", "shuangpin", "wubi", "japanese-romaji"):
                code, out, err = run_session(Path(folder) / "none", scheme, "ggll")
                self.assertEqual(code, 0, f"{scheme}: {err}")
                self.assertTrue(out.startswith("preedit: "), scheme)

    def test_usage(self):
        with tempfile.TemporaryDirectory() as folder:
            for args in (["--scheme", "nope", "ni"], ["--scheme", "quanpin"], ["--scheme", "quanpin", "--limit", "x", "ni"]):
                self.assertEqual(run_probe(PROBE, folder, "session", *args)[0], 2, args)


@unittest.skipUnless((PREPARED / "orvel.db").is_file(), f"{PREPARED} has not been prepared")
class RealDataTest(unittest.TestCase):
    def test_nihao(self):
        code, out, err = run_session(PREPARED, "quanpin", "nihao")
        self.assertEqual(code, 0, err)
        preedit, offsets, candidates = parsed(out)
        self.assertEqual((preedit, offsets), ("ni'hao", [0, 2, 5]))
        self.assertEqual(candidates[0][0], "你好")

    def test_transposed_letters_are_corrected_when_config_toml_asks(self):
        check_transposition_setting(self, PROBE, PREPARED, "session")

    def test_double_pinyin(self):
        code, out, err = run_session(PREPARED, "shuangpin", "vsgo")
        self.assertEqual(code, 0, err)
        self.assertEqual(parsed(out)[2][0][0], "中国")

    def test_trailing_capitals_are_letters_without_help_codes(self):
        # The prepared data ships no help-code table.
        for scheme, keys, preedit, same_as in (("quanpin", "XIAN", "XIAN", "xian"),
                                               ("quanpin", "NIHAO", "NI'HAO", "nihao"),
                                               ("shuangpin", "vsgoWy", "zhong'guo'w'y", "vsgowy")):
            code, out, err = run_session(PREPARED, scheme, keys)
            self.assertEqual(code, 0, err)
            shown, offsets, candidates = parsed(out)
            self.assertEqual(shown, preedit, keys)
            self.assertTrue(candidates, keys)
            code, out, err = run_session(PREPARED, scheme, same_as)
            self.assertEqual(code, 0, err)
            self.assertEqual((offsets, candidates), parsed(out)[1:], keys)

    def test_wubi_and_romaji(self):
        code, out, err = run_session(PREPARED, "wubi", "khlg")
        self.assertEqual(code, 0, err)
        self.assertEqual(parsed(out)[2][0][0], "中国")
        code, out, err = run_session(PREPARED, "japanese-romaji", "nihongo")
        self.assertEqual(code, 0, err)
        self.assertEqual(parsed(out)[0], "nihongo")


if __name__ == "__main__":
    PROBE = sys.argv.pop(1)
    unittest.main(verbosity=1)
