// Double-pinyin generation under the xiaohe layout: ni is typed ni, hao hc, ma ma.

#include <gtest/gtest.h>

#include <memory>

#include "catalogues/shuangpin_layout.h"
#include "engine/dictionaries/shuangpin_dictionary.h"
#include "engine/schemes/query_request.h"
#include "platform/ascii.h"
#include "tests/support/dictionary_fixture.h"
#include "tests/support/shown_candidates.h"
#include "tests/support/test_support.h"

namespace shuangpin {
namespace {

using schemes::WordItem;
namespace CandidateKind = schemes::CandidateKind;
using V = std::vector<std::string>;

using testsupport::texts;

std::vector<testsupport::PinyinRow> generation_rows() {
    return {
        {"ni", "你", 1000},        {"ni", "泥", 300},         {"hao", "好", 2000},     {"ma", "吗", 800},
        {"ni'hao", "你好", 500},   {"ni'hao'ma", "你好吗", 90}, {"hao'ma", "好吗", 70},  {"cai", "才", 1000},
    };
}

// 你 takes the help letters hc, 泥 sh, 好 dz, 吗 kq.
helpcode::HelpcodeTable generation_table() {
    return std::make_shared<const helpcode::HelpcodeMap>(
        helpcode::HelpcodeMap{{"你", "hc"}, {"泥", "sh"}, {"好", "dz"}, {"吗", "kq"}, {"才", "fm"}});
}

class ShuangpinGenerationTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::build_main_dictionary(dir / "orvel.db", generation_rows()); }
    std::unique_ptr<ShuangpinDictionary> open() {
        auto dictionary = std::make_unique<ShuangpinDictionary>(
            xiaohe_layout(), user_dictionary::RuntimeDirectories::defaults(app::DataPaths{dir.path()}));
        dictionary->set_helpcode_table(generation_table());
        return dictionary;
    }
    testsupport::TempDir dir;
};

TEST_F(ShuangpinGenerationTest, SeriesListsTheWholeInputThenItsLeadingParts) {
    auto dictionary = open();
    EXPECT_EQ(texts(dictionary->generate_series("nihcma", "ni'hc'ma", "nihcma")), (V{"你好吗", "你好", "你", "泥"}));
    EXPECT_TRUE(dictionary->generate_series("", "", "").empty());
    const std::vector<WordItem> letter = dictionary->generate_series("n", "n", "n");
    EXPECT_EQ(texts(letter), (V{"你", "泥"}));
    for (const WordItem& item : letter) EXPECT_EQ(item.key, "n");
}

TEST_F(ShuangpinGenerationTest, EndHelpCodeRanksOrFilters) {
    auto dictionary = open();
    // 你好 starts with 你 (h) and ends with 好 (d). A single letter ranks the matches first,
    // then lists the series read with the letter as a next key, then the rest.
    struct Case {
        const char* code;
        V expected;
    };
    const Case cases[] = {
        {"h", {"你好", "你", "泥", "你好", "你", "泥"}},  // first characters first; 泥 (sh) last
        {"D", {"你好", "你好", "你", "泥", "你", "泥"}},  // upper case: last character first
        {"hd", {"你好"}},                              // two letters keep only the matches
        {"xy", {}},
        {"abc", {}},
    };
    for (const Case& c : cases) {
        const std::string typed = std::string("nihc") + platform::to_lower_ascii(c.code[0]) + (c.code + 1);
        EXPECT_EQ(texts(dictionary->series_with_end_helpcode("nihc", "ni'hc", typed, c.code)), c.expected) << c.code;
    }
}

// The series read with the help letter as a next key is the typed input's, apostrophe and all:
// filed under it, and the words before the apostrophe listed once.
TEST_F(ShuangpinGenerationTest, TheNextKeySeriesKeepsTheTypedApostrophe) {
    testsupport::build_main_dictionary(dir / "orvel.db", {{"ni'hao'm", "你好呣", 50}});
    auto dictionary = open();
    const std::vector<WordItem> answer = dictionary->series_with_end_helpcode("nihc", "ni'hc", "ni'hcm", "m");
    EXPECT_EQ(texts(answer), (V{"你好呣", "你好", "你", "泥", "你好", "你", "泥"}));
    std::vector<std::string> keys;
    for (const WordItem& item : answer) keys.push_back(item.key);
    EXPECT_EQ(keys, (V{"ni'hcm", "nihc", "ni", "ni", "nihc", "ni", "ni"}));
    EXPECT_TRUE(dictionary->series_cache.get("ni'hcm").has_value());
}

TEST_F(ShuangpinGenerationTest, FiltersKeepCachesApart) {
    auto dictionary = open();
    dictionary->set_filters({{0, 'a', 0}, {2, 'b', 'c'}});
    EXPECT_EQ(dictionary->filter_key, "`0a`2bc");
    dictionary->set_filters({{1, 'k', 0}});
    std::vector<WordItem> list = dictionary->generate_series("nihcma", "ni'hc'ma", "nihcma");
    dictionary->drop_filter_misses(list);
    EXPECT_EQ(texts(list), (V{"你", "泥"}));  // single characters have nothing at index 1
    dictionary->set_filters({});
    EXPECT_EQ(texts(dictionary->generate_series("nihcma", "ni'hc'ma", "nihcma")).size(), 4u);
}

