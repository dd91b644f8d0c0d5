#!/usr/bin/env python3
"""The accuracy clause builder: cutting manual-page text into clauses and reading them."""

import importlib.util
import unittest
from pathlib import Path

_spec = importlib.util.spec_from_file_location("accuracy_clauses", Path(__file__).with_name("accuracy_clauses.py"))
clauses = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(clauses)


class CuttingTest(unittest.TestCase):
    def test_requests_and_escapes_leave_han_runs_of_two_to_twenty(self):
        page = ".TH LS 1\n.SH 名称\n\\fB列出\\fR目录内容，以及\\-文件\n.\\\" 注释不算\n一" + "字" * 21 + "\n"
        self.assertEqual(list(clauses.clauses_of(clauses.page_text(page))), ["名称", "列出", "目录内容", "以及", "文件"])


class ReadingTest(unittest.TestCase):
    READINGS = clauses.word_readings([
        ("yin'hang", "银行", 100), ("yin", "银", 50), ("xing", "行", 91), ("hang", "行", 9),
        ("de", "的", 990), ("di", "的", 10), ("mian", "面", 10), ("xia'mian", "下面", 20),
        ("xia", "下", 10), ("mian'di", "面的", 5), ("wen'jian", "文件", 9), ("wen", "文", 5), ("jian", "件", 5),
    ])

    def test_clauses(self):
        cases = {
            "银行": "yin'hang",           # the fewest words decide, not 银 + 行
            "行": None,                   # no reading carries 95% of the weight
            "文件的": "wen'jian'de",
            "下面的": None,               # 下面 + 的 and 下 + 面的 read differently
            "银元": None,                 # a character without a reading
        }
        for text, reading in cases.items():
            self.assertEqual(clauses.read_clause(text, self.READINGS), reading, text)


if __name__ == "__main__":
    unittest.main(verbosity=1)
