#pragma once
// Rows of the main dictionary's pinyin tables and the words the lattice lookup hands on.

#include <cstdint>
#include <string>

#include "engine/decoders/lattice_lexeme.h"

namespace quanpin {

// One row of a pinyin table; NULL texts read as "", a NULL weight as 0.
struct DictionaryRow {
    std::string key;  // syllables joined with apostrophes
    std::string value;
    std::int64_t weight = 0;  // read into 0 … 100000000
    friend bool operator==(const DictionaryRow&, const DictionaryRow&) = default;
};

struct WeightedText {
    std::string text;
    std::int64_t weight = 0;
    friend bool operator==(const WeightedText&, const WeightedText&) = default;
};

}  // namespace quanpin
