#!/usr/bin/env python3
"""Builds the tone converter's dictionaries (chars.txt, words.txt) from Debian data.

Character readings: the first kMandarin reading of Unihan (unicode-data).
Word readings: the Terra Pinyin dictionary (rime-data-terra-pinyin), traditional text
turned into simplified text character by character with Unihan's kSimplifiedVariant,
tone numbers turned into tone marks. Both forms of a word are written.

The output depends only on the input files: same input, same bytes.
"""

import argparse
import bz2
import os
import sys

from rime_dict import rime_dict_rows

MARKS = {
    "a": "āáǎà", "e": "ēéěè", "i": "īíǐì", "o": "ōóǒò", "u": "ūúǔù", "ü": "ǖǘǚǜ",
}
VOWELS = "aeiouü"
# Words mark the tone sandhi of these two; the converter gives dictionary readings.
CITATION_TONES = {"一": "1", "不": "4"}


def read_unihan(path, field):
    values = {}
    with bz2.open(path, "rt", encoding="utf-8") as source:
        for line in source:
            if line.startswith("#"):
                continue
            parts = line.rstrip("\n").split("\t")
            if len(parts) < 3 or parts[1] != field:
                continue
            values[chr(int(parts[0][2:], 16))] = parts[2].split()
    return values


def with_tone_mark(numbered):
    """'zhong1' -> 'zhōng', 'lv4' -> 'lǜ', 'zi5' -> 'zi'; None for a syllable without a vowel."""
    if not numbered or numbered[-1] not in "12345":
        return None
    tone = int(numbered[-1])
    letters = numbered[:-1].replace("u:", "ü").replace("v", "ü")
    if not letters.isalpha() or not any(c in VOWELS for c in letters):
        return None
    if tone == 5:
        return letters
    if "a" in letters:
        at = letters.index("a")
    elif "e" in letters:
        at = letters.index("e")
    elif "ou" in letters:
        at = letters.index("o")
    else:
        at = max(i for i, c in enumerate(letters) if c in VOWELS)
    return letters[:at] + MARKS[letters[at]][tone - 1] + letters[at + 1:]


def is_han(ch):
    cp = ord(ch)
    return (cp == 0x3007 or 0x3400 <= cp <= 0x4DBF or 0x4E00 <= cp <= 0x9FFF
            or 0xF900 <= cp <= 0xFAFF or 0x20000 <= cp <= 0x323AF)


def read_terra_words(path):
    """Yields (word, [numbered syllables]) in file order, skipping readings weighted 0."""
    with open(path, encoding="utf-8") as source:
        for parts in rime_dict_rows(source):
            word, code = parts[0], parts[1].split()
            weight = parts[2].strip() if len(parts) > 2 else ""
            if weight in ("0", "0%"):
                continue
            if len(word) < 2 or len(word) != len(code) or not all(is_han(c) for c in word):
                continue
            yield word, code


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--readings", required=True, help="Unihan_Readings.txt.bz2")
    parser.add_argument("--variants", required=True, help="Unihan_Variants.txt.bz2")
    parser.add_argument("--words", help="terra_pinyin.dict.yaml (optional)")
    parser.add_argument("--out", required=True, help="output folder")
    args = parser.parse_args()

    chars = {ch: readings[0] for ch, readings in read_unihan(args.readings, "kMandarin").items()}
    simplified = {ch: chr(int(v[0][2:], 16))
                  for ch, v in read_unihan(args.variants, "kSimplifiedVariant").items()}

    # word -> (agreement with the character readings, order seen, marked syllables)
    best = {}
    order = 0
    if args.words:
        for word, code in read_terra_words(args.words):
            code = [code[i][:-1] + CITATION_TONES[c] if c in CITATION_TONES and code[i][-1:].isdigit()
                    else code[i] for i, c in enumerate(word)]
            marked = [with_tone_mark(s) for s in code]
            if None in marked:
                continue
            for form in dict.fromkeys((word, "".join(simplified.get(c, c) for c in word))):
                agreement = sum(1 for c, s in zip(form, marked) if chars.get(c) == s)
                known = best.get(form)
                if known is None or agreement > known[0]:
                    best[form] = (agreement, order, marked)
                order += 1

    os.makedirs(args.out, exist_ok=True)
    write_lines(os.path.join(args.out, "chars.txt"),
                (f"{ch}\t{chars[ch]}" for ch in sorted(chars)))
    write_lines(os.path.join(args.out, "words.txt"),
                (f"{w}\t{' '.join(best[w][2])}" for w in sorted(best)))
    return 0


def write_lines(path, lines):
    temp = path + ".tmp"
    with open(temp, "w", encoding="utf-8", newline="\n") as sink:
        for line in lines:
            sink.write(line + "\n")
    os.replace(temp, path)


if __name__ == "__main__":
    sys.exit(main())
