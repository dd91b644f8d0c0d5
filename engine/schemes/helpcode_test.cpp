/*
 * Exercises hint formatting, letter matching, Han detection, code point counting and the
 * per-thread table lookup. Most cases share one small in-memory table, while the last test writes
 * real table files into temporary folders. That last test also depends on the process-wide schema,
 * so it expects the starting value and puts it back before it ends.
 */
#include "engine/schemes/helpcode.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/schemes/code_points.h"
#include "tests/support/test_support.h"

using helpcode::HelpcodeMap;

namespace {

// The codes cover distinct cases: 人 has a single letter, 子 repeats its letter, and 华 is left out
// so that tests can use it as a character without a code.
const HelpcodeMap& sample() {
    static const HelpcodeMap table = {{"中", "ab"}, {"国", "xy"}, {"人", "a"}, {"大", "mn"}, {"子", "aa"}};
    return table;
}

}  // namespace

TEST(HelpcodeHint, FormatsOneCharacterAndWords) {
    const HelpcodeMap& t = sample();
    EXPECT_EQ(helpcode::format_hint("中", false, t), "(aB)");
    EXPECT_EQ(helpcode::format_hint("中", true, t), "(AB)");
    EXPECT_EQ(helpcode::format_hint("人", false, t), "(a)");
    EXPECT_EQ(helpcode::format_hint("人", true, t), "(A)");
    // The hint joins the first letters of "ab" and "xy"; the second position is then capitalised.
    EXPECT_EQ(helpcode::format_hint("中国", false, t), "(aX)");
    EXPECT_EQ(helpcode::format_hint("A中", false, t), "(aA)");  // one Han character serves as both
    EXPECT_EQ(helpcode::format_hint("中华", false, t), "");      // 华 is missing
    EXPECT_EQ(helpcode::format_hint("ab", false, t), "");        // no Han character
    EXPECT_EQ(helpcode::format_hint("华", false, t), "");
    EXPECT_EQ(helpcode::format_hint("", false, t), "");
}

TEST(HelpcodeHint, MatchesTypedLetters) {
    const HelpcodeMap& t = sample();
    // The code "aa" matches in both positions, so the bits add up to 1 + 2 = 3.
    EXPECT_EQ(helpcode::match_single_letter("子", "a", t), 3);
    EXPECT_EQ(helpcode::match_single_letter("中", "a", t), 1);
    EXPECT_EQ(helpcode::match_single_letter("中", "b", t), 2);
    // For a word, bit 1 stands for the last character's first letter, here the x of "xy".
    EXPECT_EQ(helpcode::match_single_letter("中国", "x", t), 2);
    EXPECT_EQ(helpcode::match_single_letter("中国", "a", t), 1);
    // Two typed letters are refused outright, even though the first would match.
    EXPECT_EQ(helpcode::match_single_letter("中国", "ab", t), 0);
    EXPECT_EQ(helpcode::match_single_letter("", "a", t), 0);
    EXPECT_EQ(helpcode::match_single_letter("华", "a", t), 0);

    EXPECT_TRUE(helpcode::match_two_letters("中", "ab", t));
    EXPECT_FALSE(helpcode::match_two_letters("人", "aa", t));  // one-letter code
    EXPECT_TRUE(helpcode::match_two_letters("中国", "ax", t));
    // Both letters do occur, but their order counts: 中 must supply the first and 国 the second.
    EXPECT_FALSE(helpcode::match_two_letters("中国", "xa", t));
    EXPECT_FALSE(helpcode::match_two_letters("中华", "ax", t));
    EXPECT_FALSE(helpcode::match_two_letters("", "ab", t));
}

// The per-character test of help letters typed after a syllable.
TEST(HelpcodeHint, CharacterMatchesItsLetters) {
    const HelpcodeMap& t = sample();
    struct Case {
        const char* character;
        char first;
        char second;
        bool matches;
    };
    // A second letter of 0 means that one letter was typed, so the rest of the code is ignored.
    // The code's second letter alone, as with 中 and b, is no match.
    const Case cases[] = {
        {"中", 'a', 0, true},   {"中", 'a', 'b', true}, {"中", 'a', 'c', false},
        {"中", 'b', 0, false},  {"人", 'a', 'a', false},  // one-letter code has no second letter
        {"人", 'a', 0, true},   {"华", 'a', 0, false},    // no code
    };
    for (const Case& c : cases)
        EXPECT_EQ(helpcode::character_matches(&t, c.character, c.first, c.second), c.matches)
            << c.character << ' ' << c.first << ' ' << c.second;
    EXPECT_FALSE(helpcode::character_matches(nullptr, "中", 'a', 0));
}

