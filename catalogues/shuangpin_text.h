#pragma once
// Reading double-pinyin key pairs back as full-pinyin syllables.

#include <string>
#include <unordered_set>

namespace shuangpin {
struct ShuangpinLayout;
}

namespace shuangpin_text {

// The full-pinyin syllables plus "eng", without the few that no layout types and without
// the jv/qv/xv/yv spellings (those are typed as ju, qu, xu, yu).
const std::unordered_set<std::string>& syllable_set();

// The syllable a typed code reads as under the layout, or "" when none.
// A zero-initial code wins over an initial-plus-final reading. Where several entries
// qualify, the choice is fixed by name (not by hash order): the zero-initial syllable
// first in byte order, and the final last in byte order.
std::string decode_pair(const std::string& code, const shuangpin::ShuangpinLayout& layout);

}  // namespace shuangpin_text
