#pragma once
// A user's double-pinyin layout as read from its file, and the check that turns it into a
// usable layout or into messages (in Chinese) that say what to change. Never throws.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalogues/shuangpin_layout.h"

namespace custom_scheme {

// How syllables without an initial are typed unless the file gives their codes.
enum class ZeroInitialRule : std::int32_t { o = 0, a = 1, first_letter = 2, full_pinyin = 3 };

struct CustomLayoutDefinition {
    std::string name;  // "custom/<layout name>"
    ZeroInitialRule zero_initial_rule = ZeroInitialRule::o;
    std::unordered_map<std::string, std::string> initials;  // as written in the file
    std::unordered_map<std::string, std::string> finals;
    std::unordered_map<std::string, std::string> zero_initials;
};

// Messages in the order they arose; `out` is written only when there are none.
std::vector<std::string> validate_layout(const CustomLayoutDefinition& definition, shuangpin::ShuangpinLayout& out);

// Types every double-pinyin syllable through the layout and reads it back; appends a message
// for each syllable that does not come back as itself (eight at most, then a count).
void report_syllable_conflicts(const shuangpin::ShuangpinLayout& layout, std::vector<std::string>& messages);

// (initial, final); zh/ch/sh count as one initial, y and w as initials, a/e/o start no initial.
std::pair<std::string, std::string> split_syllable(const std::string& syllable);

// The two keys that type a full-pinyin syllable under the layout; empty when it has none.
std::string syllable_code(const std::string& syllable, const shuangpin::ShuangpinLayout& layout);

std::string default_zero_initial_code(ZeroInitialRule rule, const std::string& syllable, const std::string& final_key);

}  // namespace custom_scheme
