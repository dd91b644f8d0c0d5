#include "catalogues/custom_layout_check.h"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>

#include "catalogues/shuangpin_text.h"
#include "platform/ascii.h"

namespace custom_scheme {
namespace {

using shuangpin::ShuangpinLayout;
using StringMap = std::unordered_map<std::string, std::string>;

constexpr std::array<std::string_view, 23> kInitials = {"b", "p", "m", "f", "d", "t", "n", "l",
                                                        "g", "k", "h", "j", "q", "x", "r", "z",
                                                        "c", "s", "y", "w", "zh", "ch", "sh"};
constexpr std::array<std::string_view, 3> kRequiredInitials = {"zh", "ch", "sh"};
constexpr std::array<std::string_view, 33> kFinals = {
    "a",  "o",  "e",   "i",   "u",   "v",   "ai",   "ei",   "ui", "ao", "ou",
    "iu", "ie", "ue",  "ve",  "an",  "en",  "in",   "un",   "ang", "eng", "ing",
    "ong", "ia", "iao", "ian", "iang", "iong", "ua", "uo", "uai", "uan", "uang"};
constexpr std::array<std::string_view, 12> kZeroInitialSyllables = {"a",  "ai",  "an", "ang", "ao", "e",
                                                                    "ei", "en", "eng", "er", "o",  "ou"};
constexpr std::size_t kMaxNamedConflicts = 8;

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& table, const std::string& text) {
    return std::find(table.begin(), table.end(), text) != table.end();
}

bool is_initial_key(const std::string& v) { return v.size() == 1 && platform::is_ascii_lower(v[0]); }
bool is_final_key(const std::string& v) { return v.size() == 1 && (platform::is_ascii_lower(v[0]) || v[0] == ';'); }
bool is_zero_initial_code(const std::string& v) {
    return v.size() == 2 && platform::is_ascii_lower(v[0]) && (platform::is_ascii_lower(v[1]) || v[1] == ';');
}

// A fixed visiting order for the maps read from a file: ascending key bytes.
std::vector<std::pair<std::string, std::string>> sorted_entries(const StringMap& map) {
    std::vector<std::pair<std::string, std::string>> entries(map.begin(), map.end());
    std::sort(entries.begin(), entries.end());
    return entries;
}

}  // namespace

std::pair<std::string, std::string> split_syllable(const std::string& s) {
    if (s.size() > 2 && s[1] == 'h' && (s[0] == 'z' || s[0] == 'c' || s[0] == 's')) return {s.substr(0, 2), s.substr(2)};
    if (!s.empty() && s[0] != 'a' && s[0] != 'e' && s[0] != 'o') return {s.substr(0, 1), s.substr(1)};
    return {std::string(), s};
}

std::string syllable_code(const std::string& syllable, const ShuangpinLayout& layout) {
    const auto [initial, final_part] = split_syllable(syllable);
    if (initial.empty()) {
        const auto zero = layout.zero_initials.find(syllable);
        return zero == layout.zero_initials.end() ? std::string() : zero->second;
    }
    if (final_part.empty()) return {};
    const auto final_key = layout.finals.find(final_part);
    if (final_key == layout.finals.end()) return {};
    const auto initial_key = layout.initials.find(initial);
    return (initial_key == layout.initials.end() ? initial : initial_key->second) + final_key->second;
}

std::string default_zero_initial_code(ZeroInitialRule rule, const std::string& syllable, const std::string& final_key) {
    switch (rule) {
        case ZeroInitialRule::o:
            return "o" + final_key;
        case ZeroInitialRule::a:
            return "a" + final_key;
        case ZeroInitialRule::full_pinyin:
            if (syllable.size() == 2) return syllable;
            break;
        case ZeroInitialRule::first_letter:
            break;
    }
    return syllable.substr(0, 1) + final_key;
}

void report_syllable_conflicts(const ShuangpinLayout& layout, std::vector<std::string>& messages) {
    const auto& set = shuangpin_text::syllable_set();
    std::vector<std::string> syllables(set.begin(), set.end());
    std::sort(syllables.begin(), syllables.end());

    std::size_t problems = 0;
    for (const std::string& s : syllables) {
        const std::string code = syllable_code(s, layout);
        if (code.empty()) continue;
        const std::string decoded = shuangpin_text::decode_pair(code, layout);
        if (decoded == s) continue;
        if (++problems > kMaxNamedConflicts) continue;
        if (decoded.empty())
            messages.push_back("音节 " + s + " 按 " + code + " 输入时无法识别");
        else
            messages.push_back("音节 " + s + " 按 " + code + " 输入时会被读成 " + decoded);
    }
    if (problems > kMaxNamedConflicts)
        messages.push_back("另有 " + std::to_string(problems - kMaxNamedConflicts) + " 个音节存在同样的冲突");
}

