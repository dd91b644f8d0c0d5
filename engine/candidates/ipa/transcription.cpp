#include "engine/candidates/ipa/transcription.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "app/text.h"
#include "catalogues/syllable_inventory.h"

namespace ipa {
namespace {

// One string per character, its length told by its first byte alone: below 0x80 one byte, up
// to 0xDF two, up to 0xEF three, else four; the bytes after it are taken as they come, so a
// character the table names the same way is found whatever its bytes. Nothing when the last
// character runs past the end of the text.
std::vector<std::string> characters_of(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto lead = static_cast<unsigned char>(text[pos]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (length > text.size() - pos) return {};
        out.push_back(text.substr(pos, length));
        pos += length;
    }
    return out;
}

bool is_tone_digit(char c) { return c >= '0' && c <= '5'; }

std::string without_tone(const std::string& syllable) {
    if (!syllable.empty() && is_tone_digit(syllable.back())) return syllable.substr(0, syllable.size() - 1);
    return syllable;
}

std::int32_t tone_of(const std::string& syllable) {
    if (syllable.empty() || !is_tone_digit(syllable.back())) return -1;
    return (syllable.back() - '0') % 5;  // 5 and 0 are both the neutral tone
}

void select_if_single(TranscriptionSegment& segment) { segment.selected = segment.readings.size() == 1 ? 0 : -1; }

// How a typed piece meets a character's rows: one of its syllables, the start of one only
// (a trailing initial, a syllable still being typed, lu for lv), or neither.
enum class Fit { none, begun, exact };

Fit fit_of(const std::vector<RuleReading>& rows, std::string_view piece) {
    Fit best = Fit::none;
    for (const RuleReading& row : rows) {
        if (row.ipa.empty()) continue;
        if (row.pinyin == piece) return Fit::exact;
        if (piece_begins(piece, row.pinyin)) best = Fit::begun;
    }
    return best;
}

Fit fit_of(const TranscriptionTable& table, const std::string& character, std::string_view piece) {
    const auto rows = table.readings.find(character);
    return rows == table.readings.end() ? Fit::none : fit_of(rows->second, piece);
}

bool is_plain_piece(const std::string& piece) {
    return !piece.empty() && std::all_of(piece.begin(), piece.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// A syllable, or the start of one, u standing for v as typed (nue, lu).
bool is_pinyin_piece(std::string piece) {
    const std::unordered_set<std::string>& pieces = pinyin::syllable_prefix_set();
    if (pieces.contains(piece)) return true;
    std::replace(piece.begin(), piece.end(), 'u', 'v');
    return pieces.contains(piece);
}

// Whether a word's syllable (toneless, normalised) reads the character typed as `piece`: any
// syllable when nothing was typed, the piece itself, or one it begins when the piece is none
// of the character's syllables.
bool word_syllable_fits(const TranscriptionTable& table, const std::string& character, const std::string& piece,
                        const std::string& syllable) {
    if (piece.empty() || syllable == piece) return true;
    return piece_begins(piece, syllable) && fit_of(table, character, piece) != Fit::exact;
}

// Longest pinyin syllable (zhuang): no typed piece of one character is longer.
constexpr std::size_t kLongestSyllable = 6;

// The letters cut into one piece per character, each a syllable or the start of one of that
// character's rows, with as many whole syllables as can be: how a decoder that read these
// letters into these characters must have cut them (dang'an'ku for 档案哭 filed as dan'gan'ku,
// shi'ta'w'e for 是他玩儿). Nothing when no cut fits.
std::optional<std::vector<std::string>> cut_letters(const TranscriptionTable& table,
                                                    const std::vector<std::string>& characters,
                                                    const std::string& letters) {
    const std::size_t n = characters.size();
    const std::size_t length = letters.size();
    if (n == 0 || length < n || length > n * kLongestSyllable) return std::nullopt;
    std::vector<const std::vector<RuleReading>*> rows(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto found = table.readings.find(characters[i]);
        if (found == table.readings.end()) return std::nullopt;
        rows[i] = &found->second;
    }
    // score[i][p]: best count of whole syllables for the first i characters over p letters; -1 none.
    std::vector<std::vector<int>> score(n + 1, std::vector<int>(length + 1, -1));
    std::vector<std::vector<std::size_t>> from(n + 1, std::vector<std::size_t>(length + 1, 0));
    score[0][0] = 0;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t p = 0; p < length; ++p) {
            if (score[i][p] < 0) continue;
            for (std::size_t take = 1; take <= kLongestSyllable && p + take <= length; ++take) {
                const Fit fit = fit_of(*rows[i], std::string_view(letters).substr(p, take));
                if (fit == Fit::none) continue;
                const int next = score[i][p] + (fit == Fit::exact ? 1 : 0);
                if (next > score[i + 1][p + take]) {
                    score[i + 1][p + take] = next;
                    from[i + 1][p + take] = p;
                }
            }
        }
    }
    if (score[n][length] < 0) return std::nullopt;
    std::vector<std::string> pieces(n);
    for (std::size_t i = n, end = length; i > 0; --i) {
        const std::size_t begin = from[i][end];
        pieces[i - 1] = letters.substr(begin, end - begin);
        end = begin;
    }
    return pieces;
}

// One piece per character for the transcription to read, empty where any reading counts.
// The candidate's own pieces when each is a syllable of its character or the start of one;
// else its letters cut anew; else, when each piece is pinyin, its pieces as they are (a
// character they miss offers all its readings), or, when their count differs, none. Pieces that
// are not plain letters must fit as they are. Nothing for keys that are no pinyin (romaji, a
// code), or pieces of another count that cannot be cut.
std::optional<std::vector<std::string>> typed_pieces(const TranscriptionTable& table,
                                                     const std::vector<std::string>& characters,
                                                     const std::vector<std::string>& pieces) {
    const std::size_t n = characters.size();
    if (pieces.empty()) return std::vector<std::string>(n);
    bool fits = pieces.size() == n;
    for (std::size_t i = 0; i < n && fits; ++i) fits = fit_of(table, characters[i], pieces[i]) != Fit::none;
    if (fits) return pieces;
    if (!std::all_of(pieces.begin(), pieces.end(), is_plain_piece)) {
        if (pieces.size() == n) return pieces;
        return std::nullopt;
    }
    std::string letters;
    for (const std::string& piece : pieces) letters += piece;
    if (std::optional<std::vector<std::string>> cut = cut_letters(table, characters, letters)) return cut;
    if (!std::all_of(pieces.begin(), pieces.end(), is_pinyin_piece)) return std::nullopt;
    if (pieces.size() == n) return pieces;
    return std::vector<std::string>(n);
}

// Whether a word's alternative reads the characters from `first` on as typed.
bool alternative_fits(const TranscriptionTable& table, const std::vector<std::string>& characters,
                      const std::vector<std::string>& pieces, std::size_t first,
                      const std::vector<std::string>& alternative) {
    for (std::size_t k = 0; k < alternative.size(); ++k) {
        if (!word_syllable_fits(table, characters[first + k], pieces[first + k],
                                normalize_syllable(without_tone(alternative[k]))))
            return false;
    }
    return true;
}

// The segment of the whole word, or nullopt when the per-character path must run: no
// alternative fits, or a fitting one meets a syllable whose reading is not unique.
std::optional<TranscriptionSegment> word_segment(const TranscriptionTable& table, const std::string& text,
                                                 const std::vector<std::string>& characters,
                                                 const std::vector<std::string>& pieces,
                                                 const std::vector<std::vector<std::string>>& word_readings) {
    TranscriptionSegment segment{text, {}, -1};
    for (const std::vector<std::string>& alternative : word_readings) {
        if (alternative.size() != characters.size()) continue;
        if (!alternative_fits(table, characters, pieces, 0, alternative)) continue;
        std::string ipa_text;
        std::string label;
        for (std::size_t i = 0; i < alternative.size(); ++i) {
            const std::vector<Reading> found = table.readings_for_char(
                characters[i], normalize_syllable(without_tone(alternative[i])), tone_of(alternative[i]));
            if (found.size() != 1) return std::nullopt;
            if (i > 0) {
                ipa_text += ' ';
                label += ' ';
            }
            ipa_text += found.front().ipa;
            label += alternative[i];
        }
        const bool seen = std::any_of(segment.readings.begin(), segment.readings.end(),
                                      [&](const Reading& r) { return r.ipa == ipa_text; });
        if (!ipa_text.empty() && !seen) segment.readings.push_back(Reading{std::move(label), std::move(ipa_text)});
    }
    if (segment.readings.empty()) return std::nullopt;
    select_if_single(segment);
    return segment;
}

// Longest run of characters searched in the word table for a character typed in part.
constexpr std::size_t kLongestWordRun = 6;

// The one reading the word table gives character `at` in a run of the text around it that it
// files as typed (什么 for 么 of 为什么 typed wei'shen'm); nothing when none or several.
std::optional<Reading> reading_from_words(const TranscriptionTable& table, const std::vector<std::string>& characters,
                                          const std::vector<std::string>& pieces, std::size_t at) {
    const std::size_t n = characters.size();
    for (std::size_t length = std::min(n, kLongestWordRun); length >= 2; --length) {
        for (std::size_t first = at + 1 >= length ? at + 1 - length : 0; first <= at && first + length <= n; ++first) {
            std::string run;
            for (std::size_t k = first; k < first + length; ++k) run += characters[k];
            const auto words = table.word_readings.find(run);
            if (words == table.word_readings.end()) continue;
            std::vector<Reading> found;
            for (const std::vector<std::string>& alternative : words->second) {
                if (alternative.size() != length || !alternative_fits(table, characters, pieces, first, alternative))
                    continue;
                const std::string& syllable = alternative[at - first];
                for (Reading& reading : table.readings_for_char(
                         characters[at], normalize_syllable(without_tone(syllable)), tone_of(syllable))) {
                    const bool seen = std::any_of(found.begin(), found.end(),
                                                  [&](const Reading& r) { return r.ipa == reading.ipa; });
                    if (!seen) found.push_back(std::move(reading));
                }
            }
            if (found.size() == 1) return std::move(found.front());
        }
    }
    return std::nullopt;
}

// The readings offered for character `at`: those of its typed syllable; for a piece that is
// none of its syllables, the one the word table gives it in its run, else those of the
// syllables the piece begins, else all of its readings. None only when the table has no usable
// row for it.
std::vector<Reading> character_readings(const TranscriptionTable& table, const std::vector<std::string>& characters,
                                        const std::vector<std::string>& pieces, std::size_t at) {
    const std::string& piece = pieces[at];
    std::vector<Reading> readings = table.readings_for_char(characters[at], piece, -1);
    if (!readings.empty() || piece.empty()) return readings;
    // One reading begun is the one a word could give too: the word table is asked only for more.
    readings = table.readings_begun_by(characters[at], piece);
    if (readings.size() == 1) return readings;
    if (std::optional<Reading> from_words = reading_from_words(table, characters, pieces, at)) return {*from_words};
    if (!readings.empty()) return readings;
    return table.readings_for_char(characters[at], {}, -1);
}

}  // namespace

void Transcription::recompose() {
    needs_choice = std::any_of(segments.begin(), segments.end(), [](const TranscriptionSegment& s) {
        return s.selected < 0 || static_cast<std::size_t>(s.selected) >= s.readings.size();
    });
    ipa.clear();
    if (needs_choice) return;
    for (const TranscriptionSegment& segment : segments) {
        if (!ipa.empty()) ipa += ' ';
        ipa += segment.readings[static_cast<std::size_t>(segment.selected)].ipa;
    }
}

Transcription transcribe(const TranscriptionTable& table, const std::string& text, const std::string& pinyin,
                         const std::vector<std::vector<std::string>>& word_readings) {
    const std::vector<std::string> characters = characters_of(text);
    if (characters.empty()) return {};
    std::vector<std::string> syllables = app::split_at_apostrophes(pinyin);
    for (std::string& syllable : syllables) syllable = normalize_syllable(syllable);
    const std::optional<std::vector<std::string>> pieces = typed_pieces(table, characters, syllables);
    if (!pieces) return {};

    Transcription result;
    if (!word_readings.empty()) {
        if (std::optional<TranscriptionSegment> word = word_segment(table, text, characters, *pieces, word_readings)) {
            result.segments.push_back(std::move(*word));
            result.recompose();
            return result;
        }
    }
    for (std::size_t i = 0; i < characters.size(); ++i) {
        TranscriptionSegment segment{characters[i], character_readings(table, characters, *pieces, i), -1};
        if (segment.readings.empty()) return {};
        select_if_single(segment);
        result.segments.push_back(std::move(segment));
    }
    result.recompose();
    return result;
}

std::string pronunciation_key(const std::string& text, const std::string& pinyin) { return text + '\t' + pinyin; }

std::string pronunciation_context(const std::string& input_text, const std::string& rule_selection) {
    return input_text + '\t' + rule_selection;
}

Transcription readings_for(const PronunciationCache& chosen, const TranscriptionTable& table, const std::string& text,
                           const std::string& pinyin) {
    if (const auto it = chosen.find(pronunciation_key(text, pinyin)); it != chosen.end()) return it->second;
    static const std::vector<std::vector<std::string>> kNoWords;
    const auto words = table.word_readings.find(text);
    return transcribe(table, text, pinyin, words == table.word_readings.end() ? kNoWords : words->second);
}

Transcription readings_for(const PronunciationCache& chosen, const TranscriptionTable& table, const std::string& text,
                           const schemes::WordItem& candidate) {
    if (candidate.source_scheme == schemes::SchemeType::JapaneseRomaji) return {};
    return readings_for(chosen, table, text, candidate.pinyin);
}

}  // namespace ipa
