#include "platform/utf16.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Utf16Test, WellFormedTextRoundTrips) {
    for (const std::u16string& text : {std::u16string(), std::u16string(u"abc"), std::u16string(u"音標 ĳ"),
                                       std::u16string(u"😀x𝄞")}) {
        EXPECT_EQ(utf8_to_utf16(utf16_to_utf8(text)), text);
    }
    EXPECT_EQ(utf16_to_utf8(u"a😀"), "a\xF0\x9F\x98\x80");
}

TEST(Utf16Test, IllFormedUtf16IsSkipped) {
    const std::pair<std::u16string, std::string> cases[] = {
        {u"A\xDC00" u"B", "AB"},               // low without high goes alone
        {u"\xDE00\xD83D", ""},                 // pair in the wrong order
        {u"A\xD800", "A"},                     // high at the end
        {u"A\xD800!?", "A?"},                  // high before a letter takes the letter along
        {u"\xD800\xD83D\xDE00!", "!"},         // even a high surrogate that starts a pair
        {u"x\xD800y\xDC00z", "xz"},            // both kinds in one text
        {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(utf16_to_utf8(input), expected);
}

TEST(Utf16Test, IllFormedUtf8BytesAreSkipped) {
    const std::pair<std::string, std::u16string> cases[] = {
        {"A\xFF" "B", u"AB"},
        {"A\xE4\xB8" "B", u"AB"},           // truncated sequence
        {"\xC0\xAF" "x", u"x"},             // overlong slash
        {"\xED\xA0\x80" "y", u"y"},         // encoded surrogate
        {"z\xF0\x9F\x98", u"z"},            // truncated at the end
        {"\xE4\xB8\xAD\xF0\x9F\x98\x80", u"\u4E2D\U0001F600"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(utf8_to_utf16(input), expected);
}

// A path's bytes come back whole, those that are not UTF-8 too (a Latin-1 José-García), which
// the plain conversion to UTF-8 still drops.
TEST(Utf16Test, PathBytesRoundTripWithTheirStrayBytes) {
    const std::pair<std::string, std::u16string> cases[] = {
        {"/home/Jos\xE9-Garc\xED" "a", u"/home/Jos\xDCE9-Garc\xDCED" "a"},
        {"A\xE4\xB8" "B", u"A\xDCE4\xDCB8" "B"},
        {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
        {"/\xE4\xB8\xAD\xF0\x9F\x98\x80", u"/\u4E2D\U0001F600"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(path_bytes_to_utf16(bytes), text);
        EXPECT_EQ(utf16_to_path_bytes(text), bytes);
        EXPECT_EQ(utf16_to_utf8(text), utf16_to_utf8(utf8_to_utf16(bytes)));
    }
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {
TEST(Utf16Test, MappedConversionGivesTheByteOffsetOfEveryUnit) {
    std::vector<std::uint32_t> at;
    // a, é (2 bytes), 😀 (a pair, 4 bytes), a lone low surrogate (dropped), b
    EXPECT_EQ(utf16_to_utf8_mapped(u"a\u00e9\U0001F600\xDC00" u"b", at), "a\xC3\xA9\xF0\x9F\x98\x80" "b");
    EXPECT_EQ(at, (std::vector<std::uint32_t>{0, 1, 3, 3, 7, 7, 8}));
    // An unpaired high surrogate and the unit it takes along both point where the next text begins.
    EXPECT_EQ(utf16_to_utf8_mapped(u"a\xD800" u"bc", at), "ac");
    EXPECT_EQ(at, (std::vector<std::uint32_t>{0, 1, 1, 1, 2}));
}
}  // namespace
}  // namespace platform

namespace platform {
namespace {
TEST(Utf16Test, SurrogatePairsAreJoinedAndCountedAsOneCharacter) {
    static_assert(join_surrogates(0xD83D, 0xDE00) == U'\U0001F600' && join_surrogates(0xDBFF, 0xDFFF) == 0x10FFFF);
    static_assert(is_high_surrogate(0xD800) && !is_high_surrogate(0xDC00) && is_low_surrogate(0xDFFF));
    static_assert(!is_low_surrogate(0xE000) && !is_high_surrogate(0x1D800));
    struct Case {
        std::u16string text;
        std::size_t characters;
        char32_t first;
    };
    const Case cases[] = {
        {u"\U0001F600x", 2, U'\U0001F600'},
        {u"\xD83D" u"x", 2, 0xD83D},  // a high surrogate without its partner is a unit of its own
        {u"\xDE00\xD83D", 2, 0xDE00},  // the halves in the wrong order are no pair
        {u"\xD83D", 1, 0xD83D},
        {u"", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(code_point_count(c.text), c.characters) << c.text.size();
        if (c.text.empty()) continue;
        EXPECT_EQ(code_point_at(c.text, 0), c.first) << c.text.size();
    }
    EXPECT_TRUE(pair_starts_at(u"a\U0001F600", 1));
    EXPECT_FALSE(pair_starts_at(u"a\U0001F600", 2));
}
}  // namespace
}  // namespace platform
