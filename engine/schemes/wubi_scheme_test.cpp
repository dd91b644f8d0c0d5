/*
 * Types into a WubiScheme and reads back its composition, raw text and query. The tests cover the
 * length limit, the treatment of z, letter case, whole-text input and reset, and how the
 * candidates of the last query decide whether a code may grow.
 */
#include "engine/schemes/wubi_scheme.h"

#include <gtest/gtest.h>

#include "engine/schemes/typed_keys.h"
#include "engine/schemes/virtual_keys.h"
#include "engine/schemes/word_item.h"

namespace schemes {

namespace {

TEST(WubiScheme, CodeLimitIsFourUnlessLongCodesAreOn) {
    WubiScheme scheme;
    type_text(scheme, "abcde");
    EXPECT_EQ(scheme.composition(), "abcd");
    // The fifth letter is refused as a whole, so its key is not recorded either.
    EXPECT_EQ(scheme.build_query().keys.size(), 4u);

    scheme.set_long_codes(true);
    // Typing continues from "abcd": 4 + 1 + 40 makes 45 letters, of which 32 are kept.
    type_text(scheme, "e" + std::string(40, 'a'));
    EXPECT_EQ(scheme.composition().size(), WubiScheme::long_code_limit);
}

TEST(WubiScheme, ZIsTakenOnlyInMixedOrWildcardMode) {
    WubiScheme plain;
    type_text(plain, "az");
    EXPECT_EQ(plain.composition(), "a");

    WubiScheme wildcard;
    wildcard.set_z_mode(true);
    type_text(wildcard, "az");
    EXPECT_TRUE(wildcard.build_query().wildcard);

    WubiScheme mixed;
    mixed.set_mixed_pinyin(true);
    type_text(mixed, "az");
    EXPECT_EQ(mixed.composition(), "az");
    // Mixed mode accepts the z as a letter, which does not make the query a wildcard one.
    EXPECT_FALSE(mixed.build_query().wildcard);
}

TEST(WubiScheme, QueryCarriesTheCode) {
    WubiScheme scheme;
    type_text(scheme, "GgLl");
    const QueryRequest r = scheme.build_query();
    EXPECT_EQ(r.scheme_type, SchemeType::Wubi);
    EXPECT_EQ(r.input, "ggll");
    EXPECT_EQ(r.raw_input, "GgLl");
    for (const std::string* field : {&r.letters, &r.display_text, &r.pinyin, &r.query_pinyin})
        EXPECT_EQ(*field, "ggll");
    EXPECT_TRUE(r.has_input);

    // Backspace shortens the raw text and derives the code from it again, so the remaining letters
    // keep their case in one and are lower-case in the other.
    scheme.on_key(schemes::vk::back, 0, 0);
    EXPECT_EQ(scheme.composition(), "ggl");
    EXPECT_EQ(scheme.raw_text(), "GgL");
}

TEST(WubiScheme, SetTextFiltersUnlessRawTextIsKept) {
    WubiScheme scheme;
    // The digit and the comma are skipped without using up the limit of four, so d still fits and
    // e and f do not.
    scheme.set_text("ab1,cdef", "");
    EXPECT_EQ(scheme.raw_text(), "abcd");
    EXPECT_EQ(scheme.composition(), "abcd");

    scheme.set_keep_raw_text(true);
    // A converted text that is not empty takes precedence over the raw one. It is kept whole, but
    // the code still takes only its letters.
    scheme.set_text("", "Ab1,c");
    EXPECT_EQ(scheme.raw_text(), "Ab1,c");
    EXPECT_EQ(scheme.composition(), "abc");

    scheme.reset();
    EXPECT_FALSE(scheme.keep_raw_text());
    EXPECT_FALSE(scheme.long_codes());
}

TEST(WubiScheme, LongCodesFollowTheLastQueryInMixedMode) {
    WubiScheme scheme;
    scheme.set_mixed_pinyin(true);
    type_text(scheme, "ggll");
    // One candidate is keyed by exactly "ggll", so the code is complete Wubi and the next letter
    // is dropped.
    scheme.update_long_codes({WordItem("ggl", "x", 1, 0, ""), WordItem("ggll", "y", 1, 0, "")},
                             "ggll");
    EXPECT_FALSE(scheme.long_codes());
    type_text(scheme, "a");
    EXPECT_EQ(scheme.composition(), "ggll");

    // A candidate keyed by the shorter "ggl" is no exact match, so the code may grow to a fifth
    // letter.
    scheme.update_long_codes({WordItem("ggl", "x", 1, 0, "")}, "ggll");
    EXPECT_TRUE(scheme.long_codes());
    type_text(scheme, "a");
    EXPECT_EQ(scheme.composition(), "gglla");

    WubiScheme unmixed;
    // No candidate matches here either, but outside mixed mode a long code could not be pinyin.
    unmixed.update_long_codes({}, "ggll");
    EXPECT_FALSE(unmixed.long_codes());
}

TEST(WubiScheme, DigitsAndEmptyBackspaceChangeNothing) {
    WubiScheme scheme;
    // With no text and no recorded keys there is nothing to remove, and the scheme must stay
    // empty.
    scheme.on_key(schemes::vk::back, 0, 0);
    type_text(scheme, "1");
    EXPECT_EQ(scheme.composition(), "");
    EXPECT_FALSE(scheme.build_query().has_input);
}

}  // namespace

}  // namespace schemes
