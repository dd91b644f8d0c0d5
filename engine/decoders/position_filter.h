#pragma once
// A per-position character test that sentence decoders apply while they build words.

#include <cstdint>
#include <functional>
#include <string>

namespace decoders {

struct PositionFilter {
    // For the PinyinIME engine: the byte offset in the pinyin where a syllable starts.
    // For the lattice decoder: a syllable index.
    std::uint64_t position = 0;
    // Takes one UTF-8 character; an empty test accepts every character.
    std::function<bool(const std::string&)> accept;
};

}  // namespace decoders
