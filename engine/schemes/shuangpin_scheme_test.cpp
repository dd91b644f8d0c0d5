/*
 * Types key strings into a scheme and compares the fields of the resulting query. Most cases go
 * through typed_pairs, which starts from a new scheme each time, so no composition or switch
 * carries over. Where a switch must be set, or a key and its character must disagree, the test
 * drives its own scheme instead.
 */
#include "engine/schemes/shuangpin_scheme.h"

#include <gtest/gtest.h>

#include "engine/schemes/typed_keys.h"
#include "engine/schemes/virtual_keys.h"

namespace schemes {

namespace {

// The switches stay off here, so a capital is an ordinary pair key and a slash is ignored.
QueryRequest typed_pairs(const std::string& keys,
                   const shuangpin::ShuangpinLayout& layout = shuangpin::xiaohe_layout()) {
    ShuangpinScheme scheme(layout);
    type_text(scheme, keys);
    return scheme.build_query();
}

TEST(ShuangpinScheme, ReadsPairsUnderTheLayout) {
    struct Case {
        const char* keys;
        const char* pinyin;
        const char* display;
        const char* letters;
    };
    // The same key can stand for different finals: v gives "ang" no part in "vh" but a "u" after
    // j. An unpaired last key, as in "VHg", stays a piece of its own, and a typed apostrophe
    // yields the same pinyin as the one put in between pairs.
    const Case cases[] = {
        {"vh", "zhang", "vh", "zhang"},
        {"lt", "lve", "lt", "lve"},
        {"jv", "ju", "jv", "ju"},
        {"vhgo", "zhang'guo", "vh'go", "zhangguo"},
        {"VHg", "zhang'g", "VH'g", "zhangg"},
        {"vh'go", "zhang'guo", "vh'go", "zhangguo"},
    };
    for (const Case& c : cases) {
        const QueryRequest r = typed_pairs(c.keys);
        EXPECT_EQ(r.scheme_type, SchemeType::Shuangpin);
        EXPECT_EQ(r.pinyin, c.pinyin) << c.keys;
        EXPECT_EQ(r.query_pinyin, c.pinyin) << c.keys;
        EXPECT_EQ(r.display_text, c.display) << c.keys;
        EXPECT_EQ(r.letters, c.letters) << c.keys;
        EXPECT_TRUE(r.has_input);
        // Without a help code the composition goes into the query as it stands.
        EXPECT_FALSE(r.shuangpin_analyzed);
    }
}

TEST(ShuangpinScheme, ApostrophesOnlyHaveNoInput) {
    // A lone apostrophe is accepted into the composition, yet it has no letters to look up.
    const QueryRequest r = typed_pairs("'");
    EXPECT_FALSE(r.has_input);
    EXPECT_EQ(r.pinyin, "");
    EXPECT_EQ(r.input, "'");
    EXPECT_EQ(typed_pairs("''").input, "'");  // the second apostrophe is ignored
}

TEST(ShuangpinScheme, HelpCodesAreAnalysedOutOfTheComposition) {
    QueryRequest r = typed_pairs("vhgo`h");
    EXPECT_TRUE(r.shuangpin_analyzed);
    EXPECT_EQ(r.shuangpin_text, "vhgo`h");
    EXPECT_EQ(r.raw_input, "vhgo'");
    EXPECT_EQ(r.input, "vhgo'");
    // The code letter belongs to the second syllable, which is position 1 counted from zero.
    EXPECT_EQ(r.position_filters, (std::vector<HelpLetterFilter>{{1, 'h', 0}}));
    // The five characters left sit at 0 to 4 in the composition; the extra last entry is the end
    // of the typed text, 6, past the code letter at 5.
    EXPECT_EQ(r.source_offsets, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 6}));
    EXPECT_EQ(r.pinyin, "zhang'guo");

    r = typed_pairs("vhgo|ab");
    EXPECT_EQ(r.helpcode, "ab");
    EXPECT_EQ(r.raw_input, "vhgo");
    EXPECT_EQ(r.segment_marks, (std::vector<SegmentMark>{{1, "|ab"}}));
    // The keys still cover everything typed, bar and code included: four pair keys, the bar and
    // two code letters.
    EXPECT_EQ(r.keys.size(), 7u);
}

