#pragma once
// Help letters typed inside a double-pinyin input filter every source of candidates: the
// PinyinIME engine at the byte offsets where syllables start, the lattice decoder at syllable
// indexes, and the finished list in a last pass.

#include <string>
#include <vector>

#include "catalogues/helpcode_schemas.h"
#include "engine/decoders/position_filter.h"
#include "engine/schemes/query_request.h"
#include "engine/schemes/word_item.h"

namespace decoders {
class GooglePinyinEngineRef;
}

namespace quanpin {

using HelpLetterFilters = std::vector<schemes::HelpLetterFilter>;

// Appended to cache keys so that one input with other help codes is cached apart: for each
// filter a backquote, its position and its letters; (0, a) and (2, b, c) give "`0a`2bc".
std::string make_filter_key(const HelpLetterFilters& filters);

// The character's help code in the table starts with the filter's letter(s).
bool matches_filter(const schemes::HelpLetterFilter& filter, const std::string& character,
                    const helpcode::HelpcodeMap* table);

// One filter per help letter at the syllable index it follows, for the lattice decoder.
std::vector<decoders::PositionFilter> lattice_filters(const HelpLetterFilters& filters,
                                                      const helpcode::HelpcodeMap* table);
// The same at the byte offset of that syllable in apostrophe-separated pinyin, for the
// PinyinIME engine; filters past the last syllable are left out.
std::vector<decoders::PositionFilter> engine_filters(const std::string& pinyin, const HelpLetterFilters& filters,
                                                     const helpcode::HelpcodeMap* table);

// Every filter whose position is a character of the text accepts that character.
bool sentence_matches_filters(const std::string& text, const HelpLetterFilters& filters,
                              const helpcode::HelpcodeMap* table);

// The engine's sentence for the pinyin under the filters: with none, its sentence as it is;
// with some, only a sentence of one character per syllable that every filter accepts. `late`
// as for GooglePinyinEngineRef::decode.
std::string decode_filtered_sentence(decoders::GooglePinyinEngineRef& engine, const std::string& pinyin,
                                     const HelpLetterFilters& filters, const helpcode::HelpcodeMap* table,
                                     bool* late);

// Drops the words, pinned choices and sentences whose characters a filter refuses; candidates
// of other kinds stay whatever their text.
void drop_filter_misses(std::vector<schemes::WordItem>& list, const HelpLetterFilters& filters,
                        const helpcode::HelpcodeMap* table);

}  // namespace quanpin
