/*
 * Runs the look-up, the row reading and the lexeme order against small SQLite files built in
 * temporary directories. The fixture fills one dictionary and opens a connection to it; look()
 * makes a new lookup for each call but shares the statement cache, whose size then shows how many
 * statements a test needed. The DictionaryRows tests build their own files with extreme weights or
 * damaged content. The LatticeOrder tests check the ranking by score and the order of ties.
 */
#include "engine/dictionaries/lattice_lookup.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/diagnostic_log.h"
#include "engine/decoders/lattice_decoder.h"
#include "engine/dictionaries/lattice_order.h"
#include "engine/dictionaries/word_lookup.h"
#include "tests/support/dictionary_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

namespace {

using namespace quanpin;
using tarnwick::FuzzyPinyinOptions;

// The part of a lexeme the look-up tests compare. The weight is left out, so expected lists state
// order and cost only; the stream operator makes mismatches readable in the test output.
struct Found {
    std::string key;
    std::string value;
    double cost;
    friend bool operator==(const Found&, const Found&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Found& f) {
        return os << f.key << "/" << f.value << "/" << f.cost;
    }
};

std::vector<Found> found(const std::vector<LatticeLexeme>& lexemes) {
    std::vector<Found> out;
    for (const auto& l : lexemes) out.push_back({l.key, l.value, l.cost});
    return out;
}

// Members are destroyed in reverse order, and that order matters: the cached statements go before
// the connection they were prepared on, and the connection goes before the directory that holds
// its file.
class LatticeLookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The key li'hao carries a heavy 李好 and a light second 你好, which gives the variant test
        // both a discount to apply and a duplicate to drop.
        testsupport::build_main_dictionary(dir / "orvel.db", {
                                                                 {"zhong'guo", "中国", 1000},
                                                                 {"zi'ge", "资格", 300},
                                                                 {"ni'hao", "你好", 500},
                                                                 {"ni'hao", "拟好", 50},
                                                                 {"li'hao", "李好", 9000},
                                                                 {"li'hao", "你好", 10},
                                                                 {"lve", "略", 50},
                                                                 {"ni", "你", 900},
                                                             });
        db = open_lookup_database((dir / "orvel.db").string());
    }
    // A mask of 0 asks for no fuzzy variants. The lookup lives for this one call, while `cache`
    // keeps its statements for the rest of the test.
    std::vector<LatticeLexeme> look(const std::vector<std::string>& syllables, std::uint32_t mask, int limit = 32) {
        return make_lattice_db_lookup(db.get(), cache, limit, FuzzyPinyinOptions{mask})(syllables);
    }

    testsupport::TempDir dir;
    app::sqlite::Connection db;
    app::sqlite::StatementCache cache;
};

// No row has the key zong'guo. The variant zhong'guo differs in its first syllable only, hence
// cost 1; without the fuzzy pair the same syllables find nothing.
TEST_F(LatticeLookupTest, FuzzyVariantCostsOneSyllable) {
    EXPECT_EQ(found(look({"zong", "guo"}, FuzzyPinyinOptions::z_zh)), (std::vector<Found>{{"zhong'guo", "中国", 1.0}}));
    EXPECT_TRUE(look({"zong", "guo"}, 0).empty());
}

// The change from lue to lve is a matter of spelling and not a fuzzy match, so the cost stays 0.
TEST_F(LatticeLookupTest, UeIsLookedUpAsVe) {
    EXPECT_EQ(found(look({"lue"}, 0)), (std::vector<Found>{{"lve", "略", 0.0}}));
}

// One sequence means one key in one table, hence one statement. With a limit of 1 the heavier 你好
// (500) is kept and 拟好 (50) is cut.
TEST_F(LatticeLookupTest, WithoutFuzzyOneStatementByWeight) {
    EXPECT_EQ(found(look({"ni", "hao"}, 0)), (std::vector<Found>{{"ni'hao", "你好", 0.0}, {"ni'hao", "拟好", 0.0}}));
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(found(look({"ni", "hao"}, 0, 1)), (std::vector<Found>{{"ni'hao", "你好", 0.0}}));
}

TEST_F(LatticeLookupTest, VariantsAcrossTablesAreScoredAndDeduplicated) {
    // 李好 9000 at cost 1 scores 900; 你好 exact 500 beats its own fuzzy copy of 10.
    EXPECT_EQ(found(look({"ni", "hao"}, FuzzyPinyinOptions::n_l)),
              (std::vector<Found>{{"li'hao", "李好", 1.0}, {"ni'hao", "你好", 0.0}, {"ni'hao", "拟好", 0.0}}));
    EXPECT_EQ(cache.size(), 2u);  // tbl_2_l and tbl_2_n
    // Four rows are fetched and three values are left after the duplicate is dropped, so the limit
    // of 2 is seen to cut the merged list.
    EXPECT_EQ(look({"ni", "hao"}, FuzzyPinyinOptions::n_l, 2).size(), 2u);
}

