/*
 * Checks word look-ups against a small dictionary of nine rows that the fixture writes to a
 * temporary folder before each test. Most tests pass syllables through look(), which uses the
 * fixture's connection and statement cache and keeps just the texts, so an expected list states
 * both which rows match and their order by weight. Others call the string helpers directly, or the
 * functions that take a path and open the database themselves.
 */
#include "engine/dictionaries/word_lookup.h"

#include <gtest/gtest.h>

#include "tests/support/dictionary_fixture.h"
#include "tests/support/test_support.h"

namespace {

using namespace quanpin;
using Keys = std::vector<std::string>;

Keys values(const std::vector<DictionaryRow>& rows) {
    Keys out;
    for (const auto& r : rows) out.push_back(r.value);
    return out;
}

class WordLookup : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::build_main_dictionary(path(), {
                                                       {"ni", "你", 900},
                                                       {"ni", "泥", 300},
                                                       {"nian", "年", 800},
                                                       {"niang", "娘", 100},
                                                       {"ni'hao", "你好", 500},
                                                       {"ni'hen", "你很", 200},
                                                       {"nan'hai", "南海", 100},
                                                       {"zhong'guo", "中国", 1000},
                                                       {"zi'ge", "资格", 300},
                                                   });
        // The file has to be written first, because opening a missing database throws.
        db = open_lookup_database(path());
    }
    std::string path() const { return (dir / "orvel.db").string(); }
    Keys look(const Keys& syllables, int mode = full_pinyin_matching, std::int64_t limit = 50) {
        return values(lookup_syllables(db.get(), cache, syllables, limit, mode));
    }

    // Members are destroyed in reverse order: the cache goes before the connection, and the
    // connection before the folder holding its file.
    testsupport::TempDir dir;
    app::sqlite::Connection db;
    app::sqlite::StatementCache cache;
};

TEST_F(WordLookup, ExactThenPrefixThenJianpin) {
    EXPECT_EQ(look({"ni"}), (Keys{"你", "泥"}));
    EXPECT_EQ(look({"ni", "h"}), (Keys{"你好", "你很"}));
    // A lone initial stands for any syllable starting with it, so 南海 (nan'hai) joins the two ni
    // words, last by its weight of 100.
    EXPECT_EQ(look({"n", "h"}), (Keys{"你好", "你很", "南海"}));
    EXPECT_EQ(look({"n", "h"}, full_pinyin_matching, 1), (Keys{"你好"}));
    // The limit cuts after ranking over all the n readings: 900 and 800 stay, while 泥 at 300 and 娘
    // at 100 drop out.
    EXPECT_EQ(look({"n"}, full_pinyin_matching, 2), (Keys{"你", "年"}));
    EXPECT_EQ(look({"ni", "hao"}), (Keys{"你好"}));
    EXPECT_TRUE(look({"", "hao"}).empty());
}

TEST_F(WordLookup, DoublePinyinReadsRetroflexInitials) {
    // In double pinyin mode "zh" is an initial of its own. In full pinyin mode the same pair finds
    // nothing, and "z" covers both zh and z.
    EXPECT_EQ(look({"zh", "g"}, double_pinyin_matching), (Keys{"中国"}));
    EXPECT_TRUE(look({"zh", "g"}, full_pinyin_matching).empty());
    EXPECT_EQ(look({"z", "g"}, full_pinyin_matching), (Keys{"中国", "资格"}));
    EXPECT_EQ(look({"z", "g"}, double_pinyin_matching), (Keys{"资格"}));
}

