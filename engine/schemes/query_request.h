#pragma once
// One candidate query: what a scheme read from the keys, plus the options the session adds.
// A plain value; every build starts from a default-constructed one.

#include <cstdint>
#include <string>
#include <vector>

#include "catalogues/scheme_type.h"
#include "engine/schemes/sentence_options.h"

namespace shuangpin {
struct ShuangpinLayout;
}

namespace schemes {

// One key a scheme accepted, as delivered.
struct SchemeKey {
    std::uint32_t virtual_key = 0;
    std::uint32_t key_state = 0;  // never interpreted by the schemes
    std::uint16_t character = 0;  // UTF-16 unit

    friend bool operator==(const SchemeKey&, const SchemeKey&) = default;
};

// A help code typed inside a double-pinyin sentence, after syllable `position`.
struct HelpLetterFilter {
    std::uint64_t position = 0;
    char first = 0;   // lower case
    char second = 0;  // lower case, 0 when only one letter was typed

    friend bool operator==(const HelpLetterFilter&, const HelpLetterFilter&) = default;
};

// A help-code token exactly as typed (mark included), after syllable `position`.
struct SegmentMark {
    std::uint64_t position = 0;
    std::string token;

    friend bool operator==(const SegmentMark&, const SegmentMark&) = default;
};

struct QueryRequest {
    SchemeType scheme_type = SchemeType::Quanpin;
    std::string input;      // lower case, apostrophes kept (Wubi: the code)
    std::string raw_input;  // as typed (double pinyin after analysis: the cleaned text)
    std::string
        letters;  // no apostrophes, no trailing help code (double pinyin: full-pinyin letters)
    std::string display_text;  // what the composition shows
    std::string pinyin;        // segmented full pinyin (romaji: kana then the unconverted rest)
    std::string query_pinyin;  // what the providers query with
    bool trailing_helpcode = false;
    bool quanpin_helpcode = false;
    bool mid_sentence_helpcode = false;
    std::string shuangpin_text;  // the double-pinyin composition with its marks, once analysed
    std::vector<HelpLetterFilter> position_filters;
    bool shuangpin_analyzed = false;
    // Per byte of the analysed text, its index in shuangpin_text; then shuangpin_text's length.
    std::vector<std::uint64_t> source_offsets;
    std::vector<SegmentMark> segment_marks;
    std::string helpcode;  // lower case
    bool direct_helpcode = false;
    bool direct_helpcode_slash = true;
    bool direct_helpcode_uppercase = false;
    bool autocorrect_transposition = false;
    bool autocorrect_neighbor = false;
    std::vector<SchemeKey> keys;
    std::uint32_t fuzzy_options = 0;  // tarnwick::FuzzyPinyinOptions mask
    SentenceOptions sentence_options;
    std::string context;  // text before the caret, as the client reported it
    bool wildcard = false;
    bool has_input = false;

    // When a double-pinyin request allows a trailing help code and its last two letters form
    // one after valid double pinyin, shows them apart: "vhgoAb" displays as vh'go'Ab and
    // queries zhang'guo'Ab. input and raw_input keep the letters.
    void split_trailing_helpcode(const shuangpin::ShuangpinLayout& layout);
    // The text as typed: raw_input, or the input when there is no raw text.
    const std::string& typed() const { return raw_input.empty() ? input : raw_input; }
};

// The session-wide settings that complete a request after the scheme built it. The session
// reads them from its configuration; the schemes never do.
struct QueryOptions {
    bool shuangpin_helpcode = false;
    bool shuangpin_helpcode_direct = false;
    bool shuangpin_mid_sentence_helpcode = false;
    bool shuangpin_direct_helpcode = false;
    bool shuangpin_direct_helpcode_slash = true;
    bool shuangpin_direct_helpcode_uppercase = false;
    bool quanpin_helpcode = false;
    bool autocorrect_transposition = false;
    bool autocorrect_neighbor = false;
    std::uint32_t fuzzy_options = 0;
    SentenceOptions sentence_options;
    std::string context;
    // The help-code table in force has codes. Without them every candidate would fail typed
    // help letters, so the end help codes are off and trailing capitals are the letters they are.
    bool help_table_has_codes = true;
};

void apply_query_options(QueryRequest& request, const QueryOptions& options);

// How many trailing capitals of a full-pinyin request are help letters: none while the
// request reads no help codes.
int quanpin_help_letters(const QueryRequest& request);

}  // namespace schemes