std::vector<std::string> validate_layout(const CustomLayoutDefinition& definition, ShuangpinLayout& out) {
    ShuangpinLayout layout;
    layout.name = definition.name;
    std::vector<std::string> messages;
    std::map<std::string, std::string> key_owners;
    for (std::string_view initial : kInitials)
        if (initial.size() == 1) key_owners.emplace(std::string(initial), std::string(initial));

    for (const auto& [key, value] : sorted_entries(definition.initials)) {
        const std::string k = platform::ascii_lowercase_copy(key);
        const std::string v = platform::ascii_lowercase_copy(value);
        if (!contains(kInitials, k))
            messages.push_back("未知的声母「" + key + "」");
        else if (is_initial_key(v))
            layout.initials[k] = v;
        else
            messages.push_back("声母 " + k + " 的按键必须是一个英文字母，现在是「" + value + "」");
    }

    for (std::string_view required : kRequiredInitials)
        if (!layout.initials.count(std::string(required)) && messages.empty())
            messages.push_back("缺少声母 " + std::string(required) + " 的按键");

    if (messages.empty()) {
        const auto given = sorted_entries(layout.initials);
        for (const auto& [initial, key] : given)
            if (initial.size() == 1) key_owners.erase(initial);
        for (const auto& [initial, key] : given) {
            auto [owner, inserted] = key_owners.emplace(key, initial);
            if (!inserted && owner->second != initial)
                messages.push_back("声母 " + owner->second + " 和 " + initial + " 都在 " + key + " 键上");
        }
    }

    std::string er_key;
    for (const auto& [key, value] : sorted_entries(definition.finals)) {
        const std::string f = platform::ascii_lowercase_copy(key);
        const std::string v = platform::ascii_lowercase_copy(value);
        if (f != "er" && !contains(kFinals, f))
            messages.push_back("未知的韵母「" + key + "」");
        else if (!is_final_key(v))
            messages.push_back("韵母 " + f + " 的按键必须是一个英文字母或分号，现在是「" + value + "」");
        else if (f == "er")
            er_key = v;
        else
            layout.finals[f] = v;
    }

    if (!layout.finals.count("ue") && layout.finals.count("ve")) layout.finals["ue"] = layout.finals["ve"];
    if (!layout.finals.count("ve") && layout.finals.count("ue")) layout.finals["ve"] = layout.finals["ue"];

    std::string missing;
    for (std::string_view final_name : kFinals) {
        if (layout.finals.count(std::string(final_name))) continue;
        if (!missing.empty()) missing += "、";
        missing += final_name;
    }
    if (!missing.empty()) messages.push_back("缺少韵母的按键：" + missing);

    if (!messages.empty()) return messages;
    if (er_key.empty()) er_key = "r";

    for (std::string_view syllable_view : kZeroInitialSyllables) {
        const std::string syllable(syllable_view);
        const std::string& final_key = syllable == "er" ? er_key : layout.finals.at(syllable);
        layout.zero_initials[syllable] =
            default_zero_initial_code(definition.zero_initial_rule, syllable, final_key);
    }

    for (const auto& [key, value] : sorted_entries(definition.zero_initials)) {
        const std::string z = platform::ascii_lowercase_copy(key);
        const std::string c = platform::ascii_lowercase_copy(value);
        if (!contains(kZeroInitialSyllables, z))
            messages.push_back("「" + key +
                               "」不是零声母音节，可以单独指定的只有 a、ai、an、ang、ao、e、ei、en、eng、er、o、ou");
        else if (is_zero_initial_code(c))
            layout.zero_initials[z] = c;
        else
            messages.push_back("零声母 " + z + " 的编码必须是两个键（第二个可以是分号），现在是「" + value + "」");
    }

    std::map<std::string, std::string> code_owners;
    for (std::string_view syllable_view : kZeroInitialSyllables) {
        const std::string syllable(syllable_view);
        const std::string& code = layout.zero_initials.at(syllable);
        auto [owner, inserted] = code_owners.emplace(code, syllable);
        if (!inserted)
            messages.push_back("零声母 " + owner->second + " 和 " + syllable + " 的编码都是 " + code);
    }

    if (messages.empty()) report_syllable_conflicts(layout, messages);
    if (messages.empty()) out = std::move(layout);
    return messages;
}

}  // namespace custom_scheme
