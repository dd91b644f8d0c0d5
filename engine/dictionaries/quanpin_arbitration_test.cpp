/*
 * Checks how competing readings are ordered by planting path scores in the dictionary's cache and
 * reading back the resulting candidate texts. The fixture builds a small main dictionary in a
 * temporary directory, and each case makes a fresh QuanpinDictionary, so planted scores do not
 * carry over. Because best_path() looks in the cache before it decodes, the cases can sit exactly
 * on the margins of split, typo and re-segmentation choices. Words of a reading still come from
 * the database rows or from the planted path's text.
 */
#include <gtest/gtest.h>

#include "engine/dictionaries/quanpin_dictionary.h"
#include "tests/support/dictionary_fixture.h"
#include "tests/support/test_support.h"

namespace quanpin {
namespace {

using schemes::WordItem;
namespace CandidateKind = schemes::CandidateKind;
using V = std::vector<std::string>;

using testsupport::texts;

// split_candidates() and resegmented_candidates() return early when no sentence source is active,
// so their cases need at least this one switched on.
schemes::SentenceOptions lattice_on() {
    schemes::SentenceOptions o;
    o.sentence_wordlattice = true;
    return o;
}

// Path scores are set in the dictionary's path cache, so each case states the scores it weighs.
class QuanpinArbitrationTest : public ::testing::Test {
protected:
    // Neither xi'an'ren nor xian'ren has a row here, so the check for a reading that is a
    // dictionary word does not end those cases. The row for xian does end the case that types that
    // word alone.
    void SetUp() override {
        testsupport::build_main_dictionary(dir / "orvel.db", {
                                                                 {"xi", "西", 1000},
                                                                 {"an", "安", 900},
                                                                 {"xian", "先", 800},
                                                                 {"ren", "人", 700},
                                                                 {"ni", "你", 1000},
                                                                 {"hao", "好", 900},
                                                                 {"ni'hao", "你好", 2000},
                                                             });
    }
    // Roots the runtime directories in the temporary directory, where SetUp() has put the main
    // dictionary.
    user_dictionary::RuntimeDirectories data() const {
        return user_dictionary::RuntimeDirectories::defaults(app::DataPaths{dir.path()});
    }
    // The key must be the apostrophe-joined syllables, since best_path() looks it up in that form.
    // The planted path has a single word, the whole text.
    static void score(QuanpinDictionary& d, const std::string& key, const std::string& text, double value) {
        d.path_cache.put(key, LatticePath{text, key, value, {text}});
    }

