#pragma once
// The IPA transcription of one candidate from its shown text and its pinyin under a rule's
// table: a whole-word reading from the word table when one fits, else one segment per
// character. A segment with several readings leaves the transcription open until the user
// picks one on the pronunciation page; finished choices are kept by text and pinyin.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/candidates/ipa/rule_tables.h"
#include "engine/schemes/word_item.h"

namespace ipa {

struct TranscriptionSegment {
    std::string text;               // one character, or the whole word
    std::vector<Reading> readings;  // each IPA text once
    std::int32_t selected = -1;     // 0 for a single reading; -1 until the user picks one of several

    bool operator==(const TranscriptionSegment&) const = default;
};

// No segments, no IPA and no open choice: the candidate has no transcription.
struct Transcription {
    std::string ipa;  // the selected readings joined with blanks; empty while any choice is open
    bool needs_choice = false;
    std::vector<TranscriptionSegment> segments;

    // Rebuilds `ipa` and `needs_choice` after a segment's selection changed.
    void recompose();

    bool operator==(const Transcription&) const = default;
};

// `pinyin` holds the candidate's syllables joined with apostrophes as typed (empty: no reading,
// every row of a character counts); `word_readings` the table's entry for exactly this text, or
// nothing. A piece may be only the start of its character's syllable (a trailing initial, a
// syllable still being typed, lu for lv), and the pieces may be cut otherwise than the
// characters were read: a character its piece does not read exactly takes the one reading the
// word table gives it, else the readings its piece begins, else all of its readings. Keys that
// are no pinyin (a piece that begins no syllable, letters that cannot be cut into pieces for the
// characters), a character without a usable row, or ill-formed UTF-8, give no transcription.
Transcription transcribe(const TranscriptionTable& table, const std::string& text, const std::string& pinyin,
                         const std::vector<std::vector<std::string>>& word_readings);

// Finished transcriptions the user chose, by pronunciation_key.
using PronunciationCache = std::unordered_map<std::string, Transcription>;

std::string pronunciation_key(const std::string& text, const std::string& pinyin);

// What the choices of a PronunciationCache are valid for: the session's input and the
// selection text; a different context makes every choice stale.
std::string pronunciation_context(const std::string& input_text, const std::string& rule_selection);

// The chosen transcription of this text and pinyin when there is one, whatever the table says
// now; else the text transcribed with its word readings.
Transcription readings_for(const PronunciationCache& chosen, const TranscriptionTable& table, const std::string& text,
                           const std::string& pinyin);
// The transcription of a candidate shown as `text` (after the output-script conversion), as
// above for its pinyin; none for a Japanese candidate, whose pinyin holds the romaji typed.
Transcription readings_for(const PronunciationCache& chosen, const TranscriptionTable& table, const std::string& text,
                           const schemes::WordItem& candidate);

}  // namespace ipa
