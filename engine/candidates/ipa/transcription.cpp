#include "engine/candidates/ipa/transcription.h"

#include <algorithm>
#include <optional>

#include "app/text.h"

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

// The segment of the whole word, or nullopt when the per-character path must run: no
// alternative fits, or a fitting one meets a syllable whose reading is not unique.
std::optional<TranscriptionSegment> word_segment(const TranscriptionTable& table, const std::string& text,
                                                 const std::vector<std::string>& characters,
                                                 const std::vector<std::string>& syllables,
                                                 const std::vector<std::vector<std::string>>& word_readings) {
    TranscriptionSegment segment{text, {}, -1};
    for (const std::vector<std::string>& alternative : word_readings) {
        if (alternative.size() != characters.size()) continue;
        if (!syllables.empty()) {
            bool same = true;
            for (std::size_t i = 0; i < alternative.size() && same; ++i) {
                same = normalize_syllable(without_tone(alternative[i])) == syllables[i];
            }
            if (!same) continue;
        }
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
    std::vector<std::string> syllables = app::split_at_apostrophes(pinyin);
    if (characters.empty() || (!syllables.empty() && syllables.size() != characters.size())) return {};
    for (std::string& syllable : syllables) syllable = normalize_syllable(syllable);

    Transcription result;
    if (!word_readings.empty()) {
        if (std::optional<TranscriptionSegment> word = word_segment(table, text, characters, syllables, word_readings)) {
            result.segments.push_back(std::move(*word));
            result.recompose();
            return result;
        }
    }
    for (std::size_t i = 0; i < characters.size(); ++i) {
        TranscriptionSegment segment{characters[i], table.readings_for_char(characters[i],
                                                                            syllables.empty() ? std::string() : syllables[i], -1),
                                     -1};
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

}  // namespace ipa
