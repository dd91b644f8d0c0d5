#!/usr/bin/env python3
"""Checks a data folder built by tools/prepare-resources.py.

The folder is CORVANE_PREPARED_DATA, else build/data of the source tree. When it has
not been built, every test is skipped with a message saying so.
"""

import hashlib
import importlib.util
import json
import os
import re
import sqlite3
import subprocess
import tomllib
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
FOLDER = Path(os.environ.get("CORVANE_PREPARED_DATA", ROOT / "build" / "data"))
BUILT = (FOLDER / "orvel.db").is_file()
SKIP_REASON = (f"data folder {FOLDER} has not been built "
               "(run tools/prepare-resources.py --out <folder>)")

_spec = importlib.util.spec_from_file_location("prepare_resources", ROOT / "tools" / "prepare-resources.py")
prepare = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(prepare)

SYLLABLES = prepare.SYLLABLES
SYLLABLE_SET = set(SYLLABLES)


def stored_form_ok(syllable):
    return prepare.alternate_ue_spelling(syllable) == syllable


def connect(name):
    return sqlite3.connect(f"file:{FOLDER / name}?mode=ro", uri=True)


def tsv_lines(path):
    data = path.read_bytes().decode("utf-8")
    lines = data.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return [line[:-1] if line.endswith("\r") else line for line in lines]


# Every symbol of the IPA chart: consonants (pulmonic and not), other symbols, vowels,
# suprasegmentals, tones and word accents, and diacritics.
IPA_CHART = (
    list("pbtdʈɖcɟkɡqɢʔmɱnɳɲŋɴʙrʀⱱɾɽɸβfvθðszʃʒʂʐçʝxɣχʁħʕhɦɬɮʋɹɻjɰlɭʎʟ")
    + list("ʘǀǃǂǁɓɗʄɠʛʼ")
    + list("ʍwɥʜʢʡɕʑɺɧ") + ["\u0361", "\u035C"]
    + list("iyɨʉɯuɪʏʊeøɘɵɤoəɛœɜɞʌɔæɐaɶɑɒ")
    + list("ˈˌːˑ|‖.‿") + ["\u0306"]
    + ["\u030B", "\u0301", "\u0304", "\u0300", "\u030F", "\u030C", "\u0302",
       "\u1DC4", "\u1DC5", "\u1DC8"] + list("˥˦˧˨˩ꜜꜛ↗↘")
    + ["\u0325", "\u030A", "\u032C", "\u0339", "\u031C", "\u031F", "\u0320", "\u0308",
       "\u033D", "\u0329", "\u030D", "\u032F", "\u0324", "\u0330", "\u033C", "\u0334",
       "\u031D", "\u031E", "\u0318", "\u0319", "\u032A", "\u033A", "\u033B", "\u0303",
       "\u031A"] + list("ʰʷʲˠˤ˞ⁿˡ")
)


class InventoryTest(unittest.TestCase):
    def test_inventory_shape(self):
        self.assertEqual(len(SYLLABLES), 429)
        self.assertEqual(SYLLABLES, sorted(SYLLABLES))
        self.assertEqual((SYLLABLES[0], SYLLABLES[1], SYLLABLES[-1]), ("a", "ai", "zuo"))

    def test_inventory_matches_engine(self):
        source = ROOT / "catalogues" / "syllable_inventory.cpp"
        if not source.is_file():
            self.skipTest("engine syllable list not present")
        text = " ".join(re.findall(r'"([a-z ]*)"', source.read_text(encoding="utf-8")))
        words = text.split()
        start = next((i for i in range(len(words)) if words[i:i + 5] == SYLLABLES[:5]), None)
        self.assertIsNotNone(start, "syllable list not found in catalogues/syllable_inventory.cpp")
        self.assertEqual(words[start:start + len(SYLLABLES)], SYLLABLES)


