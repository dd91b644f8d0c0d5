#!/usr/bin/env python3
"""Builds Corvane's data folder from Debian packages and the tables in data/.

    tools/prepare-resources.py [--out DIR] [--work DIR] [--force] [--quiet]

Every output is rebuilt only when its inputs (source files, our own tables and this
script) changed; the same inputs give the same bytes. Each step prints one line;
with --quiet only the steps that build do, and nothing is printed when all is up to date.
A missing source names the Debian package that ships it (scripts/install-deps
installs them all).
"""

import argparse
import bz2
import csv
import hashlib
import json
import math
import operator
import os
import re
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET
from array import array
from pathlib import Path

import japanese_clauses
from japanese_clauses import hiragana_reading
from rime_dict import rime_dict_rows

ROOT = Path(__file__).resolve().parent.parent
DATA = ROOT / "data"
SCRIPT = Path(__file__).resolve()

# The full-pinyin syllable inventory, in index order. The engine's own copy lives in
# catalogues; the data check compares the two.
SYLLABLES = """
a ai an ang ao
ba bai ban bang bao bei ben beng bi bian biang biao bie bin bing bo bu
ca cai can cang cao ce cen ceng cha chai chan chang chao che chen cheng chi chong chou chu
chua chuai chuan chuang chui chun chuo ci cong cou cu cuan cui cun cuo
da dai dan dang dao de dei den deng di dia dian diao die ding diu dong dou du duan dui dun duo
e ei en er
fa fan fang fei fen feng fiao fo fou fu
ga gai gan gang gao ge gei gen geng gong gou gu gua guai guan guang gui gun guo
ha hai han hang hao he hei hen heng hong hou hu hua huai huan huang hui hun huo
ji jia jian jiang jiao jie jin jing jiong jiu ju juan jue jun jv jvan jve jvn
ka kai kan kang kao ke kei ken keng kong kou ku kua kuai kuan kuang kui kun kuo
la lai lan lang lao le lei leng li lia lian liang liao lie lin ling liu lo long lou lu luan
lue lun luo lv lve
ma mai man mang mao me mei men meng mi mian miao mie min ming miu mo mou mu
na nai nan nang nao ne nei nen neng ni nian niang niao nie nin ning niu nong nou nu nuan nue
nun nuo nv nve
o ou
pa pai pan pang pao pei pen peng pi pian piao pie pin ping po pou pu
qi qia qian qiang qiao qie qin qing qiong qiu qu quan que qun qv qvan qve qvn
ran rang rao re ren reng ri rong rou ru ruan rui run ruo
sa sai san sang sao se sen seng sha shai shan shang shao she shei shen sheng shi shou shu
shua shuai shuan shuang shui shun shuo si song sou su suan sui sun suo
ta tai tan tang tao te teng ti tian tiao tie ting tong tou tu tuan tui tun tuo
wa wai wan wang wei wen weng wo wu
xi xia xian xiang xiao xie xin xing xiong xiu xu xuan xue xun xv xvan xve xvn
ya yan yang yao ye yi yin ying yo yong you yu yuan yue yun yv yvan yve yvn
za zai zan zang zao ze zei zen zeng zha zhai zhan zhang zhao zhe zhei zhen zheng zhi zhong
zhou zhu zhua zhuai zhuan zhuang zhui zhun zhuo zi zong zou zu zuan zui zun zuo
""".split()
SYLLABLE_SET = frozenset(SYLLABLES)

MIN_WEIGHT = 1
MAX_WEIGHT = 100_000_000

# Debian sources: name -> (path, package).
SOURCES = {
    "sc.dict": ("/usr/share/libime/sc.dict", "libime-data"),
    "pinyindict": ("/usr/bin/libime_pinyindict", "libime-bin"),
    "zh_CN.lm": ("/usr/lib/x86_64-linux-gnu/libime/zh_CN.lm", "libime-data-language-model"),
    "dict_pinyin.dat": ("/usr/lib/x86_64-linux-gnu/googlepinyin/data/dict_pinyin.dat", "libgooglepinyin0"),
    "essay": ("/usr/share/rime-data/essay.txt", "rime-essay"),
    "opencc": ("/usr/bin/opencc", "opencc"),
    "t2s": ("/usr/share/opencc/t2s.json", "libopencc-data"),
    "wubi86": ("/usr/share/rime-data/wubi86.dict.yaml", "rime-data-wubi"),
    "symbols": ("/usr/share/rime-data/symbols.yaml", "rime-prelude"),
    "kaomoji": ("/usr/share/ibus-table/tables/emoji-table.db", "ibus-table-emoji"),
    "cldr": ("/usr/share/unicode/cldr/common/annotations/zh.xml", "unicode-cldr-core"),
    "cldr-derived": ("/usr/share/unicode/cldr/common/annotationsDerived/zh.xml", "unicode-cldr-core"),
    "unihan-readings": ("/usr/share/unicode/Unihan_Readings.txt.bz2", "unicode-data"),
    "unihan-radicals": ("/usr/share/unicode/Unihan_IRGSources.txt.bz2", "unicode-data"),
    "cjk-radicals": ("/usr/share/unicode/CJKRadicals.txt", "unicode-data"),
    "terra": ("/usr/share/rime-data/terra_pinyin.dict.yaml", "rime-data-terra-pinyin"),
    "doulos": ("/usr/share/fonts/truetype/doulos/DoulosSIL-Regular.ttf", "fonts-sil-doulos"),
    "charis": ("/usr/share/fonts/truetype/charis/CharisSIL-Regular.ttf", "fonts-sil-charis"),
    "chise-ids": ("/usr/lib/xemacs-21.4.15/etc/chise-db/feature/ideographic-structure", "chise-db"),
    "american": ("/usr/share/dict/american-english", "wamerican"),
    "british": ("/usr/share/dict/british-english", "wbritish"),
    "wordnet-counts": ("/usr/share/wordnet/cntlist.rev", "wordnet-base"),
    "presage-en": ("/usr/share/presage/database_en.db", "libpresage-data"),
    "ipadic-matrix": ("/usr/share/mecab/dic/ipadic/matrix.def", "mecab-ipadic"),
    "ipadic-copyright": ("/usr/share/doc/mecab-ipadic/copyright", "mecab-ipadic"),
    "skkdic": ("/usr/share/skk/SKK-JISYO.L", "skkdic"),
    "mecab": (str(japanese_clauses.MECAB), "mecab"),
    "ipadic-utf8": (str(japanese_clauses.MECAB_DICTIONARY / "sys.dic"), "mecab-ipadic-utf8"),
    "cue-start": ("/usr/share/sounds/freedesktop/stereo/device-added.oga", "sound-theme-freedesktop"),
    "cue-end": ("/usr/share/sounds/freedesktop/stereo/device-removed.oga", "sound-theme-freedesktop"),
    "sndfile-convert": ("/usr/bin/sndfile-convert", "sndfile-programs"),
}


class PrepareError(Exception):
    pass


def source(name):
    path, package = SOURCES[name]
    p = Path(path)
    if not p.exists():
        raise PrepareError(
            f"missing {path}: install the Debian package '{package}' (scripts/install-deps)")
    return p


def progress(text):
    print(f"prepare-resources: {text}", flush=True)


# ---------------------------------------------------------------- pinyin helpers

def alternate_ue_spelling(syllable):
    """The form the dictionary tables store: ju not jv, lve not lue."""
    if len(syllable) >= 2 and syllable[1] == "v" and syllable[0] in "jqxy":
        return syllable[0] + "u" + syllable[2:]
    if syllable in ("nue", "lue"):
        return syllable[0] + "ve"
    return syllable