TEST_F(WordLookup, DerivedStrings) {
    EXPECT_EQ(key_prefix_pattern({"ni", "ha"}), "ni'ha%");
    // Each lone initial gets its own wildcard, whereas a longer syllable such as "ni" is matched
    // as written.
    EXPECT_EQ(key_prefix_pattern({"n", "h"}), "n%'h%");
    EXPECT_EQ(jianpin_key({"zhong", "guo"}), "zg");
    EXPECT_EQ(pinyin_table_for_syllables({"zhong", "guo"}), "tbl_2_z");
    EXPECT_EQ(pinyin_table_for_syllables({}), "");
    // These values fit sixteen times the limit with a floor of 128: 1 would give 16 and is raised,
    // 100 gives 1600. 134217728 times 16 is 2147483648, one above the largest 32-bit int, so the
    // result stops at 2147483647.
    EXPECT_EQ(jianpin_limit(1), 128);
    EXPECT_EQ(jianpin_limit(100), 1600);
    EXPECT_EQ(jianpin_limit(134217728), 2147483647);
    EXPECT_TRUE(key_matches_abbreviation("zai", {"z"}, full_pinyin_matching));
    EXPECT_TRUE(key_matches_abbreviation("zhai", {"z"}, full_pinyin_matching));
    EXPECT_TRUE(key_matches_abbreviation("zai", {"z"}, double_pinyin_matching));
    EXPECT_FALSE(key_matches_abbreviation("zhai", {"z"}, double_pinyin_matching));
    // The number of syllables must agree: one initial does not match a key of two syllables.
    EXPECT_FALSE(key_matches_abbreviation("ni'hao", {"n"}, full_pinyin_matching));
    EXPECT_TRUE(key_matches_abbreviation("", {}, full_pinyin_matching));
}

TEST_F(WordLookup, RankedKeepsTheFirstOfEachValue) {
    // This build adds a second 你 to the rows already there. The result must keep the one of weight
    // 900, and the repeat must not use up one of the two places.
    testsupport::build_main_dictionary(path(), {{"ni", "你", 50}});
    const auto rows = lookup_syllables_ranked({"ni"}, db.get(), cache, 2, full_pinyin_matching);
    EXPECT_EQ(values(rows), (Keys{"你", "泥"}));
    EXPECT_EQ(rows.front().weight, 900);
    EXPECT_TRUE(lookup_syllables_ranked({}, db.get(), cache, 2, full_pinyin_matching).empty());
}

TEST_F(WordLookup, SingleSyllablePrefix) {
    EXPECT_EQ(values(lookup_single_syllable_prefix(db.get(), "nia", 10)), (Keys{"年", "娘"}));
    // A prefix has to be lower-case letters and not empty; anything else gives an empty list, not
    // an error.
    for (const char* bad : {"N", "1", ""}) EXPECT_TRUE(lookup_single_syllable_prefix(db.get(), bad, 10).empty()) << bad;
}

TEST_F(WordLookup, WarmUpCachesTheFirstStatements) {
    // A separate cache keeps statements prepared through the fixture's own cache out of the count.
    app::sqlite::StatementCache fresh;
    warm_up_lookup_statements(db.get(), fresh);
    EXPECT_EQ(fresh.size(), 3u);  // two word look-ups and the lattice look-up of "ni"
}

TEST_F(WordLookup, OpeningNeverCreatesAFile) {
    const auto missing = (dir / "missing.db").string();
    EXPECT_THROW(open_lookup_database(missing), std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_THROW(lookup_syllables_in_database({"ni"}, missing, 5, full_pinyin_matching), std::runtime_error);
}

TEST_F(WordLookup, ReportsAndTextLists) {
    const auto report = report_precut_lookup({"ni", "hao"}, path(), 5, full_pinyin_matching);
    EXPECT_EQ(report.input, "ni'hao");
    EXPECT_EQ(report.mode, "precut");
    ASSERT_EQ(report.groups.size(), 1u);
    EXPECT_EQ(report.groups[0].table, "tbl_2_n");
    EXPECT_EQ(report.groups[0].texts, (std::vector<WeightedText>{{"你好", 500}}));
    EXPECT_EQ(precut_lookup_texts({"n", "h"}, path(), 2, full_pinyin_matching),
              (std::vector<WeightedText>{{"你好", 500}, {"你很", 200}}));
    // Here the text has no separators, so it must first be cut into ni and hao to reach the same
    // row.
    const auto segmented = segmented_lookup_texts("nihao", path(), "greedy", 5);
    EXPECT_EQ(segmented, (std::vector<WeightedText>{{"你好", 500}}));
}

}  // namespace
