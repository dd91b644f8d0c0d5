#pragma once
// Text helpers of the session's preedit and segment offsets, free of session state.

#include <cstddef>
#include <string>
#include <vector>

namespace shuangpin {
struct ShuangpinLayout;
}
namespace schemes {
struct QueryRequest;
}

namespace session {

// Without apostrophes, lower case, every v written u.
std::string normalize_letters(const std::string& text);
// The text without its apostrophes, with one inserted after each letter whose running count
// (1-based) equals the next unused boundary; a boundary never met stops all later marks.
std::string insert_segment_marks(const std::string& text, const std::vector<std::size_t>& boundaries);
// The letters cut into whole syllables (a last stray letter kept as a piece of its own),
// marked in the text; "" when they do not cut.
std::string mark_syllables_by_split(const std::string& text, const std::string& letters);
// Offsets in the input where the preedit's apostrophes fall, from 0 to the input's length;
// empty when the preedit does not hold exactly the input's letters.
std::vector<std::size_t> segment_offsets_from_preedit(const std::string& input, const std::string& preedit);

// A double-pinyin query read with its end help code apart.
struct ShuangpinHelpSplit {
    std::string input;  // lower case
    std::string raw;    // as typed, else the input
    std::string input_letters;
    std::string raw_letters;
    std::size_t help_length = 0;  // 0, 1 or 2
};
ShuangpinHelpSplit shuangpin_help_split(const schemes::QueryRequest& request, const shuangpin::ShuangpinLayout& layout);
// The lower-case input without its end help code.
std::string shuangpin_input_without_help_code(const schemes::QueryRequest& request,
                                              const shuangpin::ShuangpinLayout& layout);

}  // namespace session
