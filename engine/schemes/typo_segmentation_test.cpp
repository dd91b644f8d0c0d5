/*
 * Checks the typo search, the lookups built on it and the dictionary corrections through their
 * public functions. Readings are turned into short strings of syllables plus penalty, so one
 * expected list fixes the content, the cost and the order at once. The expected values therefore
 * depend on the penalties 10, 11, 12, 13 and 15, and the order of ties on the order of the table's
 * entries.
 */
#include "engine/schemes/typo_segmentation.h"

#include <gtest/gtest.h>

#include "engine/schemes/typo_table.h"

namespace pinyin {
namespace {

// All four kind bits: 1 + 2 + 4 + 8.
constexpr std::uint32_t kAll = 15;

// "ni hao (10)": syllables joined by spaces, then the total penalty.
std::string describe(const SyllableSegmentation& reading) {
    // Where the input was cut is left out; an empty reading gives " (0)".
    std::string out;
    for (const auto& segment : reading.segments) out += (out.empty() ? "" : " ") + segment.syllable;
    return out + " (" + std::to_string(reading.penalty) + ")";
}

std::vector<std::string> describe(const std::vector<SyllableSegmentation>& readings) {
    std::vector<std::string> out;
    for (const auto& r : readings) out.push_back(describe(r));
    return out;
}

using V = std::vector<std::string>;

TEST(TypoLattice, FindsTheReadingsMeant) {
    struct Case {
        const char* input;
        std::uint32_t mask;
        V expected;
    };
    // The three shuagn readings tie at one correction and 10, so creation order decides, and
    // longer pieces are tried first. jiaa is matched only by generated substitutions, hence 15.
    // zhonh has h in place of its neighbour g, so a mask of transposition alone finds nothing.
    const Case cases[] = {
        {"zhogn", kAll, {"zhong (10)"}},
        {"nihoa", kAll, {"ni hao (10)", "nin o a (13)", "niu o a (13)"}},
        {"hsi", kAll, {"shi (10)", "hai (13)", "hei (13)"}},
        {"aai", kAll, {"sai (13)", "wai (13)", "zai (13)"}},
        {"jiaa", kAll, {"jian (15)", "jiao (15)"}},
        {"shuagn", kAll, {"shuang (10)", "shu ang (10)", "shu gan (10)"}},
        {"xian", kAll, {}},
        {"sheng", kAll, {}},
        {"zhonh", TypoKind::transposition, {}},
        {"zhonh", TypoKind::substitution, {"zhong (13)"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe(typo_lattice_columns(c.input, c.mask, 9)), c.expected) << c.input;
}

TEST(TypoLattice, SegmentsCoverTheInputInOrder) {
    const auto readings = typo_lattice_columns("nihoa", kAll, 9);
    ASSERT_FALSE(readings.empty());
    const auto& best = readings.front();
    ASSERT_EQ(best.segments.size(), 2u);
    EXPECT_EQ(best.segments[0].typed, "ni");
    EXPECT_EQ(best.segments[0].offset, 0u);
    EXPECT_FALSE(best.segments[0].corrected);
    EXPECT_EQ(best.segments[1].typed, "hoa");
    EXPECT_EQ(best.segments[1].offset, 2u);
    EXPECT_TRUE(best.segments[1].corrected);
    EXPECT_EQ(best.segments[1].penalty, 10);
    EXPECT_EQ(best.corrections, 1u);
    EXPECT_FALSE(best.uses_generated);

    // Nothing but generated substitutions fits jiaa, so they are not dropped.
    const auto jiaa = typo_lattice_columns("jiaa", kAll, 9);
    ASSERT_EQ(jiaa.size(), 2u);
    EXPECT_TRUE(jiaa[0].uses_generated);
}

TEST(TypoLattice, RefusesWhatItCannotSearch) {
    // Exactly max_typo_input_length letters; one more is refused before any search.
    const std::string longest(64, 'a');
    EXPECT_TRUE(typo_lattice_columns(longest + "a", kAll, 9).empty());
    EXPECT_TRUE(typo_lattice_columns("zho'gn", kAll, 9).empty());
    EXPECT_TRUE(typo_lattice_columns("zhogn", kAll, 0).empty());
    EXPECT_TRUE(typo_lattice_columns("zhogn", 0, 9).empty());
    EXPECT_TRUE(typo_lattice_columns("", kAll, 9).empty());
    // 64 letters are still searched; at most three corrections fit, so this finds nothing.
    EXPECT_TRUE(typo_lattice_columns(longest, kAll, 9).empty());
    // Correct syllables cost nothing, so the repair of zhogn is the whole penalty.
    EXPECT_EQ(describe(typo_lattice_columns("nihaozhogn", kAll, 9)).front(), "ni hao zhong (10)");
}

TEST(TypoLattice, AllowsAtMostThreeCorrections) {
    // Each zhogn takes one correction, which uses up the allowance exactly.
    EXPECT_EQ(best_typo_segmentation("zhognzhognzhogn", kAll).corrections, 3u);
    for (const auto& reading : typo_lattice_columns("zhognzhognzhognzhogn", kAll, 9))
        EXPECT_LE(reading.corrections, 3u);
}

TEST(BestTypoSegmentation, KeepsOneReadingOrNone) {
    EXPECT_EQ(describe(best_typo_segmentation("nihoa", kAll)), "ni hao (10)");
    // xian is a syllable as a whole and also splits into syllables, and paths without a correction
    // are no result.
    const auto none = best_typo_segmentation("xian", kAll);
    EXPECT_TRUE(none.segments.empty());
    EXPECT_EQ(none.corrections, 0u);
    EXPECT_EQ(none.penalty, 0);
}

TEST(TypoSegmentationMatching, PicksTheFirstReadingWithTheGivenLead) {
    const auto match = typo_segmentation_matching("nihoa", {"nin", "o"}, kAll);
    ASSERT_TRUE(match);
    EXPECT_EQ(describe(*match), "nin o a (13)");
    EXPECT_FALSE(typo_segmentation_matching("nihoa", {}, kAll));
    // hao does occur in the best reading, but second; the lead is compared from the first segment.
    EXPECT_FALSE(typo_segmentation_matching("nihoa", {"hao"}, kAll));
}

TEST(SplitForSelection, CountsTheLettersTheSelectionCovers) {
    EXPECT_EQ(split_for_selection("zhognguo", {"zhong"}, kAll), 5u);
    // nihao starts with the selection and is well formed, so there is nothing to repair.
    EXPECT_FALSE(split_for_selection("nihao", {"ni"}, kAll));
    EXPECT_FALSE(split_for_selection("zhognguo", {}, kAll));
    EXPECT_FALSE(split_for_selection("zhognguo", {"xian"}, kAll));
}

TEST(TypoLatticeForDictionary, OffersCorrectionsAroundZeroInitialSyllables) {
    struct Case {
        const char* input;
        V syllables;
        std::uint32_t mask;
        std::uint64_t limit;
        V expected;
    };
    // jioa becomes jiao by swapping o and a (10), jiao a by a missing a in jio (11), and jia by an
    // extra o next to i (12). A substitution-only mask has no shape kind, so the function returns
    // before searching. In xian the whole word is a syllable and is never corrected.
    const Case cases[] = {
        {"jioa", {"ji", "o", "a"}, kAll, 3, {"jiao (10)", "jiao a (11)", "jia (12)"}},
        {"jioa", {"ji", "o", "a"}, kAll, 1, {"jiao (10)"}},
        {"jioa", {"ji", "o", "a"}, TypoKind::transposition, 3, {"jiao (10)"}},
        {"jioa", {"ji", "o", "a"}, TypoKind::substitution, 3, {}},
        {"diaxia", {"dia", "xia"}, TypoKind::transposition, 3, {"dai xia (10)"}},
        {"dialia", {"dia", "lia"}, TypoKind::transposition, 3, {"dai lai (20)"}},
        {"xian", {"xi", "an"}, kAll, 3, {}},
        {"jioa", {"ji", "o", "a"}, kAll, 0, {}},
        {"jioa", {}, kAll, 3, {}},
        {"jioa", {"ji", "oa"}, kAll, 3, {}},      // oa is no syllable
        {"jiao", {"ji", "o", "a"}, kAll, 3, {}},  // syllables do not spell the input
        {"ji'oa", {"ji", "o", "a"}, kAll, 3, {}},
        {"dialiadia",
         {"dia", "lia", "dia"},
         TypoKind::transposition,
         3,
         {}},  // three swaps are too many
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe(typo_lattice_for_dictionary(c.input, c.syllables, c.mask, c.limit)),
                  c.expected)
            << c.input;
}

}  // namespace
}  // namespace pinyin