TEST(ShuangpinScheme, UpperCaseOpensACodeOnlyWithATrigger) {
    ShuangpinScheme scheme(shuangpin::xiaohe_layout());
    type_text(scheme, "vhgoAb");
    // Without a trigger "Ab" is simply a third pair. The next query reads the same composition
    // after the switch is turned on, so the trigger acts when the query is built, not while
    // typing.
    EXPECT_FALSE(scheme.build_query().shuangpin_analyzed);
    scheme.set_uppercase_end_of_input(true);
    const QueryRequest r = scheme.build_query();
    EXPECT_TRUE(r.shuangpin_analyzed);
    EXPECT_EQ(r.helpcode, "ab");
    EXPECT_EQ(r.display_text, "vh'go");
}

TEST(ShuangpinScheme, HelpcodeSettingsSetTheSwitches) {
    ShuangpinScheme scheme(shuangpin::xiaohe_layout());
    ShuangpinHelpcodeSettings settings;
    settings.shuangpin_helpcode = true;
    settings.uppercase_trigger_active = true;
    EXPECT_TRUE(scheme.apply_helpcode_settings(settings));
    EXPECT_TRUE(scheme.triggers().end_of_input);

    // The settings pile up from step to step: the earlier ones stay on, and the new one has to
    // override them.
    settings.shuangpin_mid_sentence_helpcode = true;
    settings.shuangpin_mid_sentence_helpcode_uppercase = true;
    EXPECT_FALSE(scheme.apply_helpcode_settings(settings));
    EXPECT_TRUE(scheme.triggers().mid_sentence);
    EXPECT_FALSE(scheme.triggers().end_of_input);

    // Direct mode now beats both capital triggers, though their settings are still on.
    settings.shuangpin_direct_helpcode = true;
    EXPECT_FALSE(scheme.apply_helpcode_settings(settings));
    EXPECT_TRUE(scheme.direct_helpcode());
    EXPECT_FALSE(scheme.uppercase_mid_sentence());
}

TEST(ShuangpinScheme, SemicolonIsAKeyOnlyWhereItFinishesAPair) {
    EXPECT_EQ(typed_pairs("d;", shuangpin::xiaohe_layout()).input, "d");  // xiaohe types no final on ;
    const auto& microsoft = shuangpin::microsoft_layout();
    ASSERT_TRUE(microsoft.uses_semicolon_key());
    EXPECT_EQ(typed_pairs("d;", microsoft).input, "d;");
    EXPECT_EQ(typed_pairs("d;", microsoft).pinyin, "ding");
    // Two keys already make a full pair, so the semicolon has nothing to finish.
    EXPECT_EQ(typed_pairs("de;", microsoft).input, "de");
    EXPECT_EQ(typed_pairs("de'd;", microsoft).input, "de'd;");  // the count restarts after an apostrophe
    EXPECT_EQ(typed_pairs(";", microsoft).input, "");

    ShuangpinScheme direct(microsoft);
    direct.set_direct_helpcode(true);
    // The leading semicolon is dropped because no letter stands before it; the other two follow
    // letters, and the slash is accepted in direct mode.
    type_text(direct, ";d;de;/");
    EXPECT_EQ(direct.composition(), "d;de;/");
}

TEST(ShuangpinScheme, MarksAndTheirKeys) {
    ShuangpinScheme scheme(shuangpin::xiaohe_layout());
    scheme.on_key(schemes::vk::back_quote, 0, u'~');  // not the back-quote character: ignored
    scheme.on_key(schemes::vk::back_quote, 0, u'`');
    scheme.on_key(0, 0, u'|');          // a bar from any key
    scheme.on_key(schemes::vk::slash, 0, u'/');  // only in direct mode
    scheme.on_key(schemes::vk::digit_0 + 1, 0, u'1');
    EXPECT_EQ(scheme.composition(), "`|");
    scheme.on_key(schemes::vk::back, 0, 0);
    scheme.on_key(schemes::vk::back, 0, 0);
    // Two characters were there to delete, so this third backspace meets an empty composition and
    // must leave it empty.
    scheme.on_key(schemes::vk::back, 0, 0);
    EXPECT_EQ(scheme.composition(), "");
    // Deleting a character has to drop its recorded key as well.
    EXPECT_TRUE(scheme.build_query().keys.empty());
}

}  // namespace

}  // namespace schemes
