/*
 * Checks batched, cached scoring against a plain single pass over the same ids, on small models
 * with random weights. The helpers build a text, a model and a reference score; the tests then
 * compare scores, cover empty, oversized and unknown input, and count prefix passes to see when
 * the kept context is reused. Since the weights carry no meaning, expectations are relations
 * between scores, exact zeros or counts, not fixed score values.
 */
#include <gtest/gtest.h>

#include <memory>

#include "engine/neural/sentence_model.h"
#include "tests/support/safetensors_fixture.h"

namespace neural {
namespace {

// Thirty characters the model knows; others score as the unknown token.
const std::vector<std::string> kCharacters = {"的", "一", "是", "不", "了", "人", "我", "在", "有", "他",
                                              "这", "中", "大", "来", "上", "国", "个", "到", "说", "们",
                                              "为", "子", "和", "你", "地", "出", "道", "也", "时", "年"};

// Wraps around the table, so count may exceed 30. Each character takes three bytes in UTF-8, which
// matters to a test that cuts the text by bytes.
std::string characters(std::size_t from, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += kCharacters[(from + i) % kCharacters.size()];
    return text;
}

// The three special tokens come first, so kCharacters[i] gets id 3 + i. A failed load throws,
// which spares the tests a null check.
std::unique_ptr<SentenceModel> model_with_context(std::uint64_t context, std::uint32_t seed = 3) {
    testsupport::SentenceModelShape shape;
    shape.vocab = {"<pad>", "<unk>", "<s>"};
    shape.vocab.insert(shape.vocab.end(), kCharacters.begin(), kCharacters.end());
    shape.context = context;
    shape.layers = 2;
    shape.width = 8;
    auto model = SentenceModel::load_safetensors(testsupport::random_sentence_model(shape, seed).bytes());
    if (!model) throw std::runtime_error("fixture model did not load");
    return model;
}

// One candidate scored in one pass over the whole sequence, without batching or a kept prefix:
// `kept` context ids (after the start token), then the candidate's ids.
double reference_score(const SentenceModel& model, const std::string& context, const std::string& candidate,
                       std::size_t kept_context, std::size_t kept_candidate) {
    std::vector<std::uint32_t> prefix{SentenceModel::kContextStartToken};
    for (const std::uint32_t id : model.encode(context)) prefix.push_back(id);
    std::vector<std::uint32_t> ids = model.encode(candidate);
    // kept_candidate must be at least 1 and at most the number of ids, because the sequence below
    // leaves out the last id: it is predicted but not fed.
    ids.erase(ids.begin(), ids.end() - static_cast<std::ptrdiff_t>(kept_candidate));
    // One more than kept_context, since the last context id is fed too and predicts the
    // candidate's first id.
    std::vector<std::uint32_t> sequence(prefix.end() - static_cast<std::ptrdiff_t>(kept_context + 1), prefix.end());
    sequence.insert(sequence.end(), ids.begin(), ids.end() - 1);
    const std::vector<float> hidden = model.run_transformer(sequence, 1, sequence.size(), nullptr, nullptr);
    std::vector<std::uint32_t> targets(sequence.size(), SentenceModel::kNoTarget);
    // Row kept_context holds the last context id, so targets start there; with 10 kept ids and a
    // candidate of 3, rows 10 to 12 are scored.
    for (std::size_t t = 0; t < ids.size(); ++t) targets[kept_context + t] = ids[t];
    double total = 0;
    for (const float p : model.target_log_probs(hidden, sequence.size(), targets)) total += p;
    return total;
}

TEST(SentenceScoring, EncodesCharactersAndUnknownsAsTheirIds) {
    const auto model = model_with_context(16);
    EXPECT_EQ(model->encode("的一x"), (std::vector<std::uint32_t>{3, 4, SentenceModel::kUnknownToken}));
    // A lead byte without its continuation decodes to one replacement character, which is not in
    // the vocabulary.
    EXPECT_EQ(model->encode("\xC3"), (std::vector<std::uint32_t>{SentenceModel::kUnknownToken})) << "U+FFFD";
    EXPECT_TRUE(model->encode("").empty());
}

TEST(SentenceScoring, ScoresMatchOnePassOverTheKeptContext) {
    // kept_context counts the start token. In the second case 16 - 5 - 1 leaves 10 ids; in the
    // third the candidate is cut to 15 and leaves none; in the last the start token and four
    // characters make 5.
    const struct {
        const char* name;
        std::uint64_t context_length;
        std::size_t context_chars;
        std::vector<std::size_t> candidate_chars;
        std::size_t kept_context;  // ids of the context kept before the last one
    } cases[] = {
        {"empty context", 16, 0, {2, 4}, 0},
        {"context cut to fit the longest candidate", 16, 20, {3, 5}, 10},
        {"long candidate keeps its last C-1 ids", 16, 4, {30}, 0},
        {"short context kept whole", 32, 5, {1, 3, 2}, 5},
    };
    for (const auto& c : cases) {
        const auto model = model_with_context(c.context_length);
        const std::string context = characters(7, c.context_chars);
        std::vector<std::string> candidates;
        for (std::size_t i = 0; i < c.candidate_chars.size(); ++i) candidates.push_back(characters(3 * i, c.candidate_chars[i]));
        const std::vector<double> scores = model->forward(context, candidates);
        ASSERT_EQ(scores.size(), candidates.size()) << c.name;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const std::size_t kept = std::min<std::size_t>(c.candidate_chars[i], c.context_length - 1);
            EXPECT_NEAR(scores[i], reference_score(*model, context, candidates[i], c.kept_context, kept), 1e-4)
                << c.name << ": candidate " << i;
            // Agreement alone would also hold if both sides returned zero, so the sign is checked
            // as well.
            EXPECT_LT(scores[i], 0.0) << c.name;
        }
    }
}

TEST(SentenceScoring, EmptyCandidatesAndTinyModelsScoreZero) {
    const auto model = model_with_context(16);
    EXPECT_TRUE(model->forward("你", {}).empty());
    // The empty candidate shares a batch with a real one, so its row is all padding and its sum
    // stays zero.
    const std::vector<double> scores = model->forward("你", {"", "的一"});
    EXPECT_EQ(scores[0], 0.0);
    EXPECT_LT(scores[1], 0.0);
    // With no ids in the whole batch, forward returns before it touches the transformer.
    EXPECT_EQ(model->forward("你", {"", ""}), (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(model_with_context(1)->forward("你", {"的一"}), (std::vector<double>{0.0}));
}

TEST(SentenceScoring, UnknownCharactersScoreAsTheUnknownToken) {
    const auto model = model_with_context(16);
    // Each candidate is three code points, the last one spread over eight bytes, so all three
    // become the same row of unknown ids.
    const std::vector<double> scores = model->forward("你", {"xyz", "abc", "\xF0\x9F\x98\x80\xE2\x82\xAC!"});
    EXPECT_DOUBLE_EQ(scores[0], scores[1]);
    EXPECT_DOUBLE_EQ(scores[0], scores[2]);
}

TEST(SentenceScoring, TheKeptPrefixIsRecomputedOnlyWhenItChanges) {
    const auto model = model_with_context(16);
    // With context length 16 and two-character candidates, 13 ids are kept: characters 6 to 18 of
    // these 20, with the last one fed separately. A longer candidate would shrink that window and
    // so change the prefix.
    const std::string context = characters(0, 20);
    const std::vector<double> first = model->forward(context, {"的一", "是不"});
    EXPECT_EQ(model->prefix_passes, 1u);
    model->forward(context, {"人我", "在有"});
    EXPECT_EQ(model->prefix_passes, 1u) << "same context, other candidates";
    // Only the beginning differs, and it lies before the kept part.
    model->forward("的" + context.substr(3), {"人我", "在有"});
    EXPECT_EQ(model->prefix_passes, 1u);
    model->forward(characters(5, 20), {"人我"});
    EXPECT_EQ(model->prefix_passes, 2u);
    // One prefix is kept at a time, so going back to the first context costs a third pass.
    EXPECT_EQ(model->forward(context, {"的一", "是不"}), first) << "a recomputed prefix scores alike";
    EXPECT_EQ(model->prefix_passes, 3u);
}

}  // namespace
}  // namespace neural
