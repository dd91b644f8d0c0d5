/*
 * Checks the input mode against a small table built in memory, with no files. One case list runs
 * each input through both the candidates and the prompt, so a mismatch between the two shows up. A
 * second list covers the prefix test alone.
 */
#include "engine/candidates/ipa/input_mode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

// Takes a string rather than a char because a tone letter is several bytes in UTF-8.
std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// The prompts are spelled out again since the originals sit in an unnamed namespace; a change of
// wording must be made in both places.
constexpr const char* kAskDigits = "五度调值 · 输入 1–5，如 55、214 · Backspace 修改";
constexpr const char* kChooseSpelling = "五度调值 · ↑↓ 选写法 · 空格确认";
constexpr const char* kFullCode = "完整编码 · 数字参与编码 · ↑↓ 选择 · 空格确认";

TEST(IpaInputMode, CandidatesAndPrompt) {
    ipa::IpaCinTable table;
    // "t1" can be reached with its digit through "code:", and "Tone:5" proves that a capital T
    // makes a plain code.
    table.codes = {{"e", {"e", "ɛ", "ə"}}, {"eng", {"ŋ"}}, {"t1", {"˩"}}, {"Tone:5", {"upper"}}};
    // The longest tone input accepted; the case with one more digit must give nothing.
    const std::string digits32 = repeat("3", 32);
    const struct {
        std::string input;
        Texts candidates;
        std::string prompt;
    } cases[] = {
        {"tone:", {}, kAskDigits},
        {"tone:55", {"˥˥", "⁵⁵", "55"}, kChooseSpelling},
        {"tone:214", {"˨˩˦", "²¹⁴", "214"}, kChooseSpelling},
        {"tone:12345", {"˩˨˧˦˥", "¹²³⁴⁵", "12345"}, kChooseSpelling},
        {"tone:216", {}, kAskDigits},
        {"tone:0", {}, kAskDigits},
        {"tone:5 ", {}, kAskDigits},
        {"tone:" + digits32, {repeat("˧", 32), repeat("³", 32), digits32}, kChooseSpelling},
        {"tone:" + digits32 + "3", {}, kAskDigits},
        {"code:eng", {"ŋ"}, kFullCode},
        {"code:t1", {"˩"}, kFullCode},
        {"code:", {}, kFullCode},
        {"code:en", {}, kFullCode},
        {"e", {"e", "ɛ", "ə"}, ""},
        {"en", {}, ""},  // only a prefix of a longer code
        {"Tone:5", {"upper"}, ""},
        {"tone", {}, ""},
        {"", {}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ipa::mode_candidates(table, c.input), c.candidates) << c.input;
        EXPECT_EQ(ipa::mode_prompt(c.input), c.prompt) << c.input;
    }
}

TEST(IpaInputMode, CommandPrefix) {
    const struct {
        const char* input;
        bool command;
    } cases[] = {
        {"tone:", true}, {"code:", true}, {"tone:55", true}, {"code:a1", true},
        {"tone", false}, {"Tone:5", false}, {"code", false}, {"", false}, {"xtone:", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ipa::has_tone_or_code_prefix(c.input), c.command) << c.input;
}

}  // namespace