def normalize_key(syllables):
    """Stored form of a reading, or None when a syllable is outside the inventory."""
    out = []
    for s in syllables:
        s = s.replace("ü", "v").replace("u:", "v")
        if s not in SYLLABLE_SET:
            return None
        out.append(alternate_ue_spelling(s))
    return out if out else None


def split_pinyin(text):
    """Fewest-syllable split of letters without separators, shortest first piece on ties."""
    n = len(text)
    best = [None] * (n + 1)
    best[n] = []
    for i in range(n - 1, -1, -1):
        choice = None
        for j in range(min(n, i + 6), i, -1):
            piece = text[i:j]
            if piece in SYLLABLE_SET and best[j] is not None:
                cand = [piece] + best[j]
                if choice is None or len(cand) < len(choice) or (
                        len(cand) == len(choice) and len(cand[0]) < len(choice[0])):
                    choice = cand
        best[i] = choice
    return best[0]


def table_name(count, letter):
    return f"tbl_{count if count <= 7 else 'others'}_{letter}"


TONE_MARKS = {}
for base, marks in {"a": "āáǎà", "e": "ēéěè", "i": "īíǐì", "o": "ōóǒò", "u": "ūúǔù",
                    "ü": "ǖǘǚǜ"}.items():
    for tone, mark in enumerate(marks, 1):
        TONE_MARKS[mark] = (base, tone)
TONE_MARKS.update({"ḿ": ("m", 2), "ń": ("n", 2), "ň": ("n", 3), "ǹ": ("n", 4)})


def toned_to_numbered(reading):
    """'zhōng' -> ('zhong', 1); 'lǜ' -> ('lv', 4); neutral tone gives 0."""
    tone = 0
    letters = []
    for ch in reading:
        if ch in TONE_MARKS:
            base, tone = TONE_MARKS[ch]
            letters.append(base)
        else:
            letters.append(ch)
    return "".join(letters).replace("ü", "v"), tone


# ---------------------------------------------------------------- incremental steps

def file_digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


class Builder:
    def __init__(self, out, work, force, quiet=False):
        self.out = out
        self.work = work
        self.force = force
        self.quiet = quiet
        self.built = 0
        self.stamps = work / "stamps"
        self.cache = {}
        self.script_digest = "".join(file_digest(p) for p in (
            SCRIPT, SCRIPT.parent / "rime_dict.py", SCRIPT.parent / "japanese_clauses.py"))
        self.count = 0

    def step(self, name, inputs, outputs, build):
        """Runs build(tmp_outputs) unless the outputs are up to date with the inputs."""
        self.count += 1
        h = hashlib.sha256()
        h.update(self.script_digest.encode())
        for p in inputs:
            h.update(str(p).encode() + b"\0" + file_digest(p).encode() + b"\0")
        fingerprint = h.hexdigest()
        stamp = self.stamps / (re.sub(r"[^A-Za-z0-9._-]", "_", name) + ".stamp")
        targets = [self.out / o for o in outputs]
        if (not self.force and stamp.exists() and stamp.read_text() == fingerprint
                and all(t.exists() for t in targets)):
            if not self.quiet:
                progress(f"[{self.count}] {name}: up to date")
            return
        started = time.monotonic()
        tmp = [t.with_name(t.name + ".tmp") for t in targets]
        for t in tmp:
            t.parent.mkdir(parents=True, exist_ok=True)
            if t.exists():
                t.unlink()
        try:
            detail = build(tmp)
        except BaseException:
            for t in tmp:
                if t.exists():
                    t.unlink()
            raise
        for t, final in zip(tmp, targets):
            os.replace(t, final)
        self.stamps.mkdir(parents=True, exist_ok=True)
        stamp.write_text(fingerprint)
        self.built += 1
        took = time.monotonic() - started
        progress(f"[{self.count}] {name}: built in {took:.1f} s" + (f" ({detail})" if detail else ""))

    def memo(self, key, make):
        if key not in self.cache:
            self.cache[key] = make()
        return self.cache[key]

    # ------------------------------------------------------------ shared inputs

    def sc_entries(self):
        """[(text, [syllables], cost)] from libime's sc.dict, in dump order."""
        def make():
            dump = self.work / "sc.txt"
            self.work.mkdir(parents=True, exist_ok=True)
            subprocess.run([str(source("pinyindict")), "-d", str(source("sc.dict")), str(dump)],
                           check=True, stdout=subprocess.DEVNULL)
            entries = []
            with open(dump, encoding="utf-8") as f:
                for line in f:
                    parts = line.split()
                    if len(parts) != 3:
                        continue
                    entries.append((parts[0], parts[1].split("'"), float(parts[2])))
            return entries
        return self.memo("sc", make)

    def t2s_lines(self, name, path, transform=None):
        """Lines of a traditional-Chinese text file converted with OpenCC t2s."""
        def make():
            self.work.mkdir(parents=True, exist_ok=True)
            src = path
            if transform is not None:
                src = self.work / f"{name}.in.txt"
                with open(src, "w", encoding="utf-8") as o:
                    if path is None:
                        o.writelines(transform(None))
                    else:
                        with open(path, encoding="utf-8") as f:
                            o.writelines(transform(f))
            dst = self.work / f"{name}.s.txt"
            subprocess.run([str(source("opencc")), "-c", str(source("t2s")), "-i", str(src),
                            "-o", str(dst)], check=True)
            with open(dst, encoding="utf-8") as f:
                return f.read().splitlines()
        return self.memo("t2s:" + name, make)

    def frequencies(self):
        """Word -> count from rime-essay, with traditional forms folded into simplified."""
        def make():
            counts = {}
            for line in self.t2s_lines("essay", source("essay")):
                parts = line.split("\t")
                if len(parts) != 2 or not parts[1].isdigit():
                    continue
                counts[parts[0]] = counts.get(parts[0], 0) + int(parts[1])
            return counts
        return self.memo("freq", make)

    def best_readings(self):
        """Word -> its most likely reading (list of syllables) in sc.dict."""
        def make():
            best = {}
            for text, syllables, cost in self.sc_entries():
                key = normalize_key(syllables)
                if key is None:
                    continue
                if text not in best or cost > best[text][0]:
                    best[text] = (cost, key)
            return {t: k for t, (c, k) in best.items()}
        return self.memo("best", make)

    def unihan(self, field):
        def make():
            values = {}
            with bz2.open(source("unihan-readings"), "rt", encoding="utf-8") as f:
                for line in f:
                    if line.startswith("#"):
                        continue
                    parts = line.rstrip("\n").split("\t")
                    if len(parts) == 3 and parts[1] == field:
                        values[chr(int(parts[0][2:], 16))] = parts[2]
            return values
        return self.memo("unihan:" + field, make)


def clamp_weight(value):
    return max(MIN_WEIGHT, min(MAX_WEIGHT, int(value)))


def new_database(path):
    conn = sqlite3.connect(str(path), isolation_level=None)
    conn.execute("PRAGMA journal_mode=OFF")
    conn.execute("PRAGMA synchronous=OFF")
    conn.execute("PRAGMA page_size=4096")
    conn.execute("BEGIN")
    return conn


def finish_database(conn, wal=False):
    conn.execute("COMMIT")
    conn.execute("ANALYZE")
    conn.execute("VACUUM")
    if wal:
        # The server puts the file into WAL mode on first use; made so here, the first use
        # leaves the file as its manifest describes it.
        conn.execute("PRAGMA journal_mode=WAL")
    conn.close()


