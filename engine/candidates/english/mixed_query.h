#pragma once
// A query of the mixed-candidate look-up: the English words, emoji, kaomoji, symbols and
// date/time entries to mix into the pinyin candidates of one input. An empty text withdraws
// the pending query.

#include <cstdint>
#include <string>
#include <vector>

#include "catalogues/scheme_type.h"
#include "engine/schemes/word_item.h"

namespace english_ime {

struct MixedQuery {
    std::string text;
    schemes::SchemeType scheme_type = schemes::SchemeType::Quanpin;
    bool chinese_english = false;
    std::int64_t minimum_characters = 2;
    std::int64_t first_page_count = 1;
    bool emoji = false;
    bool kaomoji = false;
    std::vector<std::string> symbol_codes;
    std::string date_time_keyword;
};

// What the look-up found for one query, by kind.
struct MixedLookupResult {
    std::vector<schemes::WordItem> english_words;
    std::vector<schemes::WordItem> emoji;
    std::vector<schemes::WordItem> kaomoji;
    std::vector<schemes::WordItem> symbols;
    std::vector<schemes::WordItem> date_time;  // at most 3 entries, then the menu entry

    bool empty() const {
        return english_words.empty() && emoji.empty() && kaomoji.empty() && symbols.empty() && date_time.empty();
    }
};

}  // namespace english_ime
