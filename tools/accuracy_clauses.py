#!/usr/bin/env python3
"""Builds the clause set of the full-pinyin accuracy benchmark from Debian's Chinese manual pages.

    accuracy_clauses.py --data DATA_FOLDER [--man /usr/share/man/zh_CN] [--out FILE] [--limit N]

Cuts the text of the manual pages (manpages-zh) into runs of 2 to 20 Han characters, reads each
run as the words of orvel.db (the fewest words that cover it), and keeps a run only when that
reading is unambiguous: every way of covering it with that few words gives one toneless pinyin,
and each word has one reading that carries at least 95% of its weight. Writes one clause a line,
"text<TAB>pinyin" with the syllables joined by apostrophes, at most N lines, in a fixed order
(by a digest of the text), so that two runs on the same packages give the same file.
"""

import argparse
import gzip
import hashlib
import re
import sqlite3
import sys
from pathlib import Path

MIN_CHARACTERS = 2
MAX_CHARACTERS = 20
LONGEST_WORD = 7
DOMINANT_SHARE = 0.95
AMBIGUOUS = None

HAN_RUN = re.compile("[\u3400-\u4dbf\u4e00-\u9fff]+")
# Font, size and character escapes of groff, and request lines.
ESCAPES = re.compile(r"\\(f[A-Z0-9]|f\(..|f\[[^]]*\]|s[+-]?\d|\(..|\*\(..|\*.|\[[^]]*\]|.)")


def page_text(raw):
    """The running text of one manual page: request lines dropped, escapes removed."""
    lines = []
    for line in raw.splitlines():
        if line.startswith((".", "'")):
            # Macros such as .SH or .B carry text after the name.
            parts = line.split(None, 1)
            if len(parts) == 2 and parts[0] in (".SH", ".SS", ".B", ".I", ".BR", ".IR", ".BI", ".IB", ".TP", ".IP"):
                lines.append(parts[1])
            continue
        lines.append(line)
    return ESCAPES.sub(" ", "\n".join(lines))


def clauses_of(text):
    for run in HAN_RUN.findall(text):
        if MIN_CHARACTERS <= len(run) <= MAX_CHARACTERS:
            yield run


def word_readings(rows):
    """text -> its dominant reading, or AMBIGUOUS when no reading carries enough of its weight."""
    weights = {}
    for key, value, weight in rows:
        by_key = weights.setdefault(value, {})
        by_key[key] = by_key.get(key, 0) + max(int(weight or 0), 0)
    readings = {}
    for text, by_key in weights.items():
        total = sum(by_key.values())
        key, best = max(sorted(by_key.items()), key=lambda item: item[1])
        if len(by_key) == 1 or (total > 0 and best >= DOMINANT_SHARE * total):
            readings[text] = key
        else:
            readings[text] = AMBIGUOUS
    return readings


def read_clause(clause, readings):
    """The clause's pinyin when its fewest-word covers agree on one; else None."""
    n = len(clause)
    # best[i] = (fewest words covering clause[:i], set of their readings, at most two kept)
    best = [None] * (n + 1)
    best[0] = (0, {""})
    for i in range(n):
        if best[i] is None:
            continue
        count, prefixes = best[i]
        for j in range(i + 1, min(n, i + LONGEST_WORD) + 1):
            word = clause[i:j]
            if word not in readings:
                continue
            reading = readings[word]
            extended = {AMBIGUOUS} if reading is AMBIGUOUS or AMBIGUOUS in prefixes else \
                {(p + "'" + reading) if p else reading for p in prefixes}
            if best[j] is None or count + 1 < best[j][0]:
                best[j] = (count + 1, set(list(extended)[:2]))
            elif count + 1 == best[j][0]:
                merged = best[j][1] | extended
                best[j] = (best[j][0], set(sorted(merged, key=str)[:2]) if AMBIGUOUS not in merged else {AMBIGUOUS})
    if best[n] is None or len(best[n][1]) != 1:
        return None
    (reading,) = best[n][1]
    return reading


def load_rows(database):
    db = sqlite3.connect(f"file:{database}?mode=ro", uri=True)
    tables = [name for (name,) in db.execute("SELECT name FROM sqlite_master WHERE type='table'")
              if re.fullmatch(r"tbl_[1-7]_[a-z]", name)]
    for table in sorted(tables):
        yield from db.execute(f'SELECT key, value, weight FROM "{table}"')
    db.close()


def manual_pages(folder):
    for path in sorted(Path(folder).glob("man*/*")):
        opener = gzip.open if path.suffix == ".gz" else open
        try:
            with opener(path, "rb") as f:
                yield f.read().decode("utf-8", "replace")
        except OSError:
            continue


def build(data_folder, man_folder, limit):
    readings = word_readings(load_rows(Path(data_folder) / "orvel.db"))
    seen = {}
    for raw in manual_pages(man_folder):
        for clause in clauses_of(page_text(raw)):
            if clause in seen:
                continue
            seen[clause] = read_clause(clause, readings)
    kept = [(clause, reading) for clause, reading in seen.items() if reading]
    kept.sort(key=lambda item: hashlib.sha256(item[0].encode()).hexdigest())
    return kept[:limit]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", required=True, help="data folder holding orvel.db")
    parser.add_argument("--man", default="/usr/share/man/zh_CN", help="manual pages (manpages-zh)")
    parser.add_argument("--out", default="-", help="output file, - for standard output")
    parser.add_argument("--limit", type=int, default=2000)
    args = parser.parse_args()
    if not (Path(args.data) / "orvel.db").is_file():
        sys.exit(f"{args.data}: no orvel.db (run tools/prepare-resources.py first)")
    if not Path(args.man).is_dir():
        sys.exit(f"{args.man}: no manual pages (install manpages-zh)")
    lines = "".join(f"{clause}\t{reading}\n" for clause, reading in build(args.data, args.man, args.limit))
    if args.out == "-":
        sys.stdout.write(lines)
    else:
        Path(args.out).write_text(lines, encoding="utf-8")


if __name__ == "__main__":
    main()
