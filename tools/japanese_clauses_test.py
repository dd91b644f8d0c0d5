#!/usr/bin/env python3
"""The Japanese accuracy set: cutting documentation text into clauses, reading them with MeCab and
splitting them by document."""

import importlib.util
import shutil
import tempfile
import unittest
from pathlib import Path

_spec = importlib.util.spec_from_file_location("japanese_clauses", Path(__file__).with_name("japanese_clauses.py"))
clauses = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(clauses)

HAS_MECAB = clauses.MECAB.exists() and (clauses.MECAB_DICTIONARY / "sys.dic").exists()


def document_named(part, folder, text):
    """A document whose name sends it to the part asked for ("evaluation" or "calibration")."""
    for i in range(100):
        name = f"doc{i}.html"
        if clauses.is_evaluation(f"test/{name}") == (part == "evaluation"):
            path = Path(folder) / name
            path.write_text(text, encoding="utf-8")
            return f"test/{name}", path
    raise AssertionError("no name found")


class CuttingTest(unittest.TestCase):
    def test_clauses(self):
        cases = {
            "設定を変更します。次に、OKを押す": ["設定を変更します", "次に", "OKを押す"],
            "一\n行・列「表」（例）": [],                            # one character is no clause
            "入力 フィールド": ["入力", "フィールド"],
            "あ" * 24 + "。" + "い" * 25: ["あ" * 24],                 # 25 characters are too many
        }
        for text, expected in cases.items():
            self.assertEqual(list(clauses.clauses_of(text)), expected, text)

    def test_markup_code_and_entities(self):
        raw = "<p>保存&amp;終了</p><script>var 変数;</script><pre>コード例</pre><b>太字</b>です"
        self.assertEqual(list(clauses.clauses_of(clauses.document_text(raw))), ["保存", "終了", "太字", "です"])


@unittest.skipUnless(HAS_MECAB, "mecab with mecab-ipadic-utf8 is not installed")
class ReadingTest(unittest.TestCase):
    def test_only_clauses_that_read_as_kana(self):
        analysed = clauses.analyse(["今日はいい天気", "Linuxを使う", "ファイルを開く"])
        self.assertEqual("".join(w[1] for w in analysed[0]), "きょうはいいてんき")
        self.assertIsNone(analysed[1])
        self.assertEqual([w[0] for w in analysed[2]], ["ファイル", "を", "開く"])
        self.assertEqual(analysed[2][0][1], "ふぁいる")

    def test_split_by_document_without_shared_clauses(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        docs = sorted([
            document_named("calibration", folder, "<p>設定を変更します。ファイルを開く</p>"),
            document_named("evaluation", folder, "<p>ファイルを開く。表を挿入します。Linuxを使う</p>"),
        ])
        calibration, evaluation = clauses.build(docs)
        self.assertEqual([line.split("\t")[0] for line in sorted(calibration)], ["ファイルを開く", "設定を変更します"])
        self.assertEqual(evaluation, ["表を挿入します\tひょうをそうにゅうします\t表/ひょう/1285/1285 を/を/156/156 "
                                      "挿入/そうにゅう/1283/1283 し/し/610/610 ます/ます/491/491"])
        self.assertEqual(clauses.build(list(reversed(docs))), (calibration, evaluation))
        path = Path(folder) / "set.tsv"
        path.write_text("".join(line + "\n" for line in evaluation), encoding="utf-8")
        text, reading, words = clauses.read_set(path)[0]
        self.assertEqual((text, reading, words[0]), ("表を挿入します", "ひょうをそうにゅうします", ("表", "ひょう", 1285, 1285)))


if __name__ == "__main__":
    unittest.main(verbosity=1)