@unittest.skipUnless(BUILT, SKIP_REASON)
class OrvelDbTest(unittest.TestCase):
    def setUp(self):
        self.db = connect("orvel.db")
        self.addCleanup(self.db.close)

    def pinyin_tables(self):
        return [r[0] for r in self.db.execute(
            "SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'tbl\\_%' ESCAPE '\\' "
            "ORDER BY name")]

    def test_every_key_splits_into_inventory_syllables(self):
        tables = self.pinyin_tables()
        self.assertEqual(len(tables), 8 * 26)
        total = 0
        for table in tables:
            m = re.fullmatch(r"tbl_([1-7]|others)_([a-z])", table)
            self.assertIsNotNone(m, table)
            for key, jp, value, weight in self.db.execute(f'SELECT key, jp, value, weight FROM "{table}"'):
                total += 1
                syllables = key.split("'")
                bad = [s for s in syllables if s not in SYLLABLE_SET or not stored_form_ok(s)]
                self.assertFalse(bad, f"{table}: {key} {value}: {bad}")
                self.assertEqual(jp, "".join(s[0] for s in syllables), f"{table}: {key}")
                self.assertEqual(prepare.table_name(len(syllables), key[0]), table, key)
                self.assertTrue(value, f"{table}: empty value for {key}")
                self.assertTrue(1 <= weight <= 100_000_000, f"{table}: {key} {value} {weight}")
        self.assertGreater(total, 100_000)

    def test_zhongguo_is_first(self):
        row = self.db.execute(
            "SELECT value FROM tbl_2_z WHERE key='zhong''guo' ORDER BY weight DESC LIMIT 1").fetchone()
        self.assertEqual(row, ("中国",))

    def test_common_words_rank_first(self):
        for table, key, value in [("tbl_2_n", "ni'hao", "你好"), ("tbl_1_d", "de", "的"),
                                  ("tbl_2_w", "wo'men", "我们")]:
            row = self.db.execute(f'SELECT value FROM "{table}" WHERE key=? ORDER BY weight DESC LIMIT 1',
                                  (key,)).fetchone()
            self.assertEqual(row, (value,), key)

    def test_wubi(self):
        row = self.db.execute(
            "SELECT value FROM wubi86 WHERE key='khlg' ORDER BY weight DESC, rowid LIMIT 1").fetchone()
        self.assertEqual(row, ("中国",))
        bad = self.db.execute(
            "SELECT count(*) FROM wubi86 WHERE key GLOB '*[^a-y]*' OR key='' OR weight<1 OR weight>100000000"
        ).fetchone()[0]
        self.assertEqual(bad, 0)

    def test_quick_phrases(self):
        rows = self.db.execute("SELECT key, value, weight FROM quick_parases").fetchall()
        self.assertTrue(rows)
        for key, value, weight in rows:
            self.assertRegex(key, r"^[a-z]+$")
            self.assertTrue(value)
            self.assertTrue(1 <= weight <= 100_000_000)

    def test_manifest_hash_matches(self):
        text = (FOLDER / "dictionary-manifest.json").read_bytes()
        self.assertFalse(text.startswith(b"\xef\xbb\xbf"))
        manifest = json.loads(text)
        digest = hashlib.sha256((FOLDER / "orvel.db").read_bytes()).hexdigest()
        self.assertEqual(manifest["files"]["orvel.db"]["sha256"], digest)
        for name in prepare.MANIFEST_FILES:
            self.assertEqual(manifest["files"][name]["sha256"], prepare.file_digest(FOLDER / name), name)

    def test_japanese_accuracy_set(self):
        calibration, evaluation = (prepare.japanese_clauses.read_set(FOLDER / name) for name in prepare.ACCURACY_SET)
        self.assertGreater(len(calibration), 10_000)
        self.assertGreater(len(evaluation), 1_000)
        self.assertFalse({text for text, _, _ in evaluation} & {text for text, _, _ in calibration})
        hiragana = re.compile(r"^[\u3041-\u3096\u30fc]+$")
        for text, reading, words in evaluation:
            self.assertRegex(reading, hiragana)
            self.assertEqual("".join(w[0] for w in words), text)
            self.assertEqual("".join(w[1] for w in words), reading)