    testsupport::TempDir dir;
};

TEST_F(QuanpinArbitrationTest, ANearAlternativeIsOfferedSecondAndAFarOneNotAtAll) {
    const struct {
        double typed;
        double alternative;
        bool offered;
        // The expected weight is the path score times 1000 with the fraction cut off: -17.2345
        // gives -17234.5 and so -17234.
        std::int64_t weight;
    } cases[] = {
        {-14.25, -17.25, true, -17250},  // exactly 3.0 below
        {-14.25, -17.26, false, 0},      // 3.01 below
        {-15.0, -17.2345, true, -17234},
    };
    for (const auto& c : cases) {
        QuanpinDictionary dictionary("", data());
        dictionary.set_sentence_options(lattice_on());
        score(dictionary, "xi'an'ren", "西安人", c.typed);
        score(dictionary, "xian'ren", "先人", c.alternative);
        const std::vector<WordItem> list = {WordItem("xi'an'ren", "西安人", 5, CandidateKind::Word, "xi'an'ren"),
                                            WordItem("xi", "西", 4, CandidateKind::Word, "xi")};
        const auto choice = dictionary.split_candidates("xianren", {"xi", "an", "ren"}, list);
        // An offered alternative does not change the split: the syllables stay as typed in all
        // three cases.
        EXPECT_EQ(choice.syllables, (V{"xi", "an", "ren"}));
        if (!c.offered) {
            EXPECT_EQ(texts(choice.candidates), (V{"西安人", "西"})) << c.alternative;
            continue;
        }
        // The offer stands between the typed split's first word and the rest of its list.
        ASSERT_EQ(texts(choice.candidates), (V{"西安人", "先人", "西"})) << c.alternative;
        const WordItem& offered = choice.candidates[1];
        EXPECT_EQ(offered.kind, CandidateKind::Literal);
        EXPECT_EQ(offered.weight, c.weight);
        EXPECT_EQ(offered.key, "xian'ren");
        EXPECT_TRUE(offered.from_decoder);
    }
}

TEST_F(QuanpinArbitrationTest, ABetterSplitTakesTheLeadByItsMargin) {
    const struct {
        double alternative;
        V expected;
    } cases[] = {
        // Margin 1.5: the typed split's best word stays second; the alternative's words that
        // do not read as it (先 of its prefix) come last.
        {-18.5, {"先人", "西安人", "西", "西安热", "先"}},
        // Margin 5.0: the typed split's own words are dropped.
        {-15.0, {"先人", "西", "西安热", "先"}},
    };
    for (const auto& c : cases) {
        QuanpinDictionary dictionary("", data());
        dictionary.set_sentence_options(lattice_on());
        // The typed score is fixed at -20.0, so -18.5 gives a margin of 1.5 and -15.0 one of 5.0,
        // on either side of the 3.0 limit.
        score(dictionary, "xi'an'ren", "西安人", -20.0);
        score(dictionary, "xian'ren", "先人", c.alternative);
        // The first item reads as the typed split and is the one that the large margin drops. The
        // other two have different readings and survive in both cases.
        const std::vector<WordItem> list = {WordItem("xi'an'ren", "西安人", 5, CandidateKind::Word, "xi'an'ren"),
                                            WordItem("xi", "西", 4, CandidateKind::Word, "xi"),
                                            WordItem("xi'an're", "西安热", 3, CandidateKind::Word, "xi'an're")};
        const auto choice = dictionary.split_candidates("xianren", {"xi", "an", "ren"}, list);
        // Taking the lead switches the syllables as well, unlike a mere offer in second place.
        EXPECT_EQ(choice.syllables, (V{"xian", "ren"}));
        EXPECT_EQ(texts(choice.candidates), c.expected) << c.alternative;
    }
}

TEST_F(QuanpinArbitrationTest, SplitsAreLeftAloneWhenTheyCannotCompete) {
    // Each row trips a different early return: the apostrophe, the syllable count, the missing
    // source, and the row stored under the key xian.
    const struct {
        const char* name;
        std::string input;
        V typed;
        bool lattice;
    } cases[] = {
        {"an apostrophe in the input", "xi'an'ren", {"xi", "an", "ren"}, true},
        {"one syllable", "xian", {"xian"}, true},
        {"no sentence source", "xianren", {"xi", "an", "ren"}, false},
        {"a reading that is a dictionary key", "xian", {"xi", "an"}, true},
    };
    for (const auto& c : cases) {
        QuanpinDictionary dictionary("", data());
        if (c.lattice) dictionary.set_sentence_options(lattice_on());
        // The alternative would win by far if it were weighed.
        score(dictionary, "xi'an'ren", "西安人", -30.0);
        score(dictionary, "xian'ren", "先人", -10.0);
        score(dictionary, "xi'an", "西安", -30.0);
        // The neutral item only shows that the list passes through; its empty pinyin matches none
        // of the splits.
        const std::vector<WordItem> list = {WordItem("k", "甲", 5, CandidateKind::Word, "")};
        const auto choice = dictionary.split_candidates(c.input, c.typed, list);
        EXPECT_EQ(texts(choice.candidates), (V{"甲"})) << c.name;
        EXPECT_EQ(choice.syllables, c.typed) << c.name;
    }
}

TEST_F(QuanpinArbitrationTest, PathScoresAreCachedPerSequence) {
    QuanpinDictionary dictionary("", data());
    // An invalid syllable and an empty sequence both give no score, and best_path() returns on
    // them before it reaches the cache.
    EXPECT_FALSE(dictionary.path_score({"ni", "h"}));
    EXPECT_FALSE(dictionary.path_score({}));
    const std::optional<LatticePath> best = dictionary.best_path({"ni", "hao"});
    ASSERT_TRUE(best);
    EXPECT_EQ(best->text, "你好");
    EXPECT_EQ(dictionary.path_score({"ni", "hao"}), best->score);
    EXPECT_TRUE(dictionary.path_cache.find("ni'hao"));
    EXPECT_FALSE(dictionary.best_path({"zhuang", "zhuang"})) << "no words, no path";
    EXPECT_TRUE(dictionary.path_cache.find("zhuang'zhuang")) << "a missing path is remembered too";
}

// A further reading that shares the alternative's table fills that table's rows with its own
// heavier words; the alternative is still found and weighed.
TEST_F(QuanpinArbitrationTest, AnAlternativeIsWeighedWhateverTheFurtherReadingsHold) {
    std::vector<testsupport::PinyinRow> rows = {{"ta'men", "他们", 10}};
    // The 130 rows of ta'shan are all heavier than the one of ta'men and exceed the limit of 128
    // rows. Queried together, they would push ta'men out of the result.
    for (int i = 0; i < 130; ++i) rows.push_back({"ta'shan", "塔山" + std::to_string(i), 1000 + i});
    testsupport::build_main_dictionary(dir / "orvel.db", rows);
    QuanpinDictionary dictionary("", data());
    dictionary.set_sentence_options(lattice_on());
    // No row exists for ta'ben, so the top weight is 0 and the weight of 10 for ta'men passes the
    // threshold.
    score(dictionary, "ta'ben", "他本", -30.0);
    score(dictionary, "ta'men", "他们", -10.0);
    score(dictionary, "ta'shan", "塔山", -50.0);
    InputAnalysis analysis;
    analysis.corrected = true;
    analysis.corrected_syllables = {"ta", "ben"};
    // A fifth of the cost of 10 is taken off both ta'ben and ta'men, giving -32.0 and -12.0. The
    // further reading costs 0 and stays at -50.0, so ta'men wins by far more than the 1.0
    // required.
    analysis.correction_cost = 10;
    analysis.alternatives = {{"ta", "men"}};
    analysis.further = {{"ta", "shan"}};
    analysis.further_costs = {0};
    analysis.further_clean = {true};
    const auto switched = dictionary.resegmented_candidates(
        "tamen", analysis, {}, {WordItem("k", "甲", 5, CandidateKind::Word, "")});
    ASSERT_TRUE(switched);
    // The winning reading's word comes first, and the caller's own list is kept behind it.
    EXPECT_EQ(texts(*switched), (V{"他们", "甲"}));
}

// Builds a typo reading from pairs of typed letters and syllable. A segment counts as corrected
// exactly when the two differ, so unchanged pairs add no penalty.
pinyin::SyllableSegmentation typo(std::vector<std::pair<std::string, std::string>> segments) {
    pinyin::SyllableSegmentation s;
    for (auto& [typed, syllable] : segments) {
        pinyin::SyllableSegment segment;
        segment.corrected = typed != syllable;
        segment.typed = typed;
        segment.syllable = syllable;
        s.segments.push_back(segment);
    }
    return s;
}

TEST_F(QuanpinArbitrationTest, ATypoReadingLeadsOrFollowsByItsPenalisedScore) {
    // One in-place repair turns -24.0 into -26.0. Against -30.0 it leads, against -24.5 it is 1.5
    // behind and comes second, against -22.0 it is 4.0 behind and is left out.
    const struct {
        const char* name;
        double typed;
        double corrected;  // before the in-place repair's penalty of 2.0
        V expected;
    } cases[] = {
        {"the typo reading is better", -30.0, -24.0, {"你好", "你还", "你"}},
        {"within 3.0 below: second", -24.5, -24.0, {"你还", "你好", "你"}},
        {"more than 3.0 below: nothing", -22.0, -24.0, {"你还"}},
    };
    for (const auto& c : cases) {
        QuanpinDictionary dictionary("", data());
        score(dictionary, "ni'hai", "你还", c.typed);
        score(dictionary, "ni'hao", "你好", c.corrected);
        const std::vector<WordItem> list = {WordItem("nihai", "你还", 5, CandidateKind::Word, "ni'hai")};
        const std::vector<WordItem> result = dictionary.typo_lattice_candidates(
            "nihai", {"ni", "hai"}, {typo({{"ni", "ni"}, {"hai", "hao"}})}, list);
        EXPECT_EQ(texts(result), c.expected) << c.name;
        for (const WordItem& item : result) {
            // The last case does not contain this text, so there the loop checks nothing.
            if (item.text == "你好") {
                EXPECT_EQ(item.comment, "nihai") << "marked as a corrected reading";
            }
        }
    }
}

// Turning ha into hao adds a letter, so the penalty is 3.0 and the reading counts as -13.0, still
// far better than -40.0. Only the exact word in the first list can hold it back.
TEST_F(QuanpinArbitrationTest, ALengthChangingRepairYieldsToAnExactWord) {
    QuanpinDictionary dictionary("", data());
    score(dictionary, "ni'ha", "你哈", -40.0);
    score(dictionary, "ni'hao", "你好", -10.0);
    const std::vector<WordItem> exact = {WordItem("niha", "你哈", 5, CandidateKind::Word, "ni'ha")};
    const auto inserted = typo({{"ni", "ni"}, {"ha", "hao"}});
    EXPECT_EQ(texts(dictionary.typo_lattice_candidates("niha", {"ni", "ha"}, {inserted}, exact)), (V{"你哈"}));
    // Here the item's pinyin is ni'he, which does not match the typed niha although its key does.
    // Readings are compared by pinyin when there is one, so no exact word is found and the repair
    // leads.
    const std::vector<WordItem> other = {WordItem("niha", "泥哈", 5, CandidateKind::Word, "ni'he")};
    EXPECT_EQ(texts(dictionary.typo_lattice_candidates("niha", {"ni", "ha"}, {inserted}, other)).front(), "你好");
}

}  // namespace
}  // namespace quanpin
