#pragma once
// The ways of cutting typed letters into the syllables of the inventory.
// Pinyin text here is lower-case ASCII, v for ü, apostrophe as the only separator.

#include <cstdint>
#include <string>
#include <vector>

#include "catalogues/syllable_inventory.h"

namespace pinyin {

using SyllableSplit = std::vector<std::string>;
using SyllableSplitList = std::vector<SyllableSplit>;

struct SyllableEdge {
    std::uint64_t end = 0;  // position just after the syllable
    std::string syllable;
};

// Every way a text can be cut into syllables: edges[i] holds the syllables starting at i,
// longest first, pruned to those that lie on a complete split.
struct SyllableGraph {
    std::uint64_t length = 0;
    std::vector<std::vector<SyllableEdge>> edges;
};

bool is_valid_pinyin(const std::string& text);

// Fewest pieces, then shortest first piece. Pieces are syllables, or syllable prefixes when
// whole_only is false. Empty when the text cannot be cut.
SyllableSplit split_syllables(const std::string& text, bool whole_only);

// All splits into the fewest syllables, shorter first syllables first.
SyllableSplitList fewest_syllable_splits(const std::string& text, std::uint64_t max_count);

bool all_valid_syllables(const std::vector<std::string>& syllables);

SyllableGraph syllable_graph(const std::string& text);
// Complete splits read off the graph, longest syllable first at every step.
SyllableSplitList enumerate_splits(const SyllableGraph& graph, std::uint64_t max_count);
SyllableSplitList enumerate_splits(const std::string& text, std::uint64_t max_count);

}  // namespace pinyin
