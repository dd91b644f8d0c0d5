/*
 * Checks the emoji, kaomoji and symbol lookups against a small others.db built anew for each test,
 * comparing whole ranked lists instead of single hits. The rows are chosen to collide: one emoji
 * or symbol stands under two keys, some keys are prefixes of others, and sort orders contradict
 * key length, so a broken ranking rule changes the expected list. Some calls name the database
 * path and others only the data folder. The read-only pool is closed before and after each test so
 * that no connection carries over.
 */
#include "engine/schemes/local_lookups.h"

#include <gtest/gtest.h>

#include "engine/schemes/readonly_db_pool.h"
#include "catalogues/shuangpin_layout.h"
#include "tests/support/dictionary_fixture.h"
#include "tests/support/test_support.h"

namespace lm = tarnwick::local_modes;

namespace {

using Texts = std::vector<std::string>;
constexpr schemes::SchemeType kFullPinyin = schemes::SchemeType::Quanpin;
constexpr schemes::SchemeType kDoublePinyin = schemes::SchemeType::Shuangpin;

// Reduces a result to its texts in rank order. EXPECT is used because the fatal ASSERT macros need
// a void function; the error is dereferenced only when the check fails, that is, when there is
// one.
Texts texts(const lm::CandidateQueryResult& result) {
    EXPECT_FALSE(result.error) << *result.error;
    Texts out;
    for (const auto& item : result.candidates) out.push_back(item.text);
    return out;
}

class LocalLookups : public ::testing::Test {
protected:
    // The pool is closed before the database is written, so the lookups under test open the new
    // file. In the emoji rows the last number is the sort order; kaomoji rows hold pinyin, jianpin
    // and sort order; symbol rows hold the code, whether the symbol may mix into ordinary
    // candidates, and the sort order.
    void SetUp() override {
        lm::close_read_only_pool();
        // Under xiaohe, "xn" reads as xiao.
        testsupport::build_others_database(
            others,
            {{"😊", "xiao", 3}, {"😀", "xiao", 1}, {"😆", "xiaolian", 2}, {"😊", "xiaolian", 0},
             {"🙂", "xiaolian", 9}, {"🐑", "xn", 0}, {"🏯", "xi'an", 1}, {"🔥", "huo", 1}, {"🌋", "huo", 2},
             {"🚒", "huo", 3}, {"🧯", "huo", 4}, {"🪵", "huo", 5}},
            {{"(^_^)", "xiao", "x", 5}, {"(*^▽^*)", "kaixin", "kx", 1}, {"o(≧▽≦)o", "xiaoxiao", "xx", 2}},
            {{"→", "jt", true, 2}, {"←", "jt", false, 1}, {"⇒", "jtr", false, 0}, {"↑", "j", false, 5},
             {"→", "jiantou", false, 0}, {"✓", "dui", true, 1}});
    }
    // Runs before the fixture's members are destroyed, so the pool is closed while dir still
    // exists.
    void TearDown() override { lm::close_read_only_pool(); }