@unittest.skipUnless(BUILT, SKIP_REASON)
class JapaneseDictionaryTest(unittest.TestCase):
    """dict_japanese.dat as the engine reads it: every check the engine makes at load."""

    @classmethod
    def setUpClass(cls):
        cls.data = (FOLDER / "dict_japanese.dat").read_bytes()
        (cls.magic, cls.version, cls.count, cls.n, _, cls.entries_at, cls.matrix_at, cls.pool_at,
         cls.pool_size) = prepare.JAPANESE_HEADER.unpack_from(cls.data)

    def section_fits(self, offset, length):
        return 56 <= offset <= len(self.data) and length <= len(self.data) - offset

    def test_header(self):
        self.assertEqual(self.magic, b"ORJPDT1\0")
        self.assertEqual(self.version, 1)
        self.assertEqual(self.n, 1316)
        self.assertTrue(300_000 < self.count <= 2_000_000, self.count)
        self.assertLessEqual(self.n * self.n, 20_000_000)
        self.assertTrue(self.section_fits(self.entries_at, self.count * 20))
        self.assertTrue(self.section_fits(self.matrix_at, self.n * self.n * 2))
        self.assertTrue(self.section_fits(self.pool_at, self.pool_size))

    def words(self):
        pool = self.data[self.pool_at:self.pool_at + self.pool_size]
        for i in range(self.count):
            r_off, r_len, s_off, s_len, left, right, cost = prepare.JAPANESE_ENTRY.unpack_from(
                self.data, self.entries_at + 20 * i)
            self.assertLessEqual(r_off + r_len, self.pool_size)
            self.assertLessEqual(s_off + s_len, self.pool_size)
            yield pool[r_off:r_off + r_len], pool[s_off:s_off + s_len], left, right, cost

    def test_entries_sorted_with_kana_readings(self):
        previous = b""
        hiragana = re.compile(r"^[\u3041-\u3096\u30fc]+$")
        tokyo = []
        for reading, surface, left, right, cost in self.words():
            self.assertLessEqual(previous, reading)
            self.assertRegex(reading.decode("utf-8"), hiragana)
            self.assertTrue(surface)
            surface.decode("utf-8")
            self.assertLess(left, self.n)
            self.assertLess(right, self.n)
            if reading == "とうきょう".encode():
                tokyo.append(surface.decode())
            previous = reading
        self.assertIn("東京", tokyo)

    def test_function_words_and_inflections_lead_their_readings(self):
        # Well inside the decoder's 24 words per span: し of する, いる, ます and the like.
        readings = {r.encode(): [] for r in ("し", "いる", "ます", "て", "た", "れ", "さ", "せ")}
        for reading, surface, _, _, cost in self.words():
            if reading in readings:
                readings[reading].append((cost, surface))
        for reading, rows in readings.items():
            self.assertIn(reading, [surface for _, surface in sorted(rows)[:3]], reading.decode())

    def test_licence_kept(self):
        text = (FOLDER / "licenses" / "mecab-ipadic.txt").read_text(encoding="utf-8")
        self.assertIn("Nara Institute of Science", text)

    def test_lexicon_table_exists(self):
        db = connect("orvel.db")
        self.addCleanup(db.close)
        columns = [r[1] for r in db.execute("PRAGMA table_info(japanese_lexicon)")]
        self.assertEqual(columns, ["code", "value", "weight"])


@unittest.skipUnless(BUILT, SKIP_REASON)
class EnglishDbTest(unittest.TestCase):
    def setUp(self):
        self.db = connect("english.db")
        self.addCleanup(self.db.close)

    def test_words_keys_and_ranking(self):
        self.assertEqual(self.db.execute("PRAGMA user_version").fetchone()[0], 3)
        rows = self.db.execute("SELECT word, display, weight FROM english_words").fetchall()
        self.assertGreater(len(rows), 50000)
        for word, display, weight in rows:
            self.assertRegex(word, r"^[a-z]+$")
            self.assertEqual(display.lower(), word)
            self.assertGreaterEqual(weight, 0)
        weight = dict(((w, d), n) for w, d, n in rows)
        self.assertGreater(weight[("the", "the")], weight[("thesis", "thesis")])
        self.assertGreater(weight[("he", "he")], weight[("he", "He")], "the word before the symbol")

    def test_glosses(self):
        self.assertEqual(self.db.execute(
            "SELECT english_gloss FROM zh_en_glosses WHERE chinese='水'").fetchone()[0][:5], "water")
        self.assertEqual(self.db.execute("SELECT count(*) FROM en_zh_glosses").fetchone()[0], 0,
                         "Debian has no English-to-Chinese glossary")


@unittest.skipUnless(BUILT, SKIP_REASON)
class OthersDbTest(unittest.TestCase):
    def setUp(self):
        self.db = connect("others.db")
        self.addCleanup(self.db.close)

    def test_tables_and_keys(self):
        emoji = self.db.execute("SELECT emoji, key, sort_order FROM emoji_pinyin").fetchall()
        self.assertGreater(len(emoji), 1000)
        for text, key, _ in emoji:
            self.assertRegex(key, r"^[a-z]+$", text)
        found = [r[0] for r in self.db.execute(
            "SELECT emoji FROM emoji_pinyin WHERE key='xiao' ORDER BY sort_order")]
        self.assertIn("😄", found)
        kaomoji = self.db.execute("SELECT kaomoji, pinyin, jianpin, sort_order FROM kaomoji").fetchall()
        self.assertGreater(len(kaomoji), 100)
        for text, pinyin, jianpin, _ in kaomoji:
            self.assertTrue(text)
            self.assertRegex(pinyin, r"^[a-z]+$")
            self.assertRegex(jianpin, r"^[a-z]+$")
        symbols = self.db.execute("SELECT symbol, code, mixed, sort_order FROM symbol_code").fetchall()
        self.assertGreater(len(symbols), 1000)
        for text, code, mixed, _ in symbols:
            self.assertTrue(text)
            self.assertRegex(code, r"^[a-z]+$")
            self.assertIn(mixed, (0, 1))
        self.assertIn(("↑",), self.db.execute("SELECT symbol FROM symbol_code WHERE code='jt'").fetchall())


