/*
 * Drives the romaji scheme with typed keys and set_text, then checks the composition and the
 * request built from it. The number of recorded keys is checked as well, because it has to follow
 * typing, deletion and text replacement.
 */
#include "engine/japanese/romaji_scheme.h"

#include <gtest/gtest.h>

#include "engine/schemes/typed_keys.h"
#include "engine/schemes/virtual_keys.h"

namespace japanese {

namespace {

TEST(JapaneseRomajiScheme, QueryReadsTheCompositionAsKana) {
    JapaneseRomajiScheme scheme;
    schemes::type_text(scheme, "Kanjik");
    const schemes::QueryRequest r = scheme.build_query();
    EXPECT_EQ(r.scheme_type, schemes::SchemeType::JapaneseRomaji);
    EXPECT_EQ(r.raw_input, "Kanjik");
    EXPECT_EQ(r.display_text, "Kanjik");
    EXPECT_EQ(r.input, "kanjik");
    EXPECT_EQ(r.letters, "kanjik");
    // The n before j becomes ん, while the last k still waits for a vowel and stays Latin.
    EXPECT_EQ(r.pinyin, "かんじk");
    EXPECT_EQ(r.query_pinyin, r.pinyin);
    EXPECT_EQ(r.keys.size(), 6u);
    EXPECT_TRUE(r.has_input);
}

TEST(JapaneseRomajiScheme, TakesHyphenAndRepeatedApostrophes) {
    JapaneseRomajiScheme scheme;
    // The 1 and the ; are dropped, which leaves five characters and, below, five keys.
    schemes::type_text(scheme, "n''a-1;");
    EXPECT_EQ(scheme.composition(), "n''a-");
    scheme.on_key(schemes::vk::minus, 0, u'_');  // shifted: not a hyphen
    EXPECT_EQ(scheme.composition(), "n''a-");
    EXPECT_EQ(scheme.build_query().keys.size(), 5u);
}

TEST(JapaneseRomajiScheme, SetTextKeepsLettersApostrophesAndHyphens) {
    JapaneseRomajiScheme scheme;
    schemes::type_text(scheme, "x");
    scheme.set_text("ka-na 1", "");
    EXPECT_EQ(scheme.composition(), "ka-na");
    // The key recorded for the typed x must be gone.
    EXPECT_TRUE(scheme.build_query().keys.empty());
    // A converted text that is not empty takes precedence over the raw one.
    scheme.set_text("x", "Ka'な");
    EXPECT_EQ(scheme.composition(), "Ka'");
    EXPECT_EQ(scheme.build_query().input, "ka'");
}

TEST(JapaneseRomajiScheme, BackspaceEnterAndEscape) {
    JapaneseRomajiScheme scheme;
    // Backspace on an empty composition must leave it empty.
    scheme.on_key(schemes::vk::back, 0, 0);
    EXPECT_EQ(scheme.composition(), "");
    schemes::type_text(scheme, "ka");
    scheme.on_key(schemes::vk::back, 0, 0);
    EXPECT_EQ(scheme.composition(), "k");
    EXPECT_EQ(scheme.build_query().keys.size(), 1u);
    scheme.on_key(schemes::vk::escape, 0, 0);
    EXPECT_FALSE(scheme.build_query().has_input);
}

}  // namespace

}  // namespace japanese