// The first four calls stop before any SQL: no syllables, n as an incomplete syllable, a limit of
// 0 and no connection. The cache size at the end proves it for n, because tbl_2_n exists and a
// query on it would have been cached.
TEST_F(LatticeLookupTest, NothingForBadInput) {
    EXPECT_TRUE(look({}, FuzzyPinyinOptions::z_zh).empty());
    EXPECT_TRUE(look({"n", "hao"}, 0).empty());
    EXPECT_TRUE(look({"ni", "hao"}, 0, 0).empty());
    EXPECT_TRUE(make_lattice_db_lookup(nullptr, cache, 32, {})({"ni"}).empty());
    // A table the database lacks prepares nothing and caches nothing.
    EXPECT_TRUE(look({"ma", "ma"}, 0).empty());
    EXPECT_EQ(cache.size(), 0u);
}

// E4 BD is a three-byte UTF-8 character cut short, and FF occurs nowhere in UTF-8. Both rows weigh
// 5000 against 900 for 你, so they would come first if they were let through.
TEST_F(LatticeLookupTest, ARowOfIllFormedTextIsSkippedAlone) {
    testsupport::execute_sql(dir / "orvel.db", "INSERT INTO tbl_1_n(key,jp,value,weight) VALUES"
                                               "('ni','n',CAST(X'E4BD' AS TEXT),5000),"
                                               "(CAST(X'6EFF' AS TEXT),'n','泥',5000)");
    EXPECT_EQ(found(look({"ni"}, 0)), (std::vector<Found>{{"ni", "你", 0.0}}));
    // The row with the damaged key cannot equal ni, so it takes a look-up by the prefix n to come
    // across it.
    EXPECT_EQ(lookup_single_syllable_prefix(db.get(), "n", 10).size(), 1u);
}

// The variant makes at least two sequences, so the scaled limit is at least 2 × 2147483647 =
// 4294967294, which is beyond a 32-bit int.
TEST_F(LatticeLookupTest, LargestLimitWithVariantsStillFindsRows) {
    EXPECT_EQ(look({"zong", "guo"}, FuzzyPinyinOptions::z_zh, 2147483647).size(), 1u);
}

// Weights outside what the data builder and learning write cannot reach the arithmetic of
// the decoder and of learning: they read as the nearest end of 0 … 100000000.
TEST(DictionaryRows, WeightsAreReadIntoTheValidRange) {
    struct Case {
        // An SQL literal pasted into the UPDATE, so that a case can store a REAL such as 1.5e300
        // as well as an integer.
        const char* stored;
        std::int64_t read;
    };
    const Case cases[] = {
        {"9223372036854775807", 100000000}, {"1.5e300", 100000000}, {"100000001", 100000000},
        {"100000000", 100000000},           {"7", 7},               {"0", 0},
        {"-9223372036854775808", 0},        {"-1.5e300", 0},
    };
    testsupport::TempDir dir;
    const auto path = dir / "orvel.db";
    testsupport::build_main_dictionary(path, {{"ni", "你", 0}});
    const auto db = open_lookup_database(path.string());
    app::sqlite::StatementCache cache;
    // One connection and one cache serve all cases while the file is changed by path, so each
    // look-up also has to see the newly written weight.
    for (const auto& c : cases) {
        testsupport::execute_sql(path, std::string("UPDATE tbl_1_n SET weight=") + c.stored);
        const auto rows = lookup_syllables(db.get(), cache, {"ni"}, 10, full_pinyin_matching);
        ASSERT_EQ(rows.size(), 1u) << c.stored;
        EXPECT_EQ(rows[0].weight, c.read) << c.stored;
    }
}

// A broken file finds nothing, as a missing table does, but the connection's owner can tell
// the two apart, and the log says so once.
// Sums of weights near the top of 64 bits overflowed; such rows now score as the heaviest
// valid weight, so they neither crash nor outrank everything else.
TEST(DictionaryRows, HugeWeightsDecodeAsTheLargestValidWeight) {
    testsupport::TempDir dir;
    const auto path = dir / "orvel.db";
    testsupport::build_main_dictionary(path, {{"ni", "你", 1}, {"ni", "泥", 1}, {"ni", "拟", 1}});
    testsupport::execute_sql(path, "UPDATE tbl_1_n SET weight=9223372036854775807 WHERE value='你';"
                                   "UPDATE tbl_1_n SET weight=9223372036854775807 WHERE value='泥';"
                                   "UPDATE tbl_1_n SET weight=1.5e300 WHERE value='拟';");
    const auto db = app::sqlite::open(path, app::sqlite::OpenMode::read_only, 1000);
    app::sqlite::StatementCache statements;
    const LatticeLookup lookup = make_lattice_db_lookup(db.get(), statements, 32, {});
    const auto paths = beam_search({"ni"}, lookup, DecodeOptions{});
    ASSERT_EQ(paths.size(), 3u);
    // The expected score is ln(1e8 / 1e6) = ln 100, about 4.605, with 1e8 as the largest weight a
    // row can read as. All three paths tie, whether their weight was stored as an integer or as a
    // REAL.
    for (const auto& path : paths) EXPECT_NEAR(path.score, std::log(1e8) - std::log(1e6), 1e-9) << path.text;
}