@unittest.skipUnless(BUILT, SKIP_REASON)
class FilesTest(unittest.TestCase):
    def test_models_and_fonts_present(self):
        for name in ("sc.lm", "dict_pinyin.dat", "ipa/DoulosSIL-Regular.ttf", "ipa/ZovikIPAPlus-Regular.ttf"):
            path = FOLDER / name
            self.assertTrue(path.is_file(), name)
            self.assertGreater(path.stat().st_size, 100_000, name)
        for name in ("ipa/DoulosSIL-Regular.ttf", "ipa/ZovikIPAPlus-Regular.ttf"):
            self.assertIn((FOLDER / name).read_bytes()[:4], (b"\x00\x01\x00\x00", b"OTTO", b"true"))

    def test_cue_sounds_are_mp3(self):
        for name in ("start.mp3", "end.mp3"):
            data = (FOLDER / "assets" / "audios" / name).read_bytes()
            self.assertGreater(len(data), 1000, name)
            # An ID3 tag or an MPEG audio frame header (11 sync bits, MPEG layer III).
            if data[:3] != b"ID3":
                self.assertEqual(data[0], 0xFF, name)
                self.assertEqual(data[1] & 0xE6, 0xE2, name)
            info = Path("/usr/bin/sndfile-info")
            if info.exists():
                report = subprocess.run([str(info), str(FOLDER / "assets" / "audios" / name)],
                                        capture_output=True, text=True).stdout
                self.assertIn("MPEG", report, name)
                self.assertRegex(report, r"Frames\s*:\s*[1-9]", name)

    def test_radical_table(self):
        lines = tsv_lines(FOLDER / "radical" / "decomposition.txt")
        entries = 0
        for line in lines:
            if not line or line.startswith("#"):
                continue
            code, value, weight = line.split("\t", 2)
            self.assertRegex(code, r"^[a-z]+$")
            self.assertTrue(value)
            self.assertRegex(weight, r"^\s*[-+]?\d")
            entries += 1
        self.assertGreater(entries, 500)


class SkinListTest(unittest.TestCase):
    def test_copied_skins_are_the_compiled_in_ones(self):
        cmake = (ROOT / "ui" / "skins" / "CMakeLists.txt").read_text(encoding="utf-8")
        embedded = re.search(r"set\(builtin_skin_ids ([^)]*)\)", cmake).group(1).split()
        self.assertEqual(embedded, list(prepare.RESERVED_SKINS) + ["canvas"])


@unittest.skipUnless(BUILT, SKIP_REASON)
class SkinCopiesTest(unittest.TestCase):
    def test_factory_copies_match_the_sources(self):
        folder = FOLDER / "skins" / "default"
        self.assertEqual(sorted(p.name for p in folder.iterdir()), sorted(prepare.RESERVED_SKINS))
        for skin in prepare.RESERVED_SKINS:
            data = (folder / skin / "skin.toml").read_bytes()
            self.assertEqual(data, (ROOT / "data" / "skins" / skin / "skin.toml").read_bytes(), skin)
            manifest = tomllib.loads(data.decode("utf-8"))
            self.assertEqual((manifest["schema_version"], manifest["id"]), (1, skin))
            self.assertTrue(manifest["name"] and manifest["description"], skin)


