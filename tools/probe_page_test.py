#!/usr/bin/env python3
"""Runs `corvane-probe page` on a small data folder and on the prepared one.

    probe_page_test.py PROBE

The page is built as the candidate window gets it: each item with its IPA under the selected
rule of the data folder's ipa folder. The prepared data folder (CORVANE_PREPARED_DATA) is
checked when built.
"""

import os
import sys
import tempfile
import unittest
from pathlib import Path

from probe_query_test import run_probe, tiny_pinyin_database

ROOT = Path(__file__).resolve().parent.parent
PROBE = None
PREPARED = Path(os.environ.get("CORVANE_PREPARED_DATA", ROOT / "build" / "data"))


def run_page(data_folder, scheme, *keys):
    return run_probe(PROBE, data_folder, "page", "--scheme", scheme, *keys, timeout=300)


def items(stdout):
    return [line.split("\t") for line in stdout.splitlines()]


class SmallFolderTest(unittest.TestCase):
    def test_transcriptions_and_open_choices(self):
        with tempfile.TemporaryDirectory() as folder:
            tiny_pinyin_database(Path(folder) / "orvel.db",
                                 [("zhong'guo", "中国", 2000), ("zhong", "中", 1000), ("zhong", "种", 900)])
            ipa = Path(folder) / "ipa"
            ipa.mkdir()
            # 种 has two readings of the syllable zhong: the page asks for a choice.
            (ipa / "beijing-toned.tsv").write_text(
                "中\tzhong\tʈʂʊŋ˥\t1\n国\tguo\tkuo˧˥\t2\n种\tzhong\tʈʂʊŋ˨˩˦\t3\n种\tzhong\tʈʂʊŋ˥˩\t4\n",
                encoding="utf-8")
            code, out, err = run_page(folder, "quanpin", "zhongguo")
            self.assertEqual(code, 0, err)
            self.assertEqual(items(out)[0], ["中国", "ʈʂʊŋ˥ kuo˧˥"])
            code, out, err = run_page(folder, "quanpin", "zhong")
            self.assertEqual(code, 0, err)
            self.assertIn(["种", "选择读音"], items(out))

    def test_without_ipa_tables_the_page_has_no_transcription(self):
        with tempfile.TemporaryDirectory() as folder:
            tiny_pinyin_database(Path(folder) / "orvel.db", [("zhong'guo", "中国", 2000)])
            code, out, err = run_page(folder, "quanpin", "zhongguo")
            self.assertEqual(code, 0, err)
            self.assertEqual(items(out)[0], ["中国", ""])

    def test_the_page_has_the_configured_size(self):
        with tempfile.TemporaryDirectory() as folder:
            tiny_pinyin_database(Path(folder) / "orvel.db",
                                 [("ni", "你", 1000), ("ni", "泥", 900), ("ni", "呢", 800), ("ni", "尼", 700)])
            code, out, err = run_probe(PROBE, folder, "page", "--scheme", "quanpin", "ni",
                                       settings="[appearance]\npage_size = 3\n")
            self.assertEqual(code, 0, err)
            self.assertEqual([item[0] for item in items(out)], ["你", "泥", "呢"])

    def test_usage(self):
        with tempfile.TemporaryDirectory() as folder:
            for args in (["--scheme", "nope", "ni"], ["--scheme", "quanpin"]):
                self.assertEqual(run_probe(PROBE, folder, "page", *args)[0], 2, args)


@unittest.skipUnless((PREPARED / "orvel.db").is_file(), f"{PREPARED} has not been prepared")
class RealDataTest(unittest.TestCase):
    def test_zhongguo(self):
        code, out, err = run_page(PREPARED, "quanpin", "zhongguo")
        self.assertEqual(code, 0, err)
        text, ipa = items(out)[0]
        self.assertEqual(text, "中国")
        self.assertTrue(ipa and ipa != "选择读音", out)


if __name__ == "__main__":
    PROBE = sys.argv.pop(1)
    unittest.main(verbosity=1)
