#pragma once
// What the lattice decoder reads for one span of syllables: the words found there, and the
// function that finds them (the dictionaries make it over orvel.db; tests make their own).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quanpin {

// A word found for a span of the syllable lattice. Its score is weight × 10^(−cost).
struct LatticeLexeme {
    std::string key;
    std::string value;
    std::int64_t weight = 0;
    double cost = 0.0;  // syllables in which the key differs from the ones asked for
};

// The words of one span, best first.
using LatticeLookup = std::function<std::vector<LatticeLexeme>(const std::vector<std::string>&)>;

}  // namespace quanpin