TEST_F(ShuangpinGenerationTest, ResolvedSentenceSeedsTheNextQuery) {
    auto dictionary = open();
    schemes::SentenceOptions options;
    options.sentence_wordlattice = true;
    dictionary->set_sentence_options(options);

    // nihcd reads as ni + hc with the help letter d on hao, or as ni with h + cd (cai).
    schemes::QueryRequest request;
    request.scheme_type = schemes::SchemeType::Shuangpin;
    request.input = request.raw_input = "nihcd";
    request.direct_helpcode = true;
    ASSERT_TRUE(dictionary->resolve_direct_helpcode(request));
    EXPECT_EQ(request.input, "nihc");
    ASSERT_TRUE(dictionary->last_resolution());
    EXPECT_EQ(dictionary->last_resolution()->key, "nihc`1d");
    EXPECT_EQ(dictionary->last_resolution()->path.text, "你好");
    EXPECT_TRUE(dictionary->memoize_lexemes);

    // The query of the rewritten request takes the sentence instead of searching again.
    dictionary->set_filters(request.position_filters);
    auto lookups = [&] { return dictionary->lookup_counts().database + dictionary->lookup_counts().memoised; };
    const auto before = lookups();
    EXPECT_EQ(texts(dictionary->generate_series("nihc", "ni'hc", "nihc")), (V{"你好", "你", "泥"}));
    EXPECT_EQ(lookups(), before);

    // A plain input resolves to nothing and leaves no sentence behind; the resolver stays.
    schemes::QueryRequest plain;
    plain.input = plain.raw_input = "nihc";
    EXPECT_FALSE(dictionary->resolve_direct_helpcode(plain));
    EXPECT_FALSE(dictionary->last_resolution());
    EXPECT_TRUE(dictionary->has_resolver());
    EXPECT_GT(dictionary->resolver().result_cache_size(), 0u);
    dictionary->set_filters({});
    dictionary->generate_series("nihcma", "ni'hc'ma", "nihcma");
    EXPECT_GT(lookups(), before);

    // A new help-code table empties every cache, the resolver's included.
    dictionary->set_helpcode_table(generation_table());
    EXPECT_EQ(dictionary->resolver().result_cache_size(), 0u);
    EXPECT_EQ(dictionary->series_cache.size(), 0u);
    EXPECT_EQ(dictionary->lexeme_memo_size(), 0u);
}

TEST_F(ShuangpinGenerationTest, AddingADoublePinyinCodeFilesItsFullPinyin) {
    auto dictionary = open();
    const auto db = dir / "orvel.db";
    const std::string count = "SELECT count(*) FROM tbl_2_n WHERE key='ni''hao' AND value='你们'";
    EXPECT_EQ(dictionary->add_word("nihc", "你们"), 0);
    EXPECT_EQ(testsupport::query_value(db, count), "1");
    EXPECT_EQ(testsupport::query_value(db, "SELECT jp || ' ' || weight FROM tbl_2_n WHERE value='你们'"), "nh 10000");
    EXPECT_EQ(dictionary->add_word("nihc", "你们"), 0);  // already there: nothing written
    EXPECT_EQ(testsupport::query_value(db, count), "1");
    EXPECT_EQ(dictionary->add_word("nihc", "你们好"), -1);  // two syllables, three characters
    EXPECT_EQ(dictionary->add_word("", "你"), -1);
}

TEST_F(ShuangpinGenerationTest, DeleteAndPromoteTakeEitherCode) {
    auto dictionary = open();
    const auto db = dir / "orvel.db";
    struct Case {
        const char* code;
        const char* text;
        const char* key;
    };
    // A full-pinyin code stays as it is; a double-pinyin one is converted.
    for (const Case& c : {Case{"ni'hao", "你好", "ni'hao"}, Case{"hcma", "好吗", "hao'ma"}}) {
        EXPECT_EQ(dictionary->delete_word(c.code, c.text), 0) << c.code;
        EXPECT_EQ(testsupport::query_value(db, std::string("SELECT count(*) FROM tbl_2_") + c.key[0] +
                                                   " WHERE value='" + c.text + "'"),
                  "0");
    }
    EXPECT_EQ(dictionary->delete_word("nihc", "你好"), -1);  // gone already

    // A text shorter than the code promotes under its first syllables only.
    EXPECT_EQ(dictionary->promote_word("nihc", "泥"), 0);
    EXPECT_EQ(testsupport::query_value(db, "SELECT weight FROM tbl_1_n WHERE value='泥'"), "1001");
    EXPECT_EQ(dictionary->promote_word("nihc", "不在"), -1);
}

TEST_F(ShuangpinGenerationTest, PlacingCandidatesGoesIntoTheCachedLists) {
    auto dictionary = open();
    dictionary->generate_series("nihc", "ni'hc", "nihc");
    EXPECT_EQ(dictionary->adjust_word("nihc", "X", CandidateKind::Ai), 0);
    EXPECT_EQ(texts(*dictionary->series_cache.get("nihc")), (V{"你好", "你", "X", "泥"}));
    EXPECT_EQ(dictionary->adjust_word("", "X", CandidateKind::Ai), -1);

    EXPECT_EQ(dictionary->adjust_word_with_helpcode("nihcd", "X", CandidateKind::Ai, "D"), -1);  // nothing cached
    dictionary->series_with_end_helpcode("nihc", "ni'hc", "nihcd", "D");
    EXPECT_EQ(dictionary->adjust_word_with_helpcode("nihcd", "X", CandidateKind::Ai, "D"), 0);
    EXPECT_EQ(dictionary->upper_helpcode_cache.get("nihcd")->at(2).text, "X");
    EXPECT_EQ(dictionary->adjust_word_with_helpcode("nihcd", "X", CandidateKind::Ai, "hd"), -1);
}

}  // namespace
}  // namespace shuangpin