    // The declaration order matters: data is built from dir and others from data, and members are
    // initialised in this order.
    testsupport::TempDir dir;
    app::DataPaths data{dir.path()};
    std::filesystem::path others = data.others_database();
    const shuangpin::ShuangpinLayout& xiaohe = shuangpin::xiaohe_layout();
};

// 😊 is stored under xiao with order 3 and under xiaolian with order 0. The exact key outranks the
// lower order, so it stays second, behind 😀 with order 1, and its xiaolian row adds nothing.
TEST_F(LocalLookups, EmojiPrefixRanksTheExactKeyFirst) {
    const auto result = lm::query_emoji_prefix(data, "Xiao", kFullPinyin, others, 10, xiaohe);
    // Exact key by sort_order, then longer keys by sort_order; 😊 only at its best place.
    EXPECT_EQ(texts(result), (Texts{"😀", "😊", "😆", "🙂"}));
    ASSERT_EQ(result.candidates.size(), 4u);
    // The capital in the typed "Xiao" is gone from the key. Weights count down from the number of
    // candidates, here 4 to 1.
    EXPECT_EQ(result.candidates[0].key, "xiao");
    EXPECT_EQ(result.candidates[0].kind, schemes::CandidateKind::Emoji);
    EXPECT_EQ(result.candidates[0].weight, 4);
    EXPECT_EQ(result.candidates[3].weight, 1);

    EXPECT_EQ(texts(lm::query_emoji_exact(data, "xiao", kFullPinyin, others, 10, xiaohe)), (Texts{"😀", "😊"}));
    // The apostrophe is part of the stored key, so emoji input has to accept it and not only
    // letters.
    EXPECT_EQ(texts(lm::query_emoji_prefix(data, "xi'an", kFullPinyin, others, 10, xiaohe)), (Texts{"🏯"}));
    EXPECT_EQ(texts(lm::query_emoji_in_data_folder(data, "huo", kFullPinyin, 3, xiaohe)), (Texts{"🔥", "🌋", "🚒"}));
    // Five rows match huo but the limit keeps three, and the last weight is still 1: weights are
    // counted from what is returned, not from what matched.
    const auto three = lm::query_emoji_prefix(data, "huo", kFullPinyin, others, 3, xiaohe);
    EXPECT_EQ(three.candidates.back().weight, 1);
}

// Covers a digit, empty text, a trailing blank and a non-ASCII character, then a limit of zero.
// None of them may set an error, since that is kept for database trouble.
TEST_F(LocalLookups, InputThatFitsNoModeIsEmptyWithoutError) {
    const std::string inputs[] = {"xiao1", "", "xiao ", "笑"};
    for (const auto& input : inputs) {
        const auto result = lm::query_emoji_prefix(data, input, kFullPinyin, others, 10, xiaohe);
        EXPECT_TRUE(result.candidates.empty()) << input;
        EXPECT_FALSE(result.error) << input;
    }
    const auto no_limit = lm::query_kaomoji(data, "xiao", kFullPinyin, others, 0, xiaohe);
    EXPECT_TRUE(no_limit.candidates.empty());
    EXPECT_FALSE(no_limit.error);
    // Symbol codes are letters only, so the apostrophe that emoji keys accept is refused here.
    for (const auto& code : {"d'ui", "", "dui1"}) {
        const auto result = lm::query_symbols_in_data_folder(data, code, 10);
        EXPECT_TRUE(result.candidates.empty()) << code;
        EXPECT_FALSE(result.error) << code;
    }
}

// With double pinyin "xn" also stands for xiao. The rows of xiao come first by order, then 🐑 (0),
// 😆 (2) and 🙂 (9) share the lower rank, where the sort order alone decides.
TEST_F(LocalLookups, DoublePinyinAlsoLooksUpTheFullPinyin) {
    // Prefix: the converted key's exact rows rank first; the typed key loses its rank.
    EXPECT_EQ(texts(lm::query_emoji_prefix(data, "xn", kDoublePinyin, others, 10, xiaohe)),
              (Texts{"😀", "😊", "🐑", "😆", "🙂"}));
    // With full pinyin the same keys are not converted, so only the row stored under xn itself
    // matches.
    EXPECT_EQ(texts(lm::query_emoji_prefix(data, "xn", kFullPinyin, others, 10, xiaohe)), (Texts{"🐑"}));
    // Exact mode asks for the converted key alone.
    EXPECT_EQ(texts(lm::query_emoji_exact(data, "xn", kDoublePinyin, others, 10, xiaohe)), (Texts{"😀", "😊"}));
    EXPECT_EQ(texts(lm::query_kaomoji(data, "xn", kDoublePinyin, others, 10, xiaohe)),
              (Texts{"(^_^)", "o(≧▽≦)o"}));
}

TEST_F(LocalLookups, KaomojiByPinyinOrJianpin) {
    EXPECT_EQ(texts(lm::query_kaomoji(data, "xiao", kFullPinyin, others, 10, xiaohe)), (Texts{"(^_^)", "o(≧▽≦)o"}));
    // Found through its jianpin only: rank 1, ordered by sort_order with the others of rank 1.
    EXPECT_EQ(texts(lm::query_kaomoji(data, "kx", kFullPinyin, others, 10, xiaohe)), (Texts{"(*^▽^*)"}));
    // "x" equals the jianpin of (^_^), yet that gives no better rank: only an exact pinyin key
    // does. Both rows therefore go by sort order, 2 before 5.
    EXPECT_EQ(texts(lm::query_kaomoji_in_data_folder(data, "x", kFullPinyin, 10, xiaohe)),
              (Texts{"o(≧▽≦)o", "(^_^)"}));
    const auto items = lm::query_kaomoji(data, "KX", kFullPinyin, others, 10, xiaohe).candidates;
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, schemes::CandidateKind::Kaomoji);
    // The candidate carries the typed input in lower case, not the pinyin kaixin under which the
    // row is stored.
    EXPECT_EQ(items[0].key, "kx");
}

