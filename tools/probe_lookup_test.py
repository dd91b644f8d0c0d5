#!/usr/bin/env python3
"""Runs `corvane-probe lookup` on small data folders and on the prepared one.

    probe_lookup_test.py PROBE

A missing orvel.db is reported and never created. The prepared data folder
(CORVANE_PREPARED_DATA) is checked when it has been built.
"""

import os
import sqlite3
import sys
import tempfile
import unittest
from pathlib import Path

from probe_query_test import run_probe

ROOT = Path(__file__).resolve().parent.parent
PROBE = None
PREPARED = Path(os.environ.get("CORVANE_PREPARED_DATA", ROOT / "build" / "data"))


def run_lookup(data_folder, *args):
    return run_probe(PROBE, data_folder, "lookup", *args)


def words(stdout):
    lines = stdout.splitlines()
    return [line.split("\t") for line in lines[1:] if not line.startswith("fuzzy\t")]


def tiny_dictionary(path):
    rows = {"tbl_1_n": [("ni", "n", "你", 1000), ("ni", "n", "泥", 500)],
            "tbl_2_n": [("ni'hao", "nh", "你好", 2000), ("ni'hao", "nh", "拟好", 10)],
            "tbl_2_z": [("zhi'shi", "zs", "知识", 800)]}
    with sqlite3.connect(path) as db:
        for table, values in rows.items():
            db.execute(f'CREATE TABLE "{table}"(key TEXT, jp TEXT, value TEXT, weight INTEGER)')
            db.executemany(f'INSERT INTO "{table}" VALUES(?,?,?,?)', values)


class SmallFolderTest(unittest.TestCase):
    def test_words_best_first(self):
        with tempfile.TemporaryDirectory() as folder:
            tiny_dictionary(Path(folder) / "orvel.db")
            code, out, err = run_lookup(folder, "ni'hao")
            self.assertEqual(code, 0, err)
            self.assertEqual(out.splitlines()[0], "syllables ni'hao")
            self.assertEqual(words(out), [["你好", "2000", "ni'hao"], ["拟好", "10", "ni'hao"]])
            code, out, err = run_lookup(folder, "nihao")
            self.assertEqual(words(out)[0][0], "你好")

    def test_fuzzy_spellings(self):
        with tempfile.TemporaryDirectory() as folder:
            tiny_dictionary(Path(folder) / "orvel.db")
            code, out, err = run_lookup(folder, "--fuzzy", "5", "zisi")
            self.assertEqual(code, 0, err)
            self.assertEqual(words(out)[0], ["知识", "800", "zhi'shi"])
            self.assertIn("fuzzy\t知识\t800\tzhi'shi\tzi'si", out.splitlines())

    def test_missing_database_is_reported_and_not_created(self):
        with tempfile.TemporaryDirectory() as folder:
            code, out, err = run_lookup(folder, "ni'hao")
            self.assertEqual(code, 1)
            self.assertIn("cannot open", err)
            self.assertFalse((Path(folder) / "orvel.db").exists())

    def test_usage(self):
        with tempfile.TemporaryDirectory() as folder:
            for args in ([], ["--limit", "0", "ni"], ["--fuzzy"], ["--fuzzy", "x", "ni"], ["ni", "hao"]):
                self.assertEqual(run_lookup(folder, *args)[0], 2, args)


@unittest.skipUnless((PREPARED / "orvel.db").is_file(), f"{PREPARED} has not been prepared")
class RealDictionaryTest(unittest.TestCase):
    def test_common_words(self):
        code, out, err = run_lookup(PREPARED, "ni'hao")
        self.assertEqual(code, 0, err)
        self.assertIn("你好", [word[0] for word in words(out)[:3]])


if __name__ == "__main__":
    PROBE = sys.argv.pop(1)
    unittest.main(verbosity=1)
