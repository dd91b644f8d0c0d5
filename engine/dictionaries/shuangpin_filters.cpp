/*
 * Turns help letters into accept tests on single characters and applies them before and after
 * decoding. matches_filter sits under both the closures handed to the decoders and the check of
 * finished text, so the two agree on what a filter accepts. Filter positions count characters, one
 * per syllable, from 0, and only engine_filters changes them to byte offsets. The closures hold
 * the table as a bare pointer, so it must outlive every decode that uses them.
 */
#include "engine/dictionaries/shuangpin_filters.h"

#include <algorithm>

#include "engine/decoders/lattice_decoder.h"
#include "engine/decoders/pinyin_engine.h"
#include "engine/schemes/helpcode.h"
#include "engine/schemes/pinyin_text.h"

namespace quanpin {

std::string make_filter_key(const HelpLetterFilters& filters) {
    std::string key;
    for (const schemes::HelpLetterFilter& filter : filters) {
        key += '`';
        key += std::to_string(filter.position);
        key += filter.first;
        // A zero second letter means a one-letter code; appending it would put a NUL byte into the
        // key.
        if (filter.second != 0) key += filter.second;
    }
    return key;
}

bool matches_filter(const schemes::HelpLetterFilter& filter, const std::string& character,
                    const helpcode::HelpcodeMap* table) {
    return helpcode::character_matches(table, character, filter.first, filter.second);
}

namespace {

decoders::PositionFilter position_filter(std::uint64_t position, const schemes::HelpLetterFilter& filter,
                                         const helpcode::HelpcodeMap* table) {
    // The filter is copied into the closure, so the caller's list may go away before a decoder
    // runs it; the table is not copied.
    return {position, [filter, table](const std::string& character) { return matches_filter(filter, character, table); }};
}

}  // namespace

std::vector<decoders::PositionFilter> lattice_filters(const HelpLetterFilters& filters,
                                                      const helpcode::HelpcodeMap* table) {
    std::vector<decoders::PositionFilter> out;
    for (const schemes::HelpLetterFilter& filter : filters) out.push_back(position_filter(filter.position, filter, table));
    return out;
}

std::vector<decoders::PositionFilter> engine_filters(const std::string& pinyin, const HelpLetterFilters& filters,
                                                     const helpcode::HelpcodeMap* table) {
    // Syllable starts: byte 0, then the byte after each apostrophe, so ni'hao gives {0, 3}.
    std::vector<std::uint64_t> starts{0};
    for (std::size_t i = 0; i < pinyin.size(); ++i)
        if (pinyin[i] == '\'') starts.push_back(i + 1);
    std::vector<decoders::PositionFilter> out;
    for (const schemes::HelpLetterFilter& filter : filters)
        if (filter.position < starts.size()) out.push_back(position_filter(starts[filter.position], filter, table));
    return out;
}

bool sentence_matches_filters(const std::string& text, const HelpLetterFilters& filters,
                              const helpcode::HelpcodeMap* table) {
    if (filters.empty()) return true;
    const std::vector<std::string> characters = split_characters(text);
    return std::all_of(filters.begin(), filters.end(), [&](const schemes::HelpLetterFilter& filter) {
        // The size test comes first because it guards the index. A position past the text counts
        // as accepted.
        return filter.position >= characters.size() || matches_filter(filter, characters[filter.position], table);
    });
}

std::string decode_filtered_sentence(decoders::GooglePinyinEngineRef& engine, const std::string& pinyin,
                                     const HelpLetterFilters& filters, const helpcode::HelpcodeMap* table, bool* late) {
    // The offsets and the syllable count below are taken from the same string the engine decodes.
    const std::string normalised = pinyin::normalize_ue_spelling(pinyin);
    if (filters.empty()) return engine.decode(normalised, {}, late);
    const std::vector<decoders::PositionFilter> position_filters = engine_filters(normalised, filters, table);
    std::string sentence = engine.decode(normalised, position_filters, late);
    if (sentence.empty()) return {};
    const std::size_t syllables = static_cast<std::size_t>(std::count(normalised.begin(), normalised.end(), '\'')) + 1;
    // The length is compared first because the filter check passes positions beyond the text: one
    // character for ni'hao would slip past a filter on index 1.
    if (count_characters(sentence) != syllables || !sentence_matches_filters(sentence, filters, table)) return {};
    return sentence;
}

void drop_filter_misses(std::vector<schemes::WordItem>& list, const HelpLetterFilters& filters,
                        const helpcode::HelpcodeMap* table) {
    if (filters.empty()) return;
    std::erase_if(list, [&](const schemes::WordItem& item) {
        // Kinds are compared by number, so a new kind numbered inside these ranges falls under the
        // filters too.
        const bool filtered_kind = (item.kind >= 0 && item.kind <= 3) || (item.kind >= 8 && item.kind <= 11);
        return filtered_kind && !sentence_matches_filters(item.text, filters, table);
    });
}

}  // namespace quanpin
