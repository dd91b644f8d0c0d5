#!/usr/bin/env python3
"""Word costs of dict_japanese.dat made for conversion: recalibrated from corpus uses and SKK's
order, then trained by decoding the calibration clauses."""

import importlib.util
import shutil
import tempfile
import unittest
from pathlib import Path

_spec = importlib.util.spec_from_file_location("prepare_resources", Path(__file__).with_name("prepare-resources.py"))
prepare = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(prepare)

NOUN = "名詞,サ変接続"


def costs_by_surface(words):
    return {surface.decode(): cost for _, surface, _, _, cost in words}


class CalibrationTest(unittest.TestCase):
    WORDS = [
        ("こうせい", "校正", 1, 1, 4000, NOUN),
        ("こうせい", "後世", 2, 2, 4500, "名詞,一般"),
        ("こうせい", "構成", 1, 1, 5000, NOUN),
        ("こうせい", "晃成", 3, 3, 3000, "名詞,固有名詞"),
        ("は", "葉", 2, 2, 2500, "名詞,一般"),
        ("は", "は", 4, 4, 3000, "助詞,係助詞"),
        ("かな", "仮名", 2, 2, 6000, "名詞,一般"),
        ("かな", "哉", 4, 4, 6500, "助詞,終助詞"),
    ]

    def calibrated(self, counts, ranks):
        return costs_by_surface(prepare.calibrated_words(self.WORDS, counts, ranks))

    def test_corpus_and_skk_decide_the_surface_of_a_reading(self):
        costs = self.calibrated({("こうせい", "構成", 1, 1): 10, ("は", "葉", 2, 2): 5}, {("こうせい", "後世"): 0})
        # The surface the corpus uses wins; SKK's first spares its word the penalty of the unseen;
        # an unseen proper name sinks below every other row although ipadic made it cheapest.
        self.assertLess(costs["構成"], costs["後世"])
        self.assertLess(costs["後世"], costs["校正"])
        self.assertLess(costs["校正"], costs["晃成"])
        # A particle never gets dearer than ipadic made it, whatever the corpus reads instead.
        self.assertLessEqual(costs["は"], 3000)

    def test_a_reading_nobody_uses_keeps_ipadic_order(self):
        costs = self.calibrated({}, {})
        self.assertEqual(costs["仮名"], 6000 + prepare.UNSEEN_PENALTY)
        self.assertEqual(costs["哉"], 6500)

    def test_skk_places_of_inflected_forms(self):
        ranks = {("あ", "会"): 1, ("てんき", "天気"): 0}
        cases = [("あい", "会い", 1), ("あえ", "会え", 1), ("てんき", "天気", 0), ("あい", "あい", None),
                 ("かい", "会い", None)]
        for reading, surface, place in cases:
            self.assertEqual(prepare.skk_rank(ranks, reading, surface), place, surface)


class TrainingTest(unittest.TestCase):
    def test_training_makes_the_calibration_clauses_decode(self):
        words = [(b"\xe3\x81\x8b\xe3\x81\xaa", "仮名".encode(), 0, 0, 100),  # かな
                 (b"\xe3\x81\x8b\xe3\x81\xaa", "哉".encode(), 0, 0, 50)]
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        calibration = Path(folder) / "calibration.tsv"
        calibration.write_text("仮名\tかな\t仮名/かな/0/0\n"
                               "鐘\tかね\t鐘/かね/0/0\n", encoding="utf-8")  # not in the dictionary: skipped
        costs, trained, wrong = prepare.trained_costs(words, calibration, 1, b"\0\0")
        self.assertEqual((trained, wrong), (1, 0))
        self.assertLess(costs[0], costs[1])

    def test_decoding_passes_over_kana_without_words(self):
        by_reading = {"か": [0], "な": [1]}
        path = prepare.decode_clause("かにな", by_reading, [10, 10], [0, 0], [0, 0], 1, [0])
        self.assertEqual(path, [0, None, 1])


if __name__ == "__main__":
    unittest.main(verbosity=1)
