#pragma once
// Rows of the main dictionary's pinyin tables and the words the lattice lookup hands on.

#include <cstdint>
#include <string>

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

// A word found for a span of the syllable lattice. Its score is weight × 10^(−cost).
struct LatticeLexeme {
    std::string key;
    std::string value;
    std::int64_t weight = 0;
    double cost = 0.0;  // syllables in which the key differs from the ones asked for
};

}  // namespace quanpin
