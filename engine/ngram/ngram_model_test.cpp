#include "engine/ngram/ngram_model.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace ngram {

namespace {

// A two-word bigram model in the text form the loader also accepts.
const char* const kTinyArpa =
    "\\data\\\n"
    "ngram 1=5\n"
    "ngram 2=2\n"
    "\n"
    "\\1-grams:\n"
    "-1.0\t<unk>\t0\n"
    "-0.5\t<s>\t-0.3\n"
    "-1.0\t</s>\t0\n"
    "-0.7\t你\t-0.2\n"
    "-0.9\t好\t-0.1\n"
    "\n"
    "\\2-grams:\n"
    "-0.2\t你 好\n"
    "-0.4\t<s> 你\n"
    "\n"
    "\\end\\\n";

constexpr float kPenalty = -7.7781513f;

TEST(NgramModel, EmptyPathIsNotLoadedAndAnswersWithThePenalty) {
    NgramModel model{std::filesystem::path()};
    EXPECT_FALSE(model.loaded());
    EXPECT_EQ(model.error(), "empty model path");
    EXPECT_EQ(model.word_index("你"), 0u);
    NgramState in;
    NgramState out;
    out.bytes[0] = 7;
    EXPECT_NEAR(model.score(in, 0, out), kPenalty, 1e-6);
    EXPECT_NEAR(model.score(in, 12345, out), kPenalty, 1e-6);
    EXPECT_EQ(out.bytes[0], 7) << "the output state stays untouched";
    EXPECT_EQ(model.null_context_state(), NgramState{});
}

TEST(NgramModel, UnreadableFilesFailWithTheLoadersText) {
    testsupport::TempDir dir;
    testsupport::write_file(dir / "garbage.lm", "not a model\n");
    // Orders above three are refused by the library.
    testsupport::write_file(dir / "four.arpa",
                            "\\data\\\nngram 1=4\nngram 2=1\nngram 3=1\nngram 4=1\n\n"
                            "\\1-grams:\n-1.0\t<unk>\t0\n-0.5\t<s>\t-0.3\n-1.0\t</s>\t0\n-0.7\ta\t-0.2\n\n"
                            "\\2-grams:\n-0.2\ta a\t0\n\n\\3-grams:\n-0.2\ta a a\t0\n\n"
                            "\\4-grams:\n-0.2\ta a a a\n\n\\end\\\n");
    for (const auto& path : {dir / "missing.lm", dir / "garbage.lm", dir / "four.arpa"}) {
        NgramModel model(path);
        EXPECT_FALSE(model.loaded()) << path;
        EXPECT_FALSE(model.error().empty()) << path;
    }
}

TEST(NgramModel, TinyModelScoresBigramsAndPenalisesUnknownWords) {
    testsupport::TempDir dir;
    testsupport::write_file(dir / "tiny.arpa", kTinyArpa);
    NgramModel model(dir / "tiny.arpa");
    ASSERT_TRUE(model.loaded()) << model.error();
    EXPECT_TRUE(model.error().empty());

    const std::uint32_t ni = model.word_index("你");
    const std::uint32_t hao = model.word_index("好");
    const std::uint32_t unknown = model.word_index("没有");
    EXPECT_NE(ni, unknown);
    EXPECT_NE(hao, unknown);

    NgramState after_ni;
    EXPECT_NEAR(model.score(model.null_context_state(), ni, after_ni), -0.7, 1e-3);
    NgramState after_hao;
    EXPECT_NEAR(model.score(after_ni, hao, after_hao), -0.2, 1e-3);
    // The unknown word costs the model's own <unk> probability and the fixed penalty.
    NgramState scratch;
    EXPECT_NEAR(model.score(model.null_context_state(), unknown, scratch), -1.0 + kPenalty, 1e-3);
}

TEST(NgramModel, ScoringInPlaceEqualsScoringIntoAnotherState) {
    testsupport::TempDir dir;
    testsupport::write_file(dir / "tiny.arpa", kTinyArpa);
    NgramModel model(dir / "tiny.arpa");
    ASSERT_TRUE(model.loaded()) << model.error();
    NgramState a;
    model.score(model.null_context_state(), model.word_index("你"), a);
    NgramState b = a;
    NgramState separate;
    const float apart = model.score(a, model.word_index("好"), separate);
    const float in_place = model.score(b, model.word_index("好"), b);
    EXPECT_FLOAT_EQ(apart, in_place);
    EXPECT_EQ(separate, b);
}

TEST(NgramModel, SharedModelsAreLoadedOncePerPathAndNeverRetried) {
    testsupport::TempDir dir;
    const auto missing = dir / "later.arpa";
    NgramModel* first = NgramModel::get_shared(missing);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->loaded());
    testsupport::write_file(missing, kTinyArpa);
    EXPECT_EQ(NgramModel::get_shared(missing), first);
    EXPECT_FALSE(first->loaded()) << "a failed load is not retried";

    const auto tiny = dir / "tiny.arpa";
    testsupport::write_file(tiny, kTinyArpa);
    NgramModel* from_a = nullptr;
    NgramModel* from_b = nullptr;
    std::thread a([&] { from_a = NgramModel::get_shared(tiny); });
    std::thread b([&] { from_b = NgramModel::get_shared(tiny); });
    a.join();
    b.join();
    EXPECT_EQ(from_a, from_b);
    EXPECT_TRUE(from_a->loaded());
}

#ifdef CORVANE_REAL_LM
TEST(NgramModel, RealChineseModelPrefersCommonWords) {
    NgramModel model{std::filesystem::path(CORVANE_REAL_LM)};
    ASSERT_TRUE(model.loaded()) << model.error();
    NgramState state;
    const float common = model.score(model.null_context_state(), model.word_index("你好"), state);
    const float unknown = model.score(model.null_context_state(), model.word_index("qqzzxx"), state);
    EXPECT_LT(common, 0.0f);
    EXPECT_GT(common, -10.0f);
    EXPECT_LT(unknown, common + kPenalty + 1.0f);
}

// A user who copies a new sc.lm over the one in use truncates it first; the library maps the
// model file it is given, and reading a page of it past the new end would end the process.
TEST(NgramModelDeathTest, AModelFileCutShortUnderALoadedModelLeavesItScoring) {
    testsupport::TempDir dir;
    const std::filesystem::path path = dir / "sc.lm";
    std::filesystem::copy_file(CORVANE_REAL_LM, path);
    const NgramModel model(path);
    ASSERT_TRUE(model.loaded()) << model.error();
    EXPECT_EQ(testsupport::mappings_of(path), 0u) << "the file itself is not mapped";
    const auto scores = [&] {
        std::vector<float> out;
        NgramState state = model.null_context_state();
        for (const char* word : {"我们", "今天", "天气", "真", "好", "中华人民共和国", "的", "是"})
            out.push_back(model.score(state, model.word_index(word), state));
        return out;
    };
    const std::vector<float> loaded = scores();
    // In a child, so that the death of the process shows as this test's failure alone.
    EXPECT_EXIT(
        {
            const bool cut = ::truncate(path.c_str(), 100) == 0;
            std::_Exit(cut && scores() == loaded ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
#else
TEST(NgramModel, RealChineseModelPrefersCommonWords) {
    GTEST_SKIP() << "zh_CN.lm (libime-data-language-model) is not installed";
}
#endif

}  // namespace

}  // namespace ngram
