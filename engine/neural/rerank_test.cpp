/*
 * Checks the tail cutting, the score mixing and the reordering, the last with a small fixture
 * model loaded from bytes. The expected order is not written down: the tests recompute the mixed
 * scores and check that they never rise along the returned order. The remaining cases cover the
 * inputs that give an empty order and the handling of ties.
 */
#include "engine/neural/rerank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>

#include "engine/neural/sentence_model.h"
#include "tests/support/safetensors_fixture.h"

namespace neural {
namespace {

// Throws instead of returning null, so the tests can use the pointer without checking it.
std::unique_ptr<SentenceModel> small_model() {
    testsupport::SentenceModelShape shape;
    shape.vocab = {"<pad>", "<unk>", "<s>", "你", "好", "啊", "吗", "呢", "他", "她", "们", "是"};
    shape.context = 16;
    auto model = SentenceModel::load_safetensors(testsupport::random_sentence_model(shape, 5).bytes());
    if (!model) throw std::runtime_error("fixture model did not load");
    return model;
}

TEST(NeuralRerank, Utf8TailCountsCharactersNotBytes) {
    // The last two rows hold stray continuation bytes: two leading ones are dropped when the text
    // runs short, and the one before 好 stays out because 好 alone meets the count.
    const struct {
        std::string text;
        std::uint64_t count;
        std::string expected;
    } cases[] = {
        {"abc", 2, "bc"},         {"你好吗", 2, "好吗"},  {"a你b", 2, "你b"}, {"ab", 5, "ab"},
        {"你好", 0, ""},           {"", 3, ""},            {"\x80\x80" "a", 5, "a"},
        {"\xA0好", 1, "好"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_tail(c.text, c.count), c.expected) << c.text << " " << c.count;
    std::string long_context;
    for (int i = 0; i < 70; ++i) long_context += "你";
    // Each 你 takes three bytes, so 64 of the 70 characters are 192 bytes.
    EXPECT_EQ(utf8_tail(long_context, 64).size(), 64u * 3);
}

TEST(NeuralRerank, CombinedScoreMixesBase10LatticeAndNaturalLogModelScores) {
    // -3 in base 10 is -6.9078 in natural log, and halfway from there to -5 lies -5.9539; weights
    // 0 and 1 give back one score unmixed.
    EXPECT_NEAR(combined_score(-3.0, -5.0, 0.5), -5.9539, 1e-4);
    EXPECT_NEAR(combined_score(-3.0, -5.0, 0.0), -6.9078, 1e-4);
    EXPECT_DOUBLE_EQ(combined_score(-3.0, -5.0, 1.0), -5.0);
}

TEST(NeuralRerank, OnlyTheLeadingCandidatesAreScoredAndMoved) {
    const auto model = small_model();
    const std::vector<std::string> pool = {"你好", "你们", "他们", "她们", "是你", "好啊", "你吗", "他呢", "她是", "你好吗"};
    std::vector<std::string> texts;
    std::vector<double> lattice;
    for (std::size_t i = 0; i < 20; ++i) {
        texts.push_back(pool[i % pool.size()] + pool[(i * 3) % pool.size()]);
        lattice.push_back(-1.0 - 0.01 * static_cast<double>(i));  // nearly tied: the model decides
    }
    // The default options apply: twelve leading candidates, weight 0.5.
    const RerankOrder order = rerank_scores(model.get(), "他说", texts, lattice, {});
    ASSERT_EQ(order.size(), 20u);
    for (std::size_t i = 12; i < 20; ++i) EXPECT_EQ(order[i], i);
    // Sorting the first twelve indices shows that none was lost, repeated or brought in from
    // behind.
    std::vector<std::size_t> leading(order.begin(), order.begin() + 12);
    std::sort(leading.begin(), leading.end());
    std::vector<std::size_t> first_twelve(12);
    std::iota(first_twelve.begin(), first_twelve.end(), 0);
    EXPECT_EQ(leading, first_twelve);

    // The context has two characters, below the limit of 64, so passing it uncut gives the model
    // the same input as rerank_scores did.
    const std::vector<double> neural =
        model->forward("他说", std::vector<std::string>(texts.begin(), texts.begin() + 12));
    for (std::size_t i = 0; i + 1 < 12; ++i)
        EXPECT_GE(combined_score(lattice[order[i]], neural[order[i]], 0.5),
                  combined_score(lattice[order[i + 1]], neural[order[i + 1]], 0.5));
    // The lattice scores already fall from first to last, so an unchanged order would not show
    // that the model had a say.
    EXPECT_NE(order, (RerankOrder{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}))
        << "the fixture should make the model move something";
}

TEST(NeuralRerank, NoOrderWhenNothingCanBeReranked) {
    const auto model = small_model();
    const std::vector<std::string> two = {"你好", "他们"};
    RerankOptions off;
    off.weight = 0.0;
    RerankOptions single;
    single.max_candidates = 1;
    // Each call below meets a different reason for an empty order: weight 0, one candidate to
    // score, one text, a missing lattice score, no model.
    EXPECT_TRUE(rerank_scores(model.get(), "", two, {-1.0, -2.0}, off).empty());
    EXPECT_TRUE(rerank_scores(model.get(), "", two, {-1.0, -2.0}, single).empty());
    EXPECT_TRUE(rerank_scores(model.get(), "", {"你好"}, {-1.0}, {}).empty());
    EXPECT_TRUE(rerank_scores(model.get(), "", two, {-1.0}, {}).empty()) << "one score for two texts";
    EXPECT_TRUE(rerank_scores(nullptr, "", two, {-1.0, -2.0}, {}).empty());
}

TEST(NeuralRerank, EqualCombinedScoresKeepTheirOrder) {
    const auto model = small_model();
    // The first two entries have the same text and lattice score and so tie, which leaves 0 before
    // 1; the lattice score of 5, about 11.5 in natural log, lifts the third above them.
    EXPECT_EQ(rerank_scores(model.get(), "你", {"好啊", "好啊", "你"}, {-2.0, -2.0, 5.0}, {}),
              (RerankOrder{2, 0, 1}));
}

}  // namespace
}  // namespace neural