@unittest.skipUnless(BUILT, SKIP_REASON)
class IpaFilesTest(unittest.TestCase):
    ipa = FOLDER / "ipa"

    def catalogue(self):
        data = (self.ipa / "hanzi-rules.tsv").read_bytes()
        self.assertLessEqual(len(data), 65536)
        rules = []
        for line in tsv_lines(self.ipa / "hanzi-rules.tsv"):
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            self.assertGreaterEqual(len(fields), 4, line)
            rule_id, name, short, file_name = fields[:4]
            self.assertRegex(rule_id, r"^[a-z0-9-]{1,64}$")
            self.assertTrue(0 < len(name.encode()) <= 256 and 0 < len(short.encode()) <= 96)
            self.assertEqual(file_name, f"hanzi-rule-{rule_id}.tsv")
            rules.append(rule_id)
        self.assertTrue(rules)
        self.assertEqual(len(rules), len(set(rules)))
        return rules

    def check_rule_table(self, path):
        chars = {}
        for line in tsv_lines(path):
            fields = line.split("\t")
            self.assertIn(len(fields), (3, 4), f"{path.name}: {line!r}")
            ch, pinyin, ipa = fields[:3]
            self.assertTrue(ch and ipa, line)
            self.assertIn(pinyin, SYLLABLE_SET, line)
            if len(fields) == 4:
                self.assertRegex(fields[3], r"^[0-4]$", line)
            chars.setdefault(ch, []).append((pinyin, ipa))
        return chars

    def test_rule_tables_load(self):
        rules = self.catalogue()
        selection = tsv_lines(self.ipa / "rule-selection.txt")[0]
        self.assertIn(selection, rules)
        tables = [self.ipa / f"hanzi-rule-{r}.tsv" for r in rules] + [self.ipa / "beijing-toned.tsv"]
        for path in tables:
            chars = self.check_rule_table(path)
            self.assertEqual(chars["中"], [("zhong", "ʈʂʊŋ˥")])
            self.assertIn(("guo", "kwo˧˥"), chars["国"])
            # One row per character and syllable, so ordinary candidates need no choice.
            for ch, rows in chars.items():
                syllables = [p for p, _ in rows]
                self.assertEqual(len(syllables), len(set(syllables)), ch)

    def test_word_readings_load(self):
        words = {}
        for line in tsv_lines(self.ipa / "word-readings.tsv"):
            fields = line.split("\t")
            self.assertEqual(len(fields), 2, line)
            syllables = fields[1].split("'")
            self.assertEqual(len(syllables), len(fields[0]), line)
            for s in syllables:
                m = re.fullmatch(r"([a-z]+)([0-5])", s)
                self.assertIsNotNone(m, line)
                self.assertIn(m.group(1), SYLLABLE_SET, line)
            words.setdefault(fields[0], []).append(fields[1])
        self.assertIn("ai4'hao4", words["爱好"])

    def test_cin_table_loads(self):
        path = self.ipa / "ipa.cin"
        self.assertLessEqual(path.stat().st_size, 4 * 1024 * 1024)
        codes = {}
        in_section = False
        ended = False
        for line in re.split(r"\r\n|\r|\n", path.read_bytes().decode("utf-8")):
            if line.startswith("\ufeff"):
                line = line[1:]
            if line.startswith("%ipa_layout "):
                continue
            if line.startswith("%ipa_hotkey "):
                self.assertRegex(line[12:], r"^[ \t]*\d+[ \t]+\d+\t")
                continue
            if line == "%chardef begin":
                in_section = True
                continue
            if line == "%chardef end":
                ended = True
                break
            if not in_section or not line:
                continue
            m = re.search(r"[\t ]", line)
            if line.startswith("#") and (m is None or m.group() != "\t"):
                continue
            self.assertIsNotNone(m, f"invalid CIN row {line!r}")
            symbol = line[m.end():] if m.group() == "\t" else line[m.end():].lstrip(" \t")
            if m.group() == " " and not symbol:
                continue
            codes.setdefault(line[:m.start()], []).append(symbol)
        self.assertTrue(ended and codes, "incomplete CIN table")
        self.assertEqual(codes["schwa"], ["ə"])
        self.assertIn("ʃ", codes["s"])
        # Codes are typed as letters: digits select candidates and never reach the raw text.
        for code in codes:
            self.assertRegex(code, r"^[a-z]+$", f"CIN code {code!r} is not letters only")
        symbols = {s for values in codes.values() for s in values}
        missing = [c for c in IPA_CHART if c not in symbols]
        self.assertEqual(missing, [], "chart symbols without a code")
        # A code with one symbol and no longer code is committed as it is typed, so none may
        # stand on the way to the "tone:" and "code:" forms.
        for word in ("tone", "code"):
            for n in range(1, len(word) + 1):
                prefix = word[:n]
                self.assertFalse(len(codes.get(prefix, [])) == 1
                                 and not any(c != prefix and c.startswith(prefix) for c in codes),
                                 f"code {prefix!r} would be committed before {word}: is typed")


if __name__ == "__main__":
    if not BUILT:
        print(f"check_data_folder: SKIPPED: {SKIP_REASON}")
    unittest.main(verbosity=1)
