/*
 * Drives the full pinyin scheme through its keys and checks the query it builds. Most tests go
 * through typed, which sets up a fresh scheme, types a string and returns the query; those about
 * the composition or the key record hold a scheme of their own. Between them they fix how help
 * letters, apostrophes, case and typo repair show up in each field of the query.
 */
#include "engine/schemes/quanpin_scheme.h"

#include <gtest/gtest.h>

#include "engine/schemes/typed_keys.h"
#include "engine/schemes/virtual_keys.h"

namespace schemes {

namespace {

// Option bit 0 stands in for typo correction as a whole, since either of the two bits turns it on.
QueryRequest typed(const std::string& keys, bool typo_correction = false, bool help_letters = true) {
    QuanpinScheme scheme;
    scheme.set_typo_correction(typo_correction ? 1 : 0);
    scheme.set_help_letters(help_letters);
    type_text(scheme, keys);
    return scheme.build_query();
}

TEST(QuanpinScheme, SegmentsTheTypedLetters) {
    struct Case {
        const char* keys;
        const char* input;
        const char* letters;
        const char* pinyin;
        const char* display;
        bool has_input;
    };
    // input keeps the help letters while letters and pinyin lose them. Two apostrophes leave one
    // in the composition, and as it holds no letters has_input is false. A leading apostrophe is
    // gone from the pinyin, but a closing one is still displayed.
    const Case cases[] = {
        {"nihao", "nihao", "nihao", "ni'hao", "ni'hao", true},
        {"xi'an", "xi'an", "xian", "xi'an", "xi'an", true},
        {"nihaoAB", "nihaoab", "nihao", "ni'hao", "ni'hao'AB", true},
        {"nihaoB", "nihaob", "nihao", "ni'hao", "ni'hao'B", true},
        {"NiHao", "nihao", "nihao", "ni'hao", "Ni'Hao", true},
        {"ni'", "ni'", "ni", "ni", "ni'", true},
        {"''", "'", "", "'", "'", false},
        {"'ni", "'ni", "ni", "ni", "ni", true},
        {"", "", "", "", "", false},
    };
    for (const Case& c : cases) {
        const QueryRequest r = typed(c.keys);
        EXPECT_EQ(r.scheme_type, SchemeType::Quanpin);
        EXPECT_EQ(r.input, c.input) << c.keys;
        EXPECT_EQ(r.letters, c.letters) << c.keys;
        EXPECT_EQ(r.pinyin, c.pinyin) << c.keys;
        EXPECT_EQ(r.query_pinyin, c.pinyin) << c.keys;
        EXPECT_EQ(r.display_text, c.display) << c.keys;
        EXPECT_EQ(r.has_input, c.has_input) << c.keys;
    }
}

TEST(QuanpinScheme, TrailingCapitalsAreLettersWhenTheyMayNotBeHelpLetters) {
    struct Case {
        const char* keys;
        const char* letters;
        const char* pinyin;
        const char* display;
    };
    // With help letters off, the a and b of nihaoAB are cut as pieces of their own, and their
    // capitals return in the display.
    const Case cases[] = {
        {"XIAN", "xian", "xian", "XIAN"},
        {"nihaoAB", "nihaoab", "ni'hao'a'b", "ni'hao'A'B"},
        {"NIHAO", "nihao", "ni'hao", "NI'HAO"},
    };
    for (const Case& c : cases) {
        const QueryRequest r = typed(c.keys, false, false);
        EXPECT_EQ(r.letters, c.letters) << c.keys;
        EXPECT_EQ(r.pinyin, c.pinyin) << c.keys;
        EXPECT_EQ(r.display_text, c.display) << c.keys;
    }
    // With help letters on, the same keys read as xi followed by the code AN, so the apostrophe
    // here marks off a code and not a syllable.
    EXPECT_EQ(typed("XIAN").display_text, "XI'AN");
}

TEST(QuanpinScheme, TypoCorrectionShowsTheRepairedSyllable) {
    // The table of swapped endings maps aing to iang, which turns jaing into jiang. The last check
    // shows that the repair needs the switch.
    const QueryRequest on = typed("jaing", true);
    EXPECT_EQ(on.pinyin, "jiang");
    EXPECT_EQ(on.display_text, "jiang");
    EXPECT_NE(typed("jaing", false).pinyin, "jiang");
}

TEST(QuanpinScheme, TypoSwitchFollowsEitherOptionBit) {
    QuanpinScheme scheme;
    EXPECT_FALSE(scheme.typo_correction());
    EXPECT_TRUE(scheme.set_typo_correction(2));
    EXPECT_TRUE(scheme.set_typo_correction(1));
    // 4 sets neither of the two bits and turns the switch off again after the calls before it
    // turned it on.
    EXPECT_FALSE(scheme.set_typo_correction(4));
}

TEST(QuanpinScheme, KeysTheSchemeDoesNotTakeChangeNothing) {
    QuanpinScheme scheme;
    // Backspace on an empty composition must not leave a key behind in the record.
    scheme.on_key(schemes::vk::back, 0, 0);
    EXPECT_EQ(scheme.composition(), "");
    EXPECT_TRUE(scheme.build_query().keys.empty());

    type_text(scheme, "ni");
    // None of these characters is a letter or an apostrophe, so both the text and the two recorded
    // keys stay as they were.
    type_text(scheme, "1;`-");
    EXPECT_EQ(scheme.composition(), "ni");
    EXPECT_EQ(scheme.build_query().keys.size(), 2u);
}

TEST(QuanpinScheme, KeysAreRecordedAsDelivered) {
    QuanpinScheme scheme;
    scheme.on_key(65, 7, u'A');
    // Without a character the letter comes out in lower case, hence Ab; the record still holds the
    // 0 that was delivered.
    scheme.on_key(66, 0, 0);  // no character: the key's own letter
    scheme.on_key(schemes::vk::apostrophe, 3, u'\'');
    EXPECT_EQ(scheme.composition(), "Ab'");
    EXPECT_EQ(scheme.build_query().keys,
              (std::vector<SchemeKey>{{65, 7, u'A'}, {66, 0, 0}, {schemes::vk::apostrophe, 3, u'\''}}));
    // Backspace takes the last character and its key together, keeping the two in step.
    scheme.on_key(schemes::vk::back, 0, 0);
    EXPECT_EQ(scheme.composition(), "Ab");
    EXPECT_EQ(scheme.build_query().keys.size(), 2u);
}

TEST(QuanpinScheme, EnterAndEscapeReset) {
    for (std::uint32_t key : {schemes::vk::enter, schemes::vk::escape}) {
        QuanpinScheme scheme;
        type_text(scheme, "nihao");
        scheme.on_key(key, 0, 0);
        const QueryRequest r = scheme.build_query();
        EXPECT_EQ(scheme.composition(), "");
        EXPECT_TRUE(r.keys.empty());
        EXPECT_FALSE(r.has_input);
    }
}

TEST(QuanpinScheme, SetTextPrefersTheConvertedText) {
    QuanpinScheme scheme;
    // Gives the scheme one recorded key, so that the empty key list below shows set_text clearing
    // it.
    type_text(scheme, "x");
    scheme.set_text("abc", "");
    EXPECT_EQ(scheme.composition(), "abc");
    EXPECT_TRUE(scheme.build_query().keys.empty());
    scheme.set_text("abc", "def");
    EXPECT_EQ(scheme.composition(), "def");
}

}  // namespace

}  // namespace schemes
