#pragma once
// The small records that cross the input-session interface: what a chosen candidate consumed,
// the phrase built from partial choices, the composition texts, and the token that ties a late
// asynchronous result to the composition it was asked for.

#include <cstdint>
#include <string>
#include <vector>

#include "catalogues/scheme_type.h"

namespace session {

// The composition an asynchronous request was made for. A late cloud or AI candidate joins
// the list only while the session's current token equals it field by field.
struct SessionStateToken {
    schemes::SchemeType scheme_type = schemes::SchemeType::Quanpin;
    std::uint64_t revision = 0;
    std::string key;  // "<scheme number>:<input as typed>"
    std::string pinyin;
    std::string input;
    std::vector<std::string> syllables;  // empty for Japanese romaji
    bool accepts_cloud = false;
    bool accepts_ai = false;
    std::uint64_t session_serial = 0;

    friend bool operator==(const SessionStateToken&, const SessionStateToken&) = default;
};

// How much of the input a chosen candidate covered.
struct SelectionResult {
    bool partial = false;    // input remains; it is already the session's new composition
    bool from_wubi = false;  // the candidate came from the Wubi table
    std::string code;        // the input letters before the choice
    std::string pinyin;      // of the remaining input after a partial choice
    std::string preedit;     // likewise
    std::string candidate_pinyin;
    std::string consumed_input;  // the covered part as typed (help letters and apostrophes kept)
};

// A partial choice combined with the earlier ones.
struct MergedSelection {
    std::string source_pinyin;  // apostrophe-separated reading of everything chosen so far
    std::string selected_text;
    std::string preedit;  // chosen text followed by the remaining input's preedit
    bool complete = false;
    bool learnable = false;  // complete, and one valid syllable per character
};

struct CompositionSnapshot {
    bool reads_as_pinyin = false;  // complete pinyin without a trailing help code
    std::string pinyin;            // its full-pinyin reading when it reads as pinyin
    std::string input;             // without a trailing help code
    std::string code;              // the letters of input
};

}  // namespace session