// Cloud and AI text can carry broken bytes; the hint functions must not throw for them.
TEST(HelpcodeHint, IllFormedTextIsReadLeniently) {
    const HelpcodeMap& t = sample();
    const std::string broken = "\xE4\xB8\xAD\xFF\xE5\x9B";  // 中, a stray byte, a cut-off 国
    EXPECT_NO_THROW(helpcode::format_hint(broken, false, t));
    // 中 is the only Han character left after the broken bytes are replaced, so it serves as both
    // ends and its a appears twice.
    EXPECT_EQ(helpcode::format_hint(broken, false, t), "(aA)");
    EXPECT_EQ(helpcode::first_han_character(broken), "中");
    EXPECT_EQ(helpcode::last_han_character(broken), "中");
    // With 中 at both ends, the letter a sets both bits.
    EXPECT_EQ(helpcode::match_single_letter(broken, "a", t), 3);
    EXPECT_TRUE(helpcode::match_two_letters(broken, "aa", t));
    EXPECT_EQ(helpcode::format_hint("\xC0\x80\xED\xA0\x80", false, t), "");  // overlong, surrogate
}

TEST(HelpcodeHint, HanCharacters) {
    EXPECT_EQ(helpcode::first_han_character("ab中国c"), "中");
    EXPECT_EQ(helpcode::last_han_character("ab中国c"), "国");
    EXPECT_EQ(helpcode::first_han_character("〇"), "〇");
    EXPECT_EQ(helpcode::first_han_character("𠀀"), "𠀀");  // U+20000
    // Katakana and Hangul are not Han characters, so nothing is found.
    EXPECT_EQ(helpcode::first_han_character("ア한"), "");
    // These three values sit on the edges: 0x3006 comes just before 〇, 0x323AF closes the last
    // range and 0x323B0 is one past it.
    EXPECT_FALSE(helpcode::is_han_code_point(0x3006));
    EXPECT_TRUE(helpcode::is_han_code_point(0x323AF));
    EXPECT_FALSE(helpcode::is_han_code_point(0x323B0));
}

TEST(HelpcodeHint, TrailingHelpLetters) {
    struct Case {
        const char* input;
        bool two;
        bool one;
    };
    // "zhongaB" has only one trailing capital and counts as one letter. "A" has nothing before it,
    // so it counts as neither.
    for (const Case& c : {Case{"zhongAB", true, false}, Case{"zhongA", false, true}, Case{"AB", false, true},
                          Case{"A", false, false}, Case{"zhong", false, false}, Case{"zhongaB", false, true},
                          Case{"", false, false}}) {
        EXPECT_EQ(helpcode::ends_with_two_help_letters(c.input), c.two) << c.input;
        EXPECT_EQ(helpcode::ends_with_one_help_letter(c.input), c.one) << c.input;
    }
}

TEST(HelpcodeHint, CountsCodePointsByTheLeadBytesAnnouncedLength) {
    struct Case {
        const char* text;
        std::size_t count;
    };
    // A step takes the length its lead byte announces if that many bytes remain, otherwise one
    // byte. So "\xC3(x" takes two bytes and then x, giving 2, while x before a cut-off four-byte
    // sequence gives 1 + 3 = 4. The literal "\xE4" "ab" is split because a and b would otherwise
    // be read as further hex digits of the escape.
    for (const Case& c : {
             Case{"", 0},
             Case{"a中", 2},
             Case{"😀", 1},
             Case{"\xE4", 1},          // a lone lead byte
             Case{"\xE4\xB8", 2},      // cut short: one byte a step
             Case{"\x80\x80", 2},      // stray continuation bytes
             Case{"\xF8\xFF", 2},      // bytes that announce nothing
             Case{"\xE4" "ab", 1},     // the announced length is taken unchecked
             Case{"\xC3(x", 2},
             Case{"x\xF0\x9F\x98", 4},
             Case{"\xF0\x9F\x98\x80\xE4", 2},
         })
        EXPECT_EQ(schemes::utf8_code_point_count(c.text), c.count) << testing::PrintToString(c.text);
}

TEST(HelpcodeCurrent, FollowsTheSchemaAndTheDataFolder) {
    testsupport::TempDir first;
    testsupport::TempDir second;
    testsupport::write_file(first / "helpcodes/helpcode.txt", "中=ab\n");
    testsupport::write_file(first / "helpcodes/xiaohe_helpcode.txt", "中=cd\n");
    testsupport::write_file(second / "helpcodes/helpcode.txt", "中=ef\n");

    // Holds only if no test run earlier in the same process has left another schema set.
    EXPECT_EQ(helpcode::current_schema(), "lantian");
    // A rejected name must leave the current schema as it was, which the next line checks.
    EXPECT_FALSE(helpcode::set_current_schema("custom/"));
    EXPECT_EQ(helpcode::current_schema(), "lantian");
    EXPECT_EQ(helpcode::current_table(first.path())->at("中"), "ab");
    EXPECT_EQ(helpcode::format_hint("中", false, *helpcode::current_table(first.path())), "(aB)");
    ASSERT_TRUE(helpcode::set_current_schema("xiaohe"));
    // The folder is unchanged, so the new schema alone must force the reload.
    EXPECT_EQ(helpcode::current_table(first.path())->at("中"), "cd");
    ASSERT_TRUE(helpcode::set_current_schema("lantian"));
    // The cache still holds the first folder's xiaohe table here, so both folder and schema
    // differ; the folder passed in decides that "ef" is read and not "ab".
    EXPECT_EQ(helpcode::current_table(second.path())->at("中"), "ef");
}