TEST(DictionaryRows, UnreadableDatabaseIsLoggedOnceAndKeptForTheOwner) {
    testsupport::TempDir dir;
    const auto good = dir / "good.db";
    testsupport::build_main_dictionary(good, {{"ni", "你", 1}, {"ni'hao", "你好", 1}});
    const std::string bytes = testsupport::read_file(good);
    // The truncated copy keeps 4096 bytes, so the file must be larger than that for pages to be
    // lost.
    ASSERT_GT(bytes.size(), 8192u);
    const std::pair<const char*, std::string> cases[] = {
        {"not a database", std::string(bytes.size(), 'x')},
        {"truncated", bytes.substr(0, 4096)},  // the schema page only
    };
    const auto log = dir / "diagnostic.log";
    testsupport::fresh_log(log);
    diagnostic_log::set_enabled(true);
    for (const auto& [name, content] : cases) {
        const auto path = dir / (std::string(name) + ".db");
        testsupport::write_file(path, content);
        // Each file gets its own connection and cache, so the failure noted for the first does not
        // silence the second.
        const auto db = open_lookup_database(path.string());
        app::sqlite::StatementCache cache;
        const auto lookup = make_lattice_db_lookup(db.get(), cache, 32, {});
        EXPECT_TRUE(lookup({"ni"}).empty()) << name;
        // A second look-up, on another table, fails on the same connection. It must not add
        // another line to the log.
        EXPECT_TRUE(lookup({"ni", "hao"}).empty()) << name;
        EXPECT_FALSE(cache.database_failure().empty()) << name;
    }
    diagnostic_log::set_enabled(false);
    testsupport::fresh_log();
    const std::string text = testsupport::read_file(log);
    // One per connection, naming its file.
    for (const auto& [name, content] : cases) {
        const std::string line = "Dictionary database " + (dir / (std::string(name) + ".db")).string() +
                                 " cannot be read; its look-ups find nothing: ";
        const std::size_t first = text.find(line);
        EXPECT_NE(first, std::string::npos) << name << "\n" << text;
        if (first != std::string::npos) {
            // Searching again from just past the first match shows that the line occurs once only.
            EXPECT_EQ(text.find(line, first + 1), std::string::npos) << name << "\n" << text;
        }
    }
    // SQLite's own message for a corrupt file, so the log gives the cause along with the file
    // name.
    EXPECT_NE(text.find("database disk image is malformed"), std::string::npos) << text;

    // Missing tables are an ordinary answer.
    const auto db = open_lookup_database(good.string());
    app::sqlite::StatementCache cache;
    EXPECT_TRUE(make_lattice_db_lookup(db.get(), cache, 32, {})({"ma", "ma"}).empty());
    EXPECT_TRUE(cache.database_failure().empty());
}

TEST(LatticeOrder, ScoresDiscountByCost) {
    auto order = [](std::vector<LatticeLexeme> list) {
        std::stable_sort(list.begin(), list.end(), lexeme_score_order);
        std::vector<std::int64_t> weights;
        for (const auto& l : list) weights.push_back(l.weight);
        return weights;
    };
    using W = std::vector<std::int64_t>;
    // 1000 at cost 1 scores 1000 × 0.1 = 100, a tie with 100 at cost 0. The stable sort therefore
    // keeps the input order, here and with the two swapped below.
    EXPECT_EQ(order({{"", "", 100, 0}, {"", "", 1000, 1}}), (W{100, 1000}));
    EXPECT_EQ(order({{"", "", 1000, 1}, {"", "", 100, 0}}), (W{1000, 100}));
    // 500 at cost 1 scores 50 and falls behind an exact 60.
    EXPECT_EQ(order({{"", "", 500, 1}, {"", "", 60, 0}}), (W{60, 500}));
    // 900 at cost 1 scores 90, which lies between the exact 100 and 0.
    EXPECT_EQ(order({{"", "", 0, 0}, {"", "", 900, 1}, {"", "", 100, 0}}), (W{100, 900, 0}));
}

TEST(LatticeOrder, EqualWeightsKeepTableOrderInTheVariantFetch) {
    testsupport::TempDir dir;
    testsupport::build_main_dictionary(dir / "orvel.db", {{"na", "拿", 5}, {"la", "拉", 5}});
    const auto db = open_lookup_database((dir / "orvel.db").string());
    app::sqlite::StatementCache cache;
    // na is asked for first, yet 拉 leads: rows are gathered by table name, and the equal weights
    // of 5 leave that order alone.
    const auto rows = fetch_variant_rows({{"na"}, {"la"}}, db.get(), cache, 10);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].value, "拉");  // tbl_1_l sorts before tbl_1_n
}

}  // namespace
