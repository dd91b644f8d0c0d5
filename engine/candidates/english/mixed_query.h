#pragma once
// A query of the mixed-candidate look-up: the English words, emoji, kaomoji, symbols and
// date/time entries to mix into the pinyin candidates of one input. An empty text withdraws
// the pending query.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/catalogues/scheme_type.h"

namespace mixed_candidates {

struct Query {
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

}  // namespace mixed_candidates