# ---------------------------------------------------------------- orvel.db

def pinyin_rows(b):
    """[(key, jp, value, weight)] for the pinyin tables, deduplicated and sorted."""
    freq = b.frequencies()
    rows = {}
    dropped = 0
    for text, syllables, cost in b.sc_entries():
        key = normalize_key(syllables)
        if key is None:
            dropped += 1
            continue
        weight = clamp_weight(round(freq.get(text, 0) * math.pow(10.0, cost)))
        k = ("'".join(key), text)
        if rows.get(k, 0) < weight:
            rows[k] = weight
    out = []
    for (key, text), weight in rows.items():
        jp = "".join(s[0] for s in key.split("'"))
        out.append((key, jp, text, weight))
    out.sort(key=lambda r: (r[0], -r[3], r[2]))
    return out, dropped


def wubi_rows():
    entries = []
    order = 0
    with open(source("wubi86"), encoding="utf-8") as f:
        for parts in rime_dict_rows(f):
            text, code = parts[0], parts[1]
            # z is the wildcard key of the Wubi scheme, so no code may use it.
            if not re.fullmatch(r"[a-y]{1,4}", code):
                continue
            weight = int(parts[2]) if len(parts) > 2 and parts[2].isdigit() else 0
            entries.append((code, text, weight, order))
            order += 1
    top = max(w for _, _, w, _ in entries) or 1
    best = {}
    for code, text, weight, order in entries:
        scaled = clamp_weight(weight * MAX_WEIGHT // top)
        k = (code, text)
        if k not in best or best[k][0] < scaled:
            best[k] = (scaled, order)
    rows = [(code, text, w, o) for (code, text), (w, o) in best.items()]
    rows.sort(key=lambda r: (r[0], -r[2], r[3]))
    return [(code, text, w) for code, text, w, _ in rows]


def read_tsv(path, fields):
    rows = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            parts = line.split("\t")
            if len(parts) != fields:
                raise PrepareError(f"{path}:{number}: expected {fields} fields")
            rows.append(parts)
    return rows


def quick_phrase_rows():
    rows = []
    for key, value, weight in read_tsv(DATA / "quick_phrases.tsv", 3):
        if not re.fullmatch(r"[a-z]+", key):
            raise PrepareError(f"quick phrase key {key!r} is not lower-case letters")
        rows.append((key, value, clamp_weight(int(weight))))
    return rows


def build_orvel(b, tmp):
    rows, dropped = pinyin_rows(b)
    wubi = wubi_rows()
    quick = quick_phrase_rows()
    conn = new_database(tmp[0])
    by_table = {}
    for r in rows:
        by_table.setdefault(table_name(r[0].count("'") + 1, r[0][0]), []).append(r)
    names = [table_name(c, chr(l)) for c in range(1, 9) for l in range(ord("a"), ord("z") + 1)]
    for name in names:
        conn.execute(f'CREATE TABLE "{name}"(key TEXT NOT NULL, jp TEXT NOT NULL, '
                     f'value TEXT NOT NULL, weight INTEGER NOT NULL)')
        conn.executemany(f'INSERT INTO "{name}"(key,jp,value,weight) VALUES(?,?,?,?)',
                         by_table.get(name, []))
        conn.execute(f'CREATE INDEX "{name}_key" ON "{name}"(key, weight DESC)')
        conn.execute(f'CREATE INDEX "{name}_jp" ON "{name}"(jp, weight DESC)')
        conn.execute(f'CREATE INDEX "{name}_weight" ON "{name}"(weight DESC)')
    conn.execute("CREATE TABLE wubi86(key TEXT NOT NULL, value TEXT NOT NULL, weight INTEGER NOT NULL)")
    conn.executemany("INSERT INTO wubi86(key,value,weight) VALUES(?,?,?)", wubi)
    conn.execute("CREATE INDEX wubi86_key ON wubi86(key, weight DESC)")
    conn.execute("CREATE TABLE quick_parases(key TEXT NOT NULL, value TEXT NOT NULL, weight INTEGER NOT NULL)")
    conn.executemany("INSERT INTO quick_parases(key,value,weight) VALUES(?,?,?)", quick)
    conn.execute("CREATE INDEX quick_parases_key ON quick_parases(key, weight DESC)")
    # Japanese lexicon rows are added by hand; no Debian source has romaji-keyed entries.
    conn.execute("CREATE TABLE japanese_lexicon(code TEXT NOT NULL, value TEXT NOT NULL, weight INTEGER NOT NULL)")
    conn.execute("CREATE INDEX japanese_lexicon_code ON japanese_lexicon(code)")
    finish_database(conn, wal=True)
    return f"{len(rows)} pinyin words, {dropped} readings outside the inventory dropped, " \
           f"{len(wubi)} wubi codes, {len(quick)} quick phrases"


# The Japanese accuracy set: calibration part, evaluation part (tools/japanese_clauses.py).
ACCURACY_SET = ["japanese-accuracy/calibration.tsv", "japanese-accuracy/evaluation.tsv"]
MANIFEST_FILES = ["orvel.db", "dict_japanese.dat"] + ACCURACY_SET


def build_manifest(b, tmp):
    manifest = {"files": {name: {"sha256": file_digest(b.out / name)} for name in MANIFEST_FILES}}
    tmp[0].write_text(json.dumps(manifest, indent=2, sort_keys=True) + "\n", encoding="utf-8")
    return None


def copy_file(src):
    def build(tmp):
        shutil.copyfile(src, tmp[0])
        return None
    return build


# ---------------------------------------------------------------- cue sounds

def build_cues(tmp):
    """The start and end cues of voice input as MP3, converted from the freedesktop theme."""
    with tempfile.TemporaryDirectory() as scratch:
        for name, target in (("cue-start", tmp[0]), ("cue-end", tmp[1])):
            # sndfile-convert picks the output format by the file name's extension.
            converted = Path(scratch) / (name + ".mp3")
            subprocess.run([str(source("sndfile-convert")), str(source(name)), str(converted)],
                           check=True, stdout=subprocess.DEVNULL)
            shutil.copyfile(converted, target)
    return None


# ---------------------------------------------------------------- dict_japanese.dat

JAPANESE_MAGIC = b"ORJPDT1\0"
JAPANESE_VERSION = 1
# magic, version, entry count, context count, reserved, offsets of entries, matrix and pool,
# pool size; then 20-byte entries: reading offset and length, surface offset and length,
# left and right context id, cost.
JAPANESE_HEADER = struct.Struct("<8sIIIIQQQQ")
JAPANESE_ENTRY = struct.Struct("<IHIHHHi")
JAPANESE_MAX_ENTRIES = 2_000_000
JAPANESE_MAX_CELLS = 20_000_000


def ipadic_csvs():
    folder = source("ipadic-matrix").parent
    paths = sorted(folder.glob("*.csv"))
    if not paths:
        raise PrepareError(f"no dictionary CSVs in {folder}: reinstall the Debian package 'mecab-ipadic'")
    return paths


def ipadic_words():
    """[(reading, surface, left id, right id, cost, part of speech)], reading and surface as str.

    One word per reading, surface and context pair: the cheapest of its rows, with its part of
    speech (ipadic's first two features joined by a comma)."""
    best = {}
    dropped = 0
    for path in ipadic_csvs():
        with open(path, encoding="euc_jp", newline="") as f:
            for number, fields in enumerate(csv.reader(f), 1):
                if len(fields) < 12:
                    raise PrepareError(f"{path}:{number}: expected at least 12 fields")
                reading = hiragana_reading(fields[11])
                if reading is None:
                    dropped += 1
                    continue
                key = (reading, fields[0], int(fields[1]), int(fields[2]))
                cost = int(fields[3])
                if key not in best or cost < best[key][0]:
                    best[key] = (cost, f"{fields[4]},{fields[5]}")
    words = [(r, s, left, right, cost, pos) for (r, s, left, right), (cost, pos) in best.items()]
    return words, dropped


# ipadic's costs are its model's log-weights times this factor (its dicrc's cost-factor).
IPADIC_COST_FACTOR = 800
# How many corpus uses ipadic's own shares among the surfaces of a reading are worth.
SMOOTHING_USES = 4
# How many corpus uses the SKK dictionary's order among the surfaces of a reading is worth: less
# than ipadic, whose costs know the inflected forms that SKK lists only by their stems.
SKK_USES = 2
# SKK's first candidates of a reading (places 0 to this) count as words people type.
SKK_TYPED_PLACES = 1
# Cost added to a word that the corpus never uses and SKK does not list among its first, so
# that it loses against cuts of the same kana into words people do use.
UNSEEN_PENALTY = 2000
# And more to such rows of kinds that nobody types: proper names, and symbols and letters that
# have a reading. They crowd out the words people do type within the decoder's per-reading
# look-up limit.
UNTYPED_PENALTY = 3000
HIRAGANA = "".join(chr(c) for c in range(0x3041, 0x3097))


def is_untyped_kind(pos):
    return pos == "名詞,固有名詞" or pos.startswith("記号,")


def is_function_word(pos, reading, surface):
    """Particles, auxiliaries and words written in kana: never dearer than ipadic makes them."""
    return pos.startswith(("助詞,", "助動詞,")) or surface == reading


def calibration_counts(path):
    """(reading, surface, left id, right id) -> how often the calibration clauses use it."""
    counts = {}
    for _, _, words in japanese_clauses.read_set(path):
        for surface, reading, left, right in words:
            key = (reading, surface, left, right)
            counts[key] = counts.get(key, 0) + 1
    return counts


def skk_ranks():
    """(reading, surface) -> the surface's place among the SKK dictionary's candidates for that
    reading (0 first). Entries with okurigana ("あi /合/会/") are keyed by the kana before the
    okurigana and the written stem: ("あ", "会") -> 1."""
    ranks = {}
    with open(source("skkdic"), encoding="euc_jp", errors="replace") as f:
        for line in f:
            if line.startswith(";"):
                continue
            key, _, rest = line.rstrip("\n").partition(" /")
            if key and "a" <= key[-1] <= "z":
                key = key[:-1]
            if not key or hiragana_reading(key) != key:
                continue
            for rank, candidate in enumerate(c.split(";")[0] for c in rest.split("/") if c):
                ranks.setdefault((key, candidate), rank)
    return ranks


def skk_rank(ranks, reading, surface):
    """The SKK place of a word, looking up an inflected form ("会い" read "あい") by its stem."""
    rank = ranks.get((reading, surface))
    if rank is not None:
        return rank
    tail = len(surface) - len(surface.rstrip(HIRAGANA))
    if 0 < tail < len(surface) and reading.endswith(surface[-tail:]):
        return ranks.get((reading[:-tail], surface[:-tail]))
    return None


def log_sum(values):
    top = max(values)
    return top + math.log(sum(math.exp(v - top) for v in values))


def calibrated_words(words, counts, ranks):
    """[(reading, surface, left id, right id, cost)] as UTF-8 bytes, with costs for conversion.

    Conversion asks which surface a reading stands for. Each reading keeps the weight that
    ipadic's costs give it as a whole (the sum of exp(-cost / factor) over its rows), shared
    among its rows by how often the corpus uses each, smoothed toward SKK's order and toward
    ipadic's own shares:
        share = (uses + s x SKK share + m x ipadic share) / (uses of the reading + s + m)
    with an SKK share of 1 / (place + 1), normalised over the reading's listed rows."""
    groups = {}
    for word in words:
        groups.setdefault(word[0], []).append(word)
    out = []
    for rows in groups.values():
        logs = [-cost / IPADIC_COST_FACTOR for _, _, _, _, cost, _ in rows]
        mass = log_sum(logs)
        uses = [counts.get((r, s, left, right), 0) for r, s, left, right, _, _ in rows]
        total = sum(uses)
        places = [skk_rank(ranks, r, s) for r, s, _, _, _, _ in rows]
        listed = [0.0 if place is None else 1.0 / (place + 1) for place in places]
        listed_total = sum(listed)
        skk_uses = SKK_USES if listed_total else 0
        for (r, surface, left, right, cost, pos), log_weight, used, skk, place in zip(
                rows, logs, uses, listed, places):
            skk_share = skk / listed_total if listed_total else 0.0
            share = (used + skk_uses * skk_share + SMOOTHING_USES * math.exp(log_weight - mass)) / \
                (total + skk_uses + SMOOTHING_USES)
            calibrated = -IPADIC_COST_FACTOR * (math.log(share) + mass)
            typed = used or (place is not None and place <= SKK_TYPED_PLACES)
            if is_function_word(pos, r, surface):
                calibrated = min(calibrated, cost)
            elif not typed:
                calibrated += UNSEEN_PENALTY + (UNTYPED_PENALTY if is_untyped_kind(pos) else 0)
            out.append((r.encode(), surface.encode(), left, right, round(calibrated)))
    return out


def ipadic_matrix():
    """(n, the n x n connection costs as little-endian int16, row = the earlier word's right id)."""
    path = source("ipadic-matrix")
    with open(path, encoding="ascii") as f:
        sizes = f.readline().split()
        if len(sizes) != 2 or sizes[0] != sizes[1]:
            raise PrepareError(f"{path}: expected one square size, found {sizes}")
        n = int(sizes[0])
        if not 0 < n * n <= JAPANESE_MAX_CELLS:
            raise PrepareError(f"{path}: {n} contexts is out of range")
        costs = array("h", bytes(2 * n * n))
        for number, line in enumerate(f, 2):
            parts = line.split()
            if not parts:
                continue
            right, left, cost = (int(p) for p in parts)
            if not (0 <= right < n and 0 <= left < n and -32768 <= cost <= 32767):
                raise PrepareError(f"{path}:{number}: bad matrix row {line.strip()!r}")
            costs[right * n + left] = cost
    if sys.byteorder != "little":
        costs.byteswap()
    return n, costs.tobytes()


def japanese_dictionary_bytes(words, n, matrix):
    """The file: header, entries, matrix, string pool (each text stored once)."""
    if not 0 < len(words) <= JAPANESE_MAX_ENTRIES:
        raise PrepareError(f"{len(words)} Japanese words is out of range")
    pool = bytearray()
    offsets = {}

    def intern(text):
        if text not in offsets:
            offsets[text] = len(pool)
            pool.extend(text)
        return offsets[text]

    entries = bytearray()
    for reading, surface, left, right, cost in words:
        if not reading or len(reading) > 0xFFFF or len(surface) > 0xFFFF:
            raise PrepareError(f"Japanese word {surface!r} has a reading or surface of bad length")
        if not (0 <= left < n and 0 <= right < n):
            raise PrepareError(f"Japanese word {surface.decode()!r} has a context id outside 0..{n - 1}")
        entries += JAPANESE_ENTRY.pack(intern(reading), len(reading), intern(surface), len(surface),
                                       left, right, cost)
    if len(pool) > 1 << 32:
        raise PrepareError("the Japanese string pool exceeds 4 GiB")
    entries_offset = JAPANESE_HEADER.size
    matrix_offset = entries_offset + len(entries)
    pool_offset = matrix_offset + len(matrix)
    header = JAPANESE_HEADER.pack(JAPANESE_MAGIC, JAPANESE_VERSION, len(words), n, 0,
                                  entries_offset, matrix_offset, pool_offset, len(pool))
    return header + bytes(entries) + matrix + bytes(pool)


def build_accuracy_set(tmp):
    try:
        calibration, evaluation = japanese_clauses.write_set(tmp[0], tmp[1])
    except japanese_clauses.ClauseError as e:
        raise PrepareError(str(e)) from e
    return f"{calibration} calibration clauses, {evaluation} evaluation clauses"


# The decoder's limits, which training decodes with: longest word in kana, words per span, states
# kept per position, cost of a kana that no word covers.
DECODER_LONGEST_WORD = 16
DECODER_WORDS_PER_SPAN = 24
DECODER_BEAM = 8
DECODER_PASS_THROUGH = 12000
# Passes over the calibration clauses, and the cost moved per word of a wrong decoding.
TRAINING_EPOCHS = 2
TRAINING_STEP = 150


def decode_clause(reading, by_reading, costs, lefts, rights, n, conn):
    """The words of the cheapest sentence for the kana, decoded as the engine decodes: a lattice
    over the kana, the cheapest words per span, a beam of states per position. A kana that no
    word covers comes back as None."""
    size = len(reading)
    state_cost = operator.itemgetter(0)
    # state: (cost, right id, previous state, word index or None)
    states = [[] for _ in range(size + 1)]
    states[0] = [(0, 0, None, None)]
    for i in range(size):
        here = states[i]
        for j in range(i + 1, min(i + DECODER_LONGEST_WORD, size) + 1):
            found = by_reading.get(reading[i:j])
            if not found:
                continue
            if len(found) > DECODER_WORDS_PER_SPAN:
                # sorted(...)[:k] is what heapq.nsmallest documents itself as, ties included, and
                # in C several times as fast: training decodes every clause twice.
                found = sorted(found, key=lambda e: (costs[e], e))[:DECODER_WORDS_PER_SPAN]
            there = states[j]
            for e in found:
                word_cost, left = costs[e], lefts[e]
                for state in here:
                    there.append((state[0] + word_cost + conn[state[1] * n + left], rights[e], state, e))
        for state in here:
            states[i + 1].append((state[0] + DECODER_PASS_THROUGH, 0, state, None))
        for j in range(i + 1, min(i + DECODER_LONGEST_WORD, size) + 1):
            if len(states[j]) > DECODER_BEAM:
                states[j] = sorted(states[j], key=state_cost)[:DECODER_BEAM]
    best = min(states[size], key=lambda st: st[0] + conn[st[1] * n])
    path = []
    while best[2] is not None:
        path.append(best[3])
        best = best[2]
    return path[::-1]


def trained_costs(words, calibration, n, matrix):
    """Word costs trained on the calibration clauses: each clause is decoded, and where the
    decoded text is not the clause, its words get cheaper and the decoded words dearer
    (a perceptron over the word costs, averaged over every step)."""
    conn = array("h")
    conn.frombytes(matrix)
    if sys.byteorder != "little":
        conn.byteswap()
    index = {}
    by_reading = {}
    costs, lefts, rights = [], [], []
    for i, (reading, surface, left, right, cost) in enumerate(words):
        index[(reading, surface, left, right)] = i
        by_reading.setdefault(reading.decode(), []).append(i)
        costs.append(cost)
        lefts.append(left)
        rights.append(right)
    clauses = {}
    for text, reading, tokens in japanese_clauses.read_set(calibration):
        path = [index.get((r.encode(), s.encode(), left, right)) for s, r, left, right in tokens]
        if None not in path:
            clauses[text] = (reading, path)
    surfaces = [w[1] for w in words]
    # Averaging: total[e] sums costs[e] over every step, kept lazily by the step of last change.
    total = [0] * len(words)
    changed = [0] * len(words)
    step = 0
    wrong = 0
    for _ in range(TRAINING_EPOCHS):
        wrong = 0
        for text in sorted(clauses):
            reading, gold = clauses[text]
            step += 1
            guess = decode_clause(reading, by_reading, costs, lefts, rights, n, conn)
            if None not in guess and b"".join(surfaces[e] for e in guess) == text.encode():
                continue
            wrong += 1
            for e, delta in [(e, -TRAINING_STEP) for e in gold] + [(e, TRAINING_STEP) for e in guess if e is not None]:
                total[e] += costs[e] * (step - changed[e])
                changed[e] = step
                costs[e] += delta
    averaged = [round((total[e] + costs[e] * (step - changed[e])) / step) if step else costs[e]
                for e in range(len(words))]
    return averaged, len(clauses), wrong


def build_japanese(calibration, tmp):
    words, dropped = ipadic_words()
    words = calibrated_words(words, calibration_counts(calibration), skk_ranks())
    n, matrix = ipadic_matrix()
    costs, trained, wrong = trained_costs(words, calibration, n, matrix)
    words = sorted(((r, s, left, right, max(-(1 << 31), min((1 << 31) - 1, cost)))
                    for (r, s, left, right, _), cost in zip(words, costs)),
                   key=lambda w: (w[0], w[4], w[1], w[2], w[3]))
    data = japanese_dictionary_bytes(words, n, matrix)
    tmp[0].write_bytes(data)
    shutil.copyfile(source("ipadic-copyright"), tmp[1])
    return f"{len(words)} words, {n} contexts, {dropped} readings with other characters dropped, " \
           f"costs trained on {trained} clauses ({wrong} decoded wrong in the last pass), {len(data) / 1e6:.1f} MB"


# ---------------------------------------------------------------- others.db

def pinyin_of(b, text):
    """Toneless pinyin syllables of a Chinese text, or None."""
    best = b.best_readings()
    if text in best:
        return best[text]
    out = []
    i = 0
    while i < len(text):
        # Longest known word first, so polyphonic characters take their word reading.
        for j in range(min(len(text), i + 6), i, -1):
            if text[i:j] in best:
                out.extend(best[text[i:j]])
                i = j
                break
        else:
            return None
    return out


SKIN_TONES = {chr(c) for c in range(0x1F3FB, 0x1F400)}


def emoji_rows(b):
    """[(emoji, key, sort_order)] from CLDR's Chinese annotations."""
    rows = {}
    order = 0
    for name in ("cldr", "cldr-derived"):
        tree = ET.parse(source(name))
        for node in tree.getroot().iter("annotation"):
            cp = node.get("cp")
            if not cp or all(ord(c) < 0x2000 for c in cp) or SKIN_TONES & set(cp):
                continue
            words = [w.strip() for w in (node.text or "").split("|")]
            order += 1
            for word in words:
                if not word:
                    continue
                syllables = pinyin_of(b, word)
                if not syllables:
                    continue
                key = "".join(syllables)
                k = (cp, key)
                # The spoken name of an emoji ranks before its other keywords.
                rank = order * 2 + (0 if node.get("type") == "tts" else 1)
                if k not in rows or rows[k] > rank:
                    rows[k] = rank
    out = [(cp, key, rank) for (cp, key), rank in rows.items()]
    out.sort(key=lambda r: (r[1], r[2], r[0]))
    return out


# A web address, or a scheme alone ("https://").
ADDRESS = re.compile(r"(?:[A-Za-z][A-Za-z0-9+.-]*://|www\.)", re.ASCII)


def kaomoji_rows(path):
    """[(kaomoji, pinyin, jianpin, sort_order)] from the face table at `path`."""
    conn = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    try:
        raw = conn.execute("SELECT tabkeys, phrase FROM phrases ORDER BY id").fetchall()
    finally:
        conn.close()
    rows = []
    seen = set()
    for order, (keys, phrase) in enumerate(raw):
        phrase = (phrase or "").strip()
        keys = (keys or "").strip().lower()
        if not phrase or not re.fullmatch(r"[a-z]+", keys):
            continue
        # Entries made only of letters, digits or Han characters are words, not faces; the table
        # lists a few web addresses too.
        if all(c.isalnum() for c in phrase) or ADDRESS.match(phrase):
            continue
        if (phrase, keys) in seen:
            continue
        seen.add((phrase, keys))
        split = split_pinyin(keys)
        jianpin = "".join(s[0] for s in split) if split else keys
        rows.append((phrase, keys, jianpin, order))
    return rows


def parse_flow_list(text):
    """Items of a YAML flow sequence such as [ a, 'b', "c" ]."""
    items = []
    i = 0
    text = text.strip()
    if not (text.startswith("[") and text.endswith("]")):
        return items
    body = text[1:-1]
    while i < len(body):
        while i < len(body) and body[i] in " \t,":
            i += 1
        if i >= len(body):
            break
        if body[i] in "'\"":
            quote = body[i]
            j = i + 1
            value = []
            while j < len(body):
                if body[j] == quote:
                    if quote == "'" and j + 1 < len(body) and body[j + 1] == "'":
                        value.append("'")
                        j += 2
                        continue
                    break
                value.append(body[j])
                j += 1
            items.append("".join(value))
            i = j + 1
        else:
            j = body.find(",", i)
            if j < 0:
                j = len(body)
            items.append(body[i:j].strip())
            i = j
    return [item for item in items if item]


def symbol_rows(b):
    lines = []
    in_symbols = False
    with open(source("symbols"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("  symbols:"):
                in_symbols = True
                continue
            if in_symbols and re.match(r"^[^\s#]", line):
                in_symbols = False
            if not in_symbols:
                continue
            m = re.match(r"^\s+'/([a-z]+)'\s*:\s*(\[.*\])\s*$", line)
            if m:
                lines.append((m.group(1), parse_flow_list(m.group(2))))
    # Some lists spell names in traditional characters; users look for the simplified form.
    flat = [f"{code}\t{item}\n" for code, items in lines for item in items]
    converted = b.t2s_lines("symbols", None, lambda _: flat)
    rows = []
    seen = set()
    order = 0
    for line in converted:
        code, item = line.split("\t", 1)
        if (code, item) in seen:
            continue
        seen.add((code, item))
        rows.append((item, code, 0, order))
        order += 1
    for code, symbol in read_tsv(DATA / "symbols.tsv", 2):
        if not re.fullmatch(r"[a-z]+", code):
            raise PrepareError(f"symbol code {code!r} is not lower-case letters")
        if (code, symbol) in seen:
            continue
        seen.add((code, symbol))
        rows.append((symbol, code, 1, order))
        order += 1
    return rows


def build_others(b, tmp):
    emoji = emoji_rows(b)
    kaomoji = kaomoji_rows(source("kaomoji"))
    symbols = symbol_rows(b)
    conn = new_database(tmp[0])
    conn.execute("CREATE TABLE emoji_pinyin(emoji TEXT NOT NULL, key TEXT NOT NULL, sort_order INTEGER NOT NULL)")
    conn.executemany("INSERT INTO emoji_pinyin(emoji,key,sort_order) VALUES(?,?,?)", emoji)
    conn.execute("CREATE INDEX emoji_pinyin_key ON emoji_pinyin(key, sort_order)")
    conn.execute("CREATE TABLE kaomoji(kaomoji TEXT NOT NULL, pinyin TEXT NOT NULL, "
                 "jianpin TEXT NOT NULL, sort_order INTEGER NOT NULL)")
    conn.executemany("INSERT INTO kaomoji(kaomoji,pinyin,jianpin,sort_order) VALUES(?,?,?,?)", kaomoji)
    conn.execute("CREATE INDEX kaomoji_pinyin ON kaomoji(pinyin, sort_order)")
    conn.execute("CREATE INDEX kaomoji_jianpin ON kaomoji(jianpin, sort_order)")
    conn.execute("CREATE TABLE symbol_code(symbol TEXT NOT NULL, code TEXT NOT NULL, "
                 "mixed INTEGER NOT NULL, sort_order INTEGER NOT NULL)")
    conn.executemany("INSERT INTO symbol_code(symbol,code,mixed,sort_order) VALUES(?,?,?,?)", symbols)
    conn.execute("CREATE INDEX symbol_code_code ON symbol_code(code, sort_order)")
    finish_database(conn)
    return f"{len(emoji)} emoji keys, {len(kaomoji)} kaomoji, {len(symbols)} symbols"


# ---------------------------------------------------------------- ipa/

def syllable_ipa():
    """(syllable, tone) -> IPA from our phonology table."""
    table = {}
    for syllable, tone, ipa in read_tsv(DATA / "ipa" / "syllable-ipa.tsv", 3):
        table[(syllable, int(tone))] = ipa
    missing = [s for s in SYLLABLES for t in range(5) if (s, t) not in table]
    if missing:
        raise PrepareError(f"syllable-ipa.tsv lacks {len(missing)} syllable/tone pairs, e.g. {missing[0]}")
    return table


def unihan_toned(value):
    """Readings of a Unihan field value, as (toneless, tone), in field order."""
    out = []
    for item in value.split():
        if ":" in item:
            item = item.split(":", 1)[1]
        for reading in item.split(","):
            toneless, tone = toned_to_numbered(reading)
            if toneless:
                out.append((toneless, tone))
    return out


def character_readings(b):
    """Char -> [(toneless, tone)], one entry per toneless syllable, preferred first."""
    mandarin = b.unihan("kMandarin")
    fields = [b.unihan("kTGHZ2013"), b.unihan("kXHC1983"), b.unihan("kHanyuPinyin")]
    dictionary = {}
    for text, syllables, cost in b.sc_entries():
        if len(text) != 1:
            continue
        key = normalize_key(syllables)
        if key:
            dictionary.setdefault(text, [])
            if key[0] not in dictionary[text]:
                dictionary[text].append(key[0])
    result = {}
    for ch in sorted(set(mandarin) | set(dictionary)):
        readings = []
        seen = set()
        # The mainland reading of kMandarin first, then every syllable the dictionary uses.
        preferred = unihan_toned(mandarin[ch])[:1] if ch in mandarin else []
        wanted = [alternate_ue_spelling(s) for s, _ in preferred] + dictionary.get(ch, [])
        candidates = preferred + [r for f in fields if ch in f for r in unihan_toned(f[ch])]
        for syllable in wanted:
            if syllable in seen or syllable not in SYLLABLE_SET:
                continue
            for toneless, tone in candidates:
                if alternate_ue_spelling(toneless) == syllable:
                    readings.append((syllable, tone))
                    seen.add(syllable)
                    break
        if readings:
            result[ch] = readings
    return result


def build_rule_table(b, tmp):
    ipa = syllable_ipa()
    readings = character_readings(b)
    count = 0
    with open(tmp[0], "w", encoding="utf-8", newline="\n") as f:
        for ch, items in readings.items():
            for syllable, tone in items:
                f.write(f"{ch}\t{syllable}\t{ipa[(syllable, tone)]}\t{tone}\n")
                count += 1
    shutil.copyfile(tmp[0], tmp[1])
    return f"{len(readings)} characters, {count} readings"


def terra_lines(f):
    body = False
    for line in f:
        if not body:
            body = line.startswith("...")
            continue
        if line.startswith("#"):
            continue
        yield line


CITATION_TONES = {"一": 1, "不": 4}


def build_word_readings(b, tmp):
    defaults = {ch: {s: t for s, t in items} for ch, items in character_readings(b).items()}
    known = b.best_readings()
    words = {}
    for line in b.t2s_lines("terra", source("terra"), terra_lines):
        parts = line.split("\t")
        if len(parts) < 2 or len(parts[0]) < 2:
            continue
        if len(parts) > 2 and parts[2].endswith("%"):
            try:
                if float(parts[2][:-1]) < 5.0:
                    continue
            except ValueError:
                continue
        text = parts[0]
        numbered = parts[1].split()
        if len(numbered) != len(text) or text not in known:
            continue
        syllables = []
        for item in numbered:
            m = re.fullmatch(r"([a-z]+)([1-5])", item)
            if not m:
                break
            s = m.group(1).replace("u:", "v")
            if s not in SYLLABLE_SET:
                break
            syllables.append((alternate_ue_spelling(s), int(m.group(2)) % 5))
        else:
            # Readings are citation tones: the sandhi of 一 and 不 is not written.
            syllables = [(s, CITATION_TONES.get(ch, t)) for ch, (s, t) in zip(text, syllables)]
            alternatives = words.setdefault(text, [])
            if syllables not in alternatives:
                alternatives.append(syllables)
    count = 0
    with open(tmp[0], "w", encoding="utf-8", newline="\n") as f:
        for text in sorted(words):
            alternatives = words[text]
            # Only words whose tones differ from the characters' own rows need an entry.
            differs = any(defaults.get(ch, {}).get(s) != t
                          for alt in alternatives for ch, (s, t) in zip(text, alt))
            if not differs:
                continue
            for alt in alternatives:
                if any(s not in defaults.get(ch, {}) for ch, (s, _) in zip(text, alt)):
                    continue
                f.write(text + "\t" + "'".join(f"{s}{t if t else 5}" for s, t in alt) + "\n")
                count += 1
    return f"{count} word readings"


def build_catalogue(b, tmp):
    shutil.copyfile(DATA / "ipa" / "hanzi-rules.tsv", tmp[0])
    tmp[1].write_text("beijing\n", encoding="utf-8")
    return None


# ---------------------------------------------------------------- radical/

IDS_OPERATORS = {chr(c) for c in range(0x2FF0, 0x2FFC)}


def chise_decompositions():
    """Char -> first-level components from CHISE's ideographic-structure table.

    The table is a Berkeley DB hash file; its records are read directly: each
    value "(?⿰ ?A ?B)" is followed by its key "?X". Only records whose parts are
    all plain Unicode characters are kept.
    """
    data = source("chise-ids").read_bytes()
    out = {}
    for value, key in re.findall(rb"\x01\((\?[^\x01()]*?)\)\x01\?([^\x01\s]+)\x01", data):
        try:
            ch = key.decode("utf-8")
            parts = [p[1:] for p in value.decode("utf-8").split()]
        except UnicodeDecodeError:
            continue
        if len(ch) != 1 or not all(len(p) == 1 for p in parts) or parts[0] not in IDS_OPERATORS:
            continue
        components = parts[1:]
        if any(c in IDS_OPERATORS or 0xE000 <= ord(c) <= 0xF8FF or ord(c) > 0xEFFFF
               for c in components):
            continue
        out.setdefault(ch, components)
    return out


def radical_of(b):
    """Char -> its Kangxi radical character (Unihan kRSUnicode + CJKRadicals)."""
    def make():
        radicals = {}
        with open(source("cjk-radicals"), encoding="utf-8") as f:
            for line in f:
                if line.startswith("#") or ";" not in line:
                    continue
                number, _, unified = [p.strip() for p in line.split(";")]
                radicals[number] = chr(int(unified, 16))
        out = {}
        with bz2.open(source("unihan-radicals"), "rt", encoding="utf-8") as f:
            for line in f:
                parts = line.rstrip("\n").split("\t")
                if len(parts) == 3 and parts[1] == "kRSUnicode":
                    number = parts[2].split()[0].split(".")[0]
                    if number in radicals:
                        out[chr(int(parts[0][2:], 16))] = radicals[number]
        return out
    return b.memo("radicals", make)


def build_radicals(b, tmp):
    decompositions = chise_decompositions()
    radical = radical_of(b)
    readings = character_readings(b)
    freq = b.frequencies()
    rows = []
    for ch in sorted(decompositions):
        components = decompositions[ch]
        # A decomposition that does not contain the character's radical is a misread record.
        rad = radical.get(ch)
        if rad is None or not any(rad == c or radical.get(c) == rad for c in components):
            continue
        codes = []
        for c in components:
            if c not in readings:
                break
            codes.append(readings[c][0][0])
        else:
            weight = clamp_weight(freq.get(ch, 0) + 1)
            rows.append(("".join(codes), ch, weight))
    rows.sort(key=lambda r: (r[0], -r[2], r[1]))
    with open(tmp[0], "w", encoding="utf-8", newline="\n") as f:
        f.write("# Characters by the pinyin of their components: code TAB character TAB weight\n")
        for code, ch, weight in rows:
            f.write(f"{code}\t{ch}\t{weight}\n")
    return f"{len(rows)} characters"


# ---------------------------------------------------------------- skins/default

# The built-in skins a user may select; canvas is only the base of picture skins and gets no copy.
RESERVED_SKINS = ("fluent", "wechat", "wechat_scroll", "graphite", "willow_green", "autumn_osmanthus",
                  "microsoft")


def install_skin_copies(b):
    """Writes the factory copies of the built-in skins whole, over any edit made to them."""
    out = b.out
    changed = 0
    for skin in RESERVED_SKINS:
        text = (DATA / "skins" / skin / "skin.toml").read_bytes()
        target = out / "skins" / "default" / skin / "skin.toml"
        if target.is_file() and target.read_bytes() == text:
            continue
        target.parent.mkdir(parents=True, exist_ok=True)
        tmp = target.with_name(target.name + ".tmp")
        tmp.write_bytes(text)
        os.replace(tmp, target)
        changed += 1
    b.built += changed
    if changed or not b.quiet:
        progress(f"skins/default: {changed} of {len(RESERVED_SKINS)} factory copies written")


# ---------------------------------------------------------------- english.db

ENGLISH_WORD = re.compile(r"[A-Za-z]+")
# A corpus count weighs this many WordNet sense tags: the corpus is small but, unlike WordNet,
# counts the function words (the, of, he) that matter most for completion.
CORPUS_FACTOR = 20


def wordnet_counts():
    """Lower-case lemma -> sum of its senses' tag counts in the WordNet semantic concordance."""
    counts = {}
    with open(source("wordnet-counts"), encoding="utf-8") as f:
        for line in f:
            parts = line.split()
            if len(parts) != 3 or not parts[2].isdigit():
                continue
            lemma = parts[0].split("%", 1)[0]
            if ENGLISH_WORD.fullmatch(lemma):
                lemma = lemma.lower()
                counts[lemma] = counts.get(lemma, 0) + int(parts[2])
    return counts


def corpus_counts():
    """Lower-case word -> count in presage's English unigram table."""
    conn = sqlite3.connect(f"file:{source('presage-en')}?mode=ro", uri=True)
    try:
        counts = {}
        for word, count in conn.execute("SELECT word, count FROM _1_gram"):
            if isinstance(word, str) and ENGLISH_WORD.fullmatch(word) and isinstance(count, int):
                counts[word.lower()] = counts.get(word.lower(), 0) + count
        return counts
    finally:
        conn.close()


def english_word_rows():
    """(word, display, weight) of every letters-only entry of the American and British lists.

    A capitalised form (a name) of a word that is also listed in lower case ranks below it.
    """
    displays = set()
    for name in ("american", "british"):
        with open(source(name), encoding="utf-8") as f:
            for line in f:
                word = line.strip()
                if ENGLISH_WORD.fullmatch(word):
                    displays.add(word)
    senses = wordnet_counts()
    corpus = corpus_counts()
    rows = []
    for display in sorted(displays):
        word = display.lower()
        weight = senses.get(word, 0) + CORPUS_FACTOR * corpus.get(word, 0)
        if display != word and word in displays:
            weight //= 2
        rows.append((word, display, clamp_weight(weight) if weight > 0 else 0))
    return rows


def character_glosses(b):
    """Single Chinese character -> its Unihan kDefinition."""
    return sorted(b.unihan("kDefinition").items())


def build_english(b, tmp):
    conn = new_database(tmp[0])
    conn.execute("CREATE TABLE english_words(word TEXT COLLATE BINARY NOT NULL,display TEXT NOT NULL,"
                 "weight INTEGER NOT NULL DEFAULT 0,PRIMARY KEY(word,display)) WITHOUT ROWID")
    conn.execute("CREATE TABLE en_zh_glosses(english TEXT COLLATE BINARY PRIMARY KEY,"
                 "chinese_gloss TEXT NOT NULL) WITHOUT ROWID")
    conn.execute("CREATE TABLE zh_en_glosses(chinese TEXT COLLATE BINARY PRIMARY KEY,"
                 "english_gloss TEXT NOT NULL) WITHOUT ROWID")
    words = english_word_rows()
    conn.executemany("INSERT INTO english_words(word,display,weight) VALUES(?,?,?)", words)
    glosses = character_glosses(b)
    conn.executemany("INSERT INTO zh_en_glosses(chinese,english_gloss) VALUES(?,?)", glosses)
    conn.execute("PRAGMA user_version=3")
    finish_database(conn)
    return f"{len(words)} word forms, {len(glosses)} character glosses, no English-to-Chinese glosses"


# ---------------------------------------------------------------- main

def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=Path, default=ROOT / "build" / "data",
                        help="data folder to fill (default: build/data)")
    parser.add_argument("--work", type=Path, default=None,
                        help="scratch folder for stamps and dumps (default: <out>-work)")
    parser.add_argument("--force", action="store_true", help="rebuild every output")
    parser.add_argument("--quiet", action="store_true", help="say only what is built")
    args = parser.parse_args(argv)
    out = args.out.resolve()
    work = (args.work or out.with_name(out.name + "-work")).resolve()
    out.mkdir(parents=True, exist_ok=True)
    b = Builder(out, work, args.force, args.quiet)
    started = time.monotonic()
    try:
        s = lambda name: source(name)
        b.step("orvel.db", [s("sc.dict"), s("pinyindict"), s("essay"), s("t2s"), s("wubi86"),
                            DATA / "quick_phrases.tsv"],
               ["orvel.db"], lambda tmp: build_orvel(b, tmp))
        b.step("english.db", [s("american"), s("british"), s("wordnet-counts"), s("presage-en"),
                              s("unihan-readings")],
               ["english.db"], lambda tmp: build_english(b, tmp))
        b.step("sc.lm", [s("zh_CN.lm")], ["sc.lm"], copy_file(s("zh_CN.lm")))
        b.step("dict_pinyin.dat", [s("dict_pinyin.dat")], ["dict_pinyin.dat"],
               copy_file(s("dict_pinyin.dat")))
        try:
            documents = [path for _, path in japanese_clauses.documents()]
        except japanese_clauses.ClauseError as e:
            raise PrepareError(str(e)) from e
        b.step("japanese accuracy set", documents + [s("mecab"), s("ipadic-utf8")], ACCURACY_SET,
               build_accuracy_set)
        calibration = out / ACCURACY_SET[0]
        b.step("dict_japanese.dat", ipadic_csvs() + [s("ipadic-matrix"), s("ipadic-copyright"), s("skkdic"),
                                                calibration],
               ["dict_japanese.dat", "licenses/mecab-ipadic.txt"],
               lambda tmp: build_japanese(calibration, tmp))
        b.step("dictionary-manifest.json", [out / name for name in MANIFEST_FILES],
               ["dictionary-manifest.json"], lambda tmp: build_manifest(b, tmp))
        b.step("others.db", [s("sc.dict"), s("pinyindict"), s("cldr"), s("cldr-derived"),
                             s("kaomoji"), s("symbols"), DATA / "symbols.tsv"],
               ["others.db"], lambda tmp: build_others(b, tmp))
        b.step("ipa fonts", [s("doulos"), s("charis")],
               ["ipa/DoulosSIL-Regular.ttf", "ipa/ZovikIPAPlus-Regular.ttf"],
               lambda tmp: [shutil.copyfile(s("doulos"), tmp[0]),
                            shutil.copyfile(s("charis"), tmp[1])] and None)
        b.step("ipa.cin", [DATA / "ipa" / "ipa.cin"], ["ipa/ipa.cin"],
               copy_file(DATA / "ipa" / "ipa.cin"))
        readings_inputs = [s("unihan-readings"), s("sc.dict"), s("pinyindict"),
                           DATA / "ipa" / "syllable-ipa.tsv"]
        b.step("beijing rule table", readings_inputs,
               ["ipa/beijing-toned.tsv", "ipa/hanzi-rule-beijing.tsv"],
               lambda tmp: build_rule_table(b, tmp))
        b.step("word-readings.tsv", readings_inputs + [s("terra"), s("t2s")],
               ["ipa/word-readings.tsv"], lambda tmp: build_word_readings(b, tmp))
        b.step("rule catalogue", [DATA / "ipa" / "hanzi-rules.tsv"],
               ["ipa/hanzi-rules.tsv", "ipa/rule-selection.txt"],
               lambda tmp: build_catalogue(b, tmp))
        b.step("radical/decomposition.txt",
               [s("chise-ids"), s("unihan-radicals"), s("cjk-radicals")] + readings_inputs
               + [s("essay"), s("t2s")],
               ["radical/decomposition.txt"], lambda tmp: build_radicals(b, tmp))
        b.step("cue sounds", [s("cue-start"), s("cue-end"), s("sndfile-convert")],
               ["assets/audios/start.mp3", "assets/audios/end.mp3"], build_cues)
        install_skin_copies(b)
    except PrepareError as e:
        print(f"prepare-resources: error: {e}", file=sys.stderr)
        return 1
    except subprocess.CalledProcessError as e:
        print(f"prepare-resources: error: {' '.join(map(str, e.cmd))} failed ({e.returncode})",
              file=sys.stderr)
        return 1
    if b.built or not b.quiet:
        progress(f"data folder {out} ready in {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
