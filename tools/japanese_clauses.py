#!/usr/bin/env python3
"""Builds the Japanese accuracy set from Debian's Japanese documentation.

    japanese_clauses.py --out DIR

Cuts the running text of the documentation (debian-reference-ja, libreoffice-help-ja) into
clauses at punctuation and white space, reads each clause with MeCab and ipadic (mecab,
mecab-ipadic-utf8), and keeps the clauses of 2 to 24 characters whose words all read as kana.
Each document goes whole to the calibration part or to the evaluation part, by a digest of its
name; the evaluation part keeps each clause once, and none that the calibration part also holds.
Writes DIR/calibration.tsv and DIR/evaluation.tsv, one clause a line:

    text<TAB>reading<TAB>words

with the reading in hiragana and the words as "surface/reading/left id/right id" joined by
spaces. Lines come in a fixed order (by a digest of the text, then the text), so that two runs
on the same packages give the same files. The Japanese manual pages are never read.
"""

import argparse
import hashlib
import html
import re
import subprocess
import sys
import unicodedata
from pathlib import Path

MIN_CHARACTERS = 2
MAX_CHARACTERS = 24
# One document in EVALUATION_SHARE goes to the evaluation part.
EVALUATION_SHARE = 4

MECAB = Path("/usr/bin/mecab")
MECAB_DICTIONARY = Path("/var/lib/mecab/dic/ipadic-utf8")

# package -> (folder, glob of its Japanese HTML documents)
DOCUMENTS = {
    "debian-reference-ja": (Path("/usr/share/debian-reference"), "*.ja.html"),
    "libreoffice-help-ja": (Path("/usr/share/libreoffice/help/ja"), "**/*.html"),
}

MARKUP_BLOCKS = re.compile(r"(?is)<(script|style|pre|code|kbd|samp|tt)\b.*?</\1\s*>")
TAGS = re.compile(r"(?s)<[^>]*>")


class ClauseError(Exception):
    pass


def hiragana_reading(katakana):
    """The katakana reading as hiragana, or None when it holds anything but kana and 'ー'."""
    out = []
    for ch in katakana:
        code = ord(ch)
        if 0x30A1 <= code <= 0x30F6:
            out.append(chr(code - 0x60))
        elif 0x3041 <= code <= 0x3096 or code == 0x30FC:
            out.append(ch)
        else:
            return None
    return "".join(out) or None


def documents():
    """[(name, path)] of every document, sorted by name; the name is package/relative path."""
    found = []
    for package, (folder, pattern) in sorted(DOCUMENTS.items()):
        paths = sorted(folder.glob(pattern)) if folder.is_dir() else []
        if not paths:
            raise ClauseError(f"no documents in {folder}: install the Debian package '{package}'")
        found += [(f"{package}/{p.relative_to(folder)}", p) for p in paths]
    return found


def is_evaluation(name):
    return int(hashlib.sha256(name.encode()).hexdigest()[:8], 16) % EVALUATION_SHARE == 0


def document_text(raw):
    """The running text of an HTML page: code, scripts and tags dropped, entities decoded."""
    return html.unescape(TAGS.sub("\n", MARKUP_BLOCKS.sub("\n", raw)))


def is_cut(ch):
    return unicodedata.category(ch)[0] in "PSZC"


def clauses_of(text):
    """The runs between punctuation, symbols and white space, 2 to 24 characters long."""
    clause = []
    for ch in text + "\n":
        if not is_cut(ch):
            clause.append(ch)
            continue
        if MIN_CHARACTERS <= len(clause) <= MAX_CHARACTERS:
            yield "".join(clause)
        clause = []


def analyse(clauses):
    """MeCab's words of each clause, [(surface, reading, left id, right id)] or None when a word
    does not read as kana. One MeCab process reads every clause, one a line."""
    if not MECAB.exists():
        raise ClauseError(f"missing {MECAB}: install the Debian package 'mecab'")
    if not (MECAB_DICTIONARY / "sys.dic").exists():
        raise ClauseError(f"missing {MECAB_DICTIONARY}: install the Debian package 'mecab-ipadic-utf8'")
    text = "".join(c + "\n" for c in clauses)
    # The reading is ipadic's eighth feature; unknown words have none.
    result = subprocess.run(
        [str(MECAB), "-d", str(MECAB_DICTIONARY), "-F", "%m\t%f[7]\t%phl\t%phr\n",
         "-U", "%m\t\t%phl\t%phr\n", "-E", "EOS\n"],
        input=text.encode(), stdout=subprocess.PIPE, check=True)
    out = []
    words = []
    for line in result.stdout.decode().split("\n"):
        if line == "EOS":
            out.append(words)
            words = []
            continue
        if not line:
            continue
        fields = line.split("\t")
        reading = hiragana_reading(fields[1]) if len(fields) == 4 else None
        if words is not None:
            words = None if reading is None else words + [(fields[0], reading, int(fields[2]), int(fields[3]))]
    if len(out) != len(clauses):
        raise ClauseError(f"MeCab returned {len(out)} analyses for {len(clauses)} clauses")
    return out


def line_of(clause, words):
    reading = "".join(w[1] for w in words)
    return f"{clause}\t{reading}\t" + " ".join(f"{s}/{r}/{left}/{right}" for s, r, left, right in words)


def ordered(lines):
    return sorted(lines, key=lambda line: (hashlib.sha256(line.encode()).hexdigest(), line))


def build(docs):
    """(calibration lines, evaluation lines) of the documents [(name, path)]."""
    parts = {False: [], True: []}
    for name, path in docs:
        text = document_text(path.read_bytes().decode("utf-8", "replace"))
        parts[is_evaluation(name)] += clauses_of(text)
    calibration, evaluation = parts[False], parts[True]
    held = set(calibration)
    evaluation = sorted(set(c for c in evaluation if c not in held))
    analysed = analyse(calibration + evaluation)
    lines = [line_of(c, w) if w else None for c, w in zip(calibration + evaluation, analysed)]
    return (ordered(line for line in lines[:len(calibration)] if line),
            ordered(line for line in lines[len(calibration):] if line))


def read_set(path):
    """[(text, reading, [(surface, reading, left id, right id)])] of a written part."""
    out = []
    for line in Path(path).read_text(encoding="utf-8").splitlines():
        text, reading, words = line.split("\t")
        out.append((text, reading, [(s, r, int(left), int(right))
                                    for s, r, left, right in (w.split("/") for w in words.split(" "))]))
    return out


def write_set(calibration_path, evaluation_path):
    calibration, evaluation = build(documents())
    Path(calibration_path).write_text("".join(line + "\n" for line in calibration), encoding="utf-8")
    Path(evaluation_path).write_text("".join(line + "\n" for line in evaluation), encoding="utf-8")
    return len(calibration), len(evaluation)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True, type=Path, help="folder for calibration.tsv and evaluation.tsv")
    args = parser.parse_args()
    args.out.mkdir(parents=True, exist_ok=True)
    try:
        counts = write_set(args.out / "calibration.tsv", args.out / "evaluation.tsv")
    except ClauseError as e:
        sys.exit(f"japanese_clauses: {e}")
    print(f"{counts[0]} calibration clauses, {counts[1]} evaluation clauses")


if __name__ == "__main__":
    main()
