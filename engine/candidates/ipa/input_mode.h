#pragma once
// The IPA input mode's composition: a code of the CIN table, "tone:" with five-level tone
// digits, or "code:" with a code that may hold digits. These turn it into candidate texts and
// the prompt line of the candidate window. Nothing here keeps state or fails.

#include <string>
#include <vector>

#include "engine/candidates/ipa/cin_table.h"

namespace ipa {

inline constexpr const char* kTonePrefix = "tone:";
inline constexpr const char* kCodePrefix = "code:";

// True when the input starts with "tone:" or "code:" (byte-exact, case-sensitive).
bool has_tone_or_code_prefix(const std::string& input);

// For digits 1 (lowest) to 5, at most 32 of them: the tone letters, the superscript digits and
// the digits themselves; else nothing.
std::vector<std::string> tone_notations(const std::string& digits);

// The tone spellings of a "tone:" input, else the exact-match symbols of the code in file
// order. No prefix completion.
std::vector<std::string> mode_candidates(const IpaCinTable& table, const std::string& input);

// The prompt line for the input; empty for a plain code.
std::string mode_prompt(const std::string& input);

}  // namespace ipa
