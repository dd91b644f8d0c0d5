/*
 * Checks the filter helpers against a table of four characters, with no dictionary or engine
 * opened: the text of the cache key, where each decoder's filters are placed, the check of a
 * finished text and the last pass over a list.
 */
#include "engine/dictionaries/shuangpin_filters.h"

#include <gtest/gtest.h>

#include "tests/support/shown_candidates.h"

namespace quanpin {
namespace {

// 你 and 拟 both read ni; only 你 takes the help letter r, only 号 (hao) the letters kc.
const helpcode::HelpcodeMap kTable = {{"你", "rn"}, {"拟", "tl"}, {"好", "nz"}, {"号", "kc"}};

TEST(ShuangpinFilters, FilterKeyNamesEveryHelpCode) {
    EXPECT_EQ(make_filter_key({}), "");
    EXPECT_EQ(make_filter_key({{0, 'a', 0}, {2, 'b', 'c'}}), "`0a`2bc");
    // A position of two digits is written out whole.
    EXPECT_EQ(make_filter_key({{12, 'x', 0}}), "`12x");
}

// The h of ni'hao is byte 3, so syllable 1 sits at 3 for the engine and stays at 1 for the lattice
// decoder, which also keeps the filter on index 3.
TEST(ShuangpinFilters, EngineFiltersSitAtSyllableStarts) {
    const HelpLetterFilters filters = {{0, 'r', 0}, {1, 'k', 'c'}, {3, 'a', 0}};
    const auto placed = engine_filters("ni'hao", filters, &kTable);
    ASSERT_EQ(placed.size(), 2u);  // segment 3 of a two-syllable input is dropped
    EXPECT_EQ(placed[0].position, 0u);
    EXPECT_EQ(placed[1].position, 3u);
    EXPECT_TRUE(placed[1].accept("号"));
    EXPECT_FALSE(placed[1].accept("好"));

    const auto indexed = lattice_filters(filters, &kTable);
    ASSERT_EQ(indexed.size(), 3u);
    EXPECT_EQ(indexed[1].position, 1u);
}

TEST(ShuangpinFilters, SentenceCheckTestsOnlyCharactersThatExist) {
    const HelpLetterFilters on_second = {{1, 'k', 0}};
    struct Case {
        const char* text;
        bool matches;
    };
    for (const Case& c : {Case{"你号", true}, Case{"你好", false}, Case{"你", true}, Case{"", true}})
        EXPECT_EQ(sentence_matches_filters(c.text, on_second, &kTable), c.matches) << c.text;
    EXPECT_TRUE(sentence_matches_filters("你好", {}, &kTable));
    EXPECT_FALSE(sentence_matches_filters("你号", on_second, nullptr));  // no table: nothing matches
}

// The letter k at index 1 refuses 好 (nz). 拟 stays because it has no second character, and the
// quick phrase stays although its second character is 好.
TEST(ShuangpinFilters, LastPassDropsMissesOfFilteredKinds) {
    std::vector<schemes::WordItem> list = {
        {"nihc", "你好", 10, schemes::CandidateKind::Word, "ni'hao"},
        {"nihc", "你号", 9, schemes::CandidateKind::Word, "ni'hao"},
        {"nihc", "拟", 8, schemes::CandidateKind::Word, "ni"},
        {"nihc", "你好呀", 1, schemes::CandidateKind::QuickPhrase, ""},
        {"nihc", "拟好", 1, schemes::CandidateKind::Literal, "ni'hao"},
        {"nihc", "你好", 1, schemes::CandidateKind::NeuralK, "ni'hao"},
    };
    drop_filter_misses(list, {{1, 'k', 0}}, &kTable);
    const std::vector<testsupport::Shown> kept = {
        {"你号", schemes::CandidateKind::Word}, {"拟", schemes::CandidateKind::Word},
        {"你好呀", schemes::CandidateKind::QuickPhrase}};
    EXPECT_EQ(testsupport::shown(list), kept);

    // Kind 0 is one of the filtered kinds, so it is the empty filter list that spares this item.
    std::vector<schemes::WordItem> untouched = {{"ni", "拟", 1, 0, "ni"}};
    drop_filter_misses(untouched, {}, &kTable);
    EXPECT_EQ(untouched.size(), 1u);
}

}  // namespace
}  // namespace quanpin