// For "J" the code j comes first although ↑ has order 5, then the two jt rows by order, then jtr.
// → is also listed under jiantou, which is longer than jt, so its jt place counts.
TEST_F(LocalLookups, SymbolsByCode) {
    // Exact code first, then shorter codes, then sort_order; each symbol once.
    EXPECT_EQ(texts(lm::query_symbols_in_data_folder(data, "J", 10)), (Texts{"↑", "←", "→", "⇒"}));
    EXPECT_EQ(texts(lm::query_symbols_in_data_folder(data, "jt", 10)), (Texts{"←", "→", "⇒"}));
    EXPECT_EQ(texts(lm::query_symbols_in_data_folder(data, "jt", 2)), (Texts{"←", "→"}));
    // Mixed mode drops ← because its row is not marked for mixing, and ⇒ because its code is
    // longer than jt.
    EXPECT_EQ(texts(lm::query_mixed_symbols(data, "jt", others, 3)), (Texts{"→"}));
    const auto items = lm::query_symbols_in_data_folder(data, "Dui", 10).candidates;
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].key, "dui");
    EXPECT_EQ(items[0].kind, schemes::CandidateKind::Symbol);
    EXPECT_EQ(items[0].weight, 1);
    EXPECT_EQ(lm::symbol_row_limit(200), 800);
    // The factor of four still applies at 0x100000, while 2000000 comes back unchanged.
    EXPECT_EQ(lm::symbol_row_limit(0x100000), 0x400000);
    EXPECT_EQ(lm::symbol_row_limit(2000000), 2000000);
}

TEST_F(LocalLookups, UnavailableAndBrokenDatabasesReportTheirText) {
    testsupport::TempDir empty;
    const app::DataPaths nowhere{empty.path()};
    // The results are computed while this array is initialised, so these lookups have run before
    // the checks below and before a database is put into the empty folder.
    const struct {
        lm::CandidateQueryResult result;
        const char* error;
    } cases[] = {
        {lm::query_emoji_in_data_folder(nowhere, "xiao", kFullPinyin, 10, xiaohe), "Emoji database is unavailable."},
        {lm::query_emoji_prefix(data, "xiao", kFullPinyin, {}, 10, xiaohe), "Emoji database is unavailable."},
        {lm::query_kaomoji_in_data_folder(nowhere, "xiao", kFullPinyin, 10, xiaohe),
         "Kaomoji database is unavailable."},
        {lm::query_symbols_in_data_folder(nowhere, "jt", 10), "Symbol database is unavailable."},
        {lm::query_symbols_in_data_folder(app::DataPaths{}, "jt", 10), "Symbol database is unavailable."},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.result.candidates.empty()) << c.error;
        EXPECT_EQ(c.result.error.value_or("<none>"), c.error);
    }
    // A lookup must not create the database it fails to find.
    EXPECT_FALSE(std::filesystem::exists(empty / "others.db"));

    // The file appears: the next key stroke finds it.
    testsupport::build_others_database(empty / "others.db", {{"😊", "xiao", 1}});
    // Uses the same data paths that failed above, so a failed lookup must not be remembered.
    EXPECT_EQ(texts(lm::query_emoji_in_data_folder(nowhere, "xiao", kFullPinyin, 10, xiaohe)), (Texts{"😊"}));

    // A database without the tables fails its query.
    testsupport::execute_sql(dir / "bare.db", "CREATE TABLE unrelated(x)");
    // An existing file whose query fails has a different text from a file that is unavailable.
    EXPECT_EQ(lm::query_emoji_prefix(data, "xiao", kFullPinyin, dir / "bare.db", 10, xiaohe).error,
              "Emoji database could not be queried.");
    EXPECT_EQ(lm::query_kaomoji(data, "xiao", kFullPinyin, dir / "bare.db", 10, xiaohe).error,
              "Kaomoji database could not be queried.");
    EXPECT_EQ(lm::query_mixed_symbols(data, "jt", dir / "bare.db", 10).error, "Symbol database could not be queried.");
}

}  // namespace
