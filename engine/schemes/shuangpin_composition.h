#pragma once
// The double-pinyin composition mixes key pairs with help codes: "`" opens a code for the
// syllable before it, "|" a code for the whole input, and with a trigger on an upper-case
// letter at a pair boundary opens one. These scanners find the codes; the analysis takes
// them out and records each against the syllable it follows.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/schemes/query_request.h"

namespace shuangpin {
struct ShuangpinLayout;
}

namespace shuangpin_text {

// Never both on.
struct UppercaseTriggers {
    bool mid_sentence = false;  // a capital at a pair boundary opens a position code
    bool end_of_input = false;  // a capital at a pair boundary opens an end code
};

enum class HelpTokenKind : std::int32_t { position_code = 0, end_code = 1 };

struct HelpToken {
    std::uint64_t start = 0;          // the mark, or the capital that opened the code
    std::uint64_t end = 0;            // just after the token
    std::uint64_t letters_start = 0;  // first help letter
    HelpTokenKind kind = HelpTokenKind::position_code;

    friend bool operator==(const HelpToken&, const HelpToken&) = default;
};

struct ParsedComposition {
    std::string text;  // help tokens removed, an apostrophe in place of each
    std::vector<std::uint64_t> source_offsets;  // per byte of text its index, then the length
    std::vector<schemes::HelpLetterFilter> position_filters;
    std::vector<schemes::SegmentMark> segment_marks;
    std::string helpcode;  // letters of an end code that ends the composition, lower case
};

// Appends every token; returns where the trailing run of plain keys begins.
std::size_t scan_help_tokens(std::string_view composition, UppercaseTriggers triggers,
                             std::vector<HelpToken>& tokens);
std::vector<HelpToken> help_tokens(std::string_view composition, UppercaseTriggers triggers);
std::size_t trailing_keys_start(std::string_view composition, UppercaseTriggers triggers);
// The composition ends in a position code with only one help letter so far.
bool ends_with_open_help_code(std::string_view composition, UppercaseTriggers triggers);

bool has_help_code(std::string_view composition, UppercaseTriggers triggers);
// May a separator stand at this position?
bool is_pair_boundary(std::string_view composition, std::size_t position,
                      UppercaseTriggers triggers);
// Would this upper-case key become the second letter of an open position code?
bool is_upper_help_letter(std::string_view composition, char16_t character,
                          UppercaseTriggers triggers);

ParsedComposition analyze_composition(const std::string& composition,
                                      const shuangpin::ShuangpinLayout& layout,
                                      UppercaseTriggers triggers);
// The preedit with each typed help code shown after its syllable.
std::string analyze_with_preedit(const std::string& preedit, const std::string& composition,
                                 const shuangpin::ShuangpinLayout& layout,
                                 UppercaseTriggers triggers);

}  // namespace shuangpin_text

namespace pinyin {

// Each mark's bytes appended to the apostrophe-separated piece at its position.
std::string append_to_segments(const std::string& text, const std::vector<schemes::SegmentMark>& marks);

}  // namespace pinyin
