/*
 * Runs the abbreviation query against a small dictionary built afresh for each test. The cases
 * cover the order and cut of the results, the difference between full and double pinyin for the
 * same letters, and the split between an empty answer and a reported error. The helper texts()
 * reduces a result to its words and fails the test if an error came back.
 */
#include "engine/dictionaries/super_jianpin.h"

#include <gtest/gtest.h>

#include "engine/schemes/readonly_db_pool.h"
#include "catalogues/shuangpin_layout.h"
#include "tests/support/dictionary_fixture.h"
#include "tests/support/test_support.h"

namespace lm = tarnwick::local_modes;

namespace {

constexpr schemes::SchemeType kFullPinyin = schemes::SchemeType::Quanpin;
constexpr schemes::SchemeType kDoublePinyin = schemes::SchemeType::Shuangpin;

class SuperJianpin : public ::testing::Test {
protected:
    void SetUp() override {
        // Connections are pooled across queries, so the pool is emptied before the file is built
        // and again in TearDown, which runs before the temporary folder is destroyed with the
        // fixture's members.
        lm::close_read_only_pool();
        // The n'h words are listed out of weight order, so a sorted answer must come from the
        // query. zhong'guo, zi'ge and zhi'gong share the letters z and g but differ in zh against
        // z, which is what the double pinyin filter has to separate.
        testsupport::build_main_dictionary(
            data.main_dictionary(),
            {{"ni'hao", "你好", 900}, {"nan'hai", "南海", 500}, {"ni'hen", "你很", 700}, {"ni", "你", 10},
             {"zhong'guo", "中国", 800}, {"zi'ge", "资格", 900}, {"zhi'gong", "职工", 100},
             {"a'b'c'd'e'f'g'h'i", "九字", 1}});
    }
    void TearDown() override { lm::close_read_only_pool(); }

    std::vector<std::string> texts(const std::string& input, schemes::SchemeType scheme,
                                   int limit = 100) {
        const auto result = lm::query_super_jianpin_in_data_folder(data, input, scheme, limit, xiaohe);
        // The streamed text is evaluated only when the expectation fails, so the error is not
        // dereferenced while it is empty.
        EXPECT_FALSE(result.error) << *result.error;
        std::vector<std::string> out;
        for (const auto& item : result.candidates) out.push_back(item.text);
        return out;
    }

    testsupport::TempDir dir;
    // Members are initialised in the order of declaration, so this has to stay below dir, whose
    // path it takes.
    app::DataPaths data{dir.path()};
    const shuangpin::ShuangpinLayout& xiaohe = shuangpin::xiaohe_layout();
};

using Texts = std::vector<std::string>;

TEST_F(SuperJianpin, OneLetterPerSyllable) {
    EXPECT_EQ(texts("nh", kFullPinyin), (Texts{"你好", "你很", "南海"}));
    // Capitals give the same words, and the limit of 2 drops the lightest one, 南海 with 500.
    EXPECT_EQ(texts("NH", kFullPinyin, 2), (Texts{"你好", "你很"}));
    EXPECT_EQ(texts("n", kFullPinyin), (Texts{"你"}));
    EXPECT_EQ(texts("abcdefghi", kFullPinyin), (Texts{"九字"}));
    EXPECT_EQ(texts("zg", kFullPinyin), (Texts{"资格", "中国", "职工"}));

    const auto items = lm::query_super_jianpin_in_data_folder(data, "nh", kFullPinyin, 1, xiaohe).candidates;
    // An assertion, not an expectation: it ends the test before items[0] is read from an empty
    // list.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].key, "n'h");
    EXPECT_EQ(items[0].pinyin, "ni'hao");
    EXPECT_EQ(items[0].weight, 900);
    EXPECT_EQ(items[0].kind, schemes::CandidateKind::Word);
}

TEST_F(SuperJianpin, DoublePinyinKeepsOnlyWordsOfTheLayoutsInitials) {
    // xiaohe puts zh on v: vg is zh'g, so 资格 (z) is filtered out, and zg leaves only 资格.
    EXPECT_EQ(lm::super_jianpin_code("vg", kDoublePinyin, xiaohe), "zh'g");
    // Full pinyin ignores the layout, so v stays v.
    EXPECT_EQ(lm::super_jianpin_code("vg", kFullPinyin, xiaohe), "v'g");
    EXPECT_EQ(texts("vg", kDoublePinyin), (Texts{"中国", "职工"}));
    EXPECT_EQ(texts("zg", kDoublePinyin), (Texts{"资格"}));
    // 24 * 32 = 768 is above the floor of 512, while 10 * 32 = 320 is raised to it. Full pinyin
    // keeps the limit as given.
    EXPECT_EQ(lm::super_jianpin_row_limit(kDoublePinyin, 24), 768);
    EXPECT_EQ(lm::super_jianpin_row_limit(kDoublePinyin, 10), 512);
    EXPECT_EQ(lm::super_jianpin_row_limit(kFullPinyin, 10), 10);
    EXPECT_TRUE(lm::key_matches_initials("zhong'guo", {"zh", "g"}));
    EXPECT_FALSE(lm::key_matches_initials("zi'ge", {"zh", "g"}));
    // One syllable against two initials fails on the count, although zh itself would match.
    EXPECT_FALSE(lm::key_matches_initials("zhong", {"zh", "g"}));
}

TEST_F(SuperJianpin, EmptyAndFailedQueries) {
    // None of these inputs yields initials, so the query returns before it asks for a connection.
    for (const auto& input : {"", "n1", "n'h"}) {
        const auto result = lm::query_super_jianpin_in_data_folder(data, input, kFullPinyin, 10, xiaohe);
        EXPECT_TRUE(result.candidates.empty()) << input;
        EXPECT_FALSE(result.error) << input;
    }
    EXPECT_TRUE(lm::query_super_jianpin_in_data_folder(data, "nh", kFullPinyin, 0, xiaohe).candidates.empty());

    testsupport::TempDir empty;
    const auto missing = lm::query_super_jianpin_in_data_folder(app::DataPaths{empty.path()}, "nh", kFullPinyin, 10, xiaohe);
    EXPECT_EQ(missing.error, "Super-jianpin database is unavailable.");
    // No table for three syllables starting with q.
    EXPECT_EQ(lm::query_super_jianpin_in_data_folder(data, "qxy", kFullPinyin, 10, xiaohe).error,
              "Super-jianpin database could not be queried.");
}

}  // namespace
