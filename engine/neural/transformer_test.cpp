/*
 * Checks the forward pass on two levels: the free functions against small worked numbers, and
 * whole models with seeded random weights against a second route to the same result. The pairs
 * that must agree are int8 and widened weights, a batch and a single row, and one pass and a
 * continued prefix. run_transformer returns `width` values per token, row after row of the batch,
 * and its output is what target_log_probs takes, so offsets such as 3 * n step over tokens.
 */
#include "engine/neural/transformer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/neural/sentence_model.h"
#include "tests/support/safetensors_fixture.h"

namespace neural {
namespace {

// The same shape and seed have to give the same weights, since the quantized test builds its model
// twice. It throws because the fatal gtest assertions work only in functions returning void.
std::unique_ptr<SentenceModel> random_model(const testsupport::SentenceModelShape& shape, std::uint32_t seed = 7) {
    auto model = SentenceModel::load_safetensors(testsupport::random_sentence_model(shape, seed).bytes());
    if (!model) throw std::runtime_error("fixture model did not load");
    return model;
}

Tensor floats(std::vector<float> values) {
    Tensor t;
    t.values = std::move(values);
    return t;
}

// The same weights as float values.
void widen(Tensor& tensor, std::size_t columns) {
    if (!tensor.quantized) return;
    tensor.values.resize(tensor.int8_values.size());
    // i / columns is the row that value i belongs to, so `columns` must be the tensor's true input
    // count: with 4 columns, value 5 lies in row 1 and takes row_scales[1].
    for (std::size_t i = 0; i < tensor.int8_values.size(); ++i)
        tensor.values[i] = static_cast<float>(tensor.int8_values[i]) * tensor.row_scales[i / columns];
    // The flag falls last, once the float values are in place; a second call then returns at once.
    tensor.quantized = false;
    tensor.int8_values.clear();
    tensor.row_scales.clear();
}

// The expected values are v times the normal distribution function at v, rounded to four decimals:
// 3 x 0.99865 = 2.9960. The tolerance leaves room for that rounding.
TEST(SentenceModelForwardPass, GeluFollowsTheErfApproximation) {
    const struct {
        float v;
        float expected;
    } cases[] = {{0.0f, 0.0f}, {1.0f, 0.8413f}, {-3.0f, -0.0040f}, {3.0f, 2.9960f}};
    for (const auto& c : cases) EXPECT_NEAR(gelu(c.v), c.expected, 1e-4f) << c.v;
}

TEST(SentenceModelForwardPass, LinearScalesQuantizedRowsAndAddsAnOptionalBias) {
    Tensor quantized;
    quantized.quantized = true;
    quantized.int8_values = {127, -128};  // two outputs of one input
    quantized.row_scales = {0.5f, 0.5f};
    const std::vector<float> x{2.0f};
    // 2 x 127 x 0.5 = 127 and 2 x -128 x 0.5 = -128. These floats are exact, so plain equality
    // holds, and the int8 extremes show that the sign survives.
    EXPECT_EQ(linear(x, 1, 1, quantized, 2, {}), (std::vector<float>{127.0f, -128.0f}));
    EXPECT_EQ(linear(x, 1, 1, quantized, 2, {1.0f, -1.0f}), (std::vector<float>{128.0f, -129.0f}));

    const Tensor plain = floats({1, 2, 3, 4, 5, 6});  // two outputs of three inputs
    const std::vector<float> rows{1, 0, 0, 0, 1, 1};  // two input rows
    // The first row picks column 0 of both outputs, 1 and 4; the second adds columns 1 and 2, 2 +
    // 3 = 5 and 5 + 6 = 11.
    EXPECT_EQ(linear(rows, 2, 3, plain, 2, {}), (std::vector<float>{1, 4, 5, 11}));
}

TEST(SentenceModelForwardPass, LayerNormNormalisesEachRow) {
    const std::vector<float> x{1, 2, 3, 4, 10, 10, 10, 10};
    const std::vector<float> y = layer_norm(x, 4, {1, 1, 1, 1}, {});
    float mean = 0, squares = 0;
    for (int j = 0; j < 4; ++j) mean += y[static_cast<std::size_t>(j)];
    for (int j = 0; j < 4; ++j) squares += y[static_cast<std::size_t>(j)] * y[static_cast<std::size_t>(j)];
    EXPECT_NEAR(mean, 0.0f, 1e-5f);
    EXPECT_NEAR(squares / 4, 1.0f, 1e-3f);
    // A constant row has variance 0, so the division must not turn it into NaN.
    for (int j = 4; j < 8; ++j) EXPECT_EQ(y[static_cast<std::size_t>(j)], 0.0f) << "a constant row";
    // Index 4 opens the constant row: 0 x 2 + 1 = 1, so weight and bias apply after the
    // normalising.
    EXPECT_EQ(layer_norm(x, 4, {2, 2, 2, 2}, {1, 1, 1, 1})[4], 1.0f);
}

TEST(SentenceModelForwardPass, EmbeddingClampsTokensAndPositions) {
    testsupport::SentenceModelShape shape;  // V = 6, n = 4, C = 8
    const auto model = random_model(shape);
    const std::size_t n = model->width;
    auto token = [&](std::size_t id, std::size_t j) { return model->token_embedding.values[id * n + j]; };
    auto place = [&](std::size_t row, std::size_t j) { return model->position_embedding[row * n + j]; };

    // Positions count on from `past` and stop at the last row, 7: past 6 gives 6, 7, 7, 7. Ids
    // from 6 upwards read the last token row, 5.
    const struct {
        std::uint64_t past;
        std::vector<std::uint32_t> ids;
        std::vector<std::size_t> token_rows;
        std::vector<std::size_t> position_rows;
    } cases[] = {
        {6, {3, 4, 5, 3}, {3, 4, 5, 3}, {6, 7, 7, 7}},
        {0, {0, 6, 99, 0xFFFFFFFF}, {0, 5, 5, 5}, {0, 1, 2, 3}},
        {20, {1}, {1}, {7}},
    };
    for (const auto& c : cases) {
        const std::vector<float> x = model->embed(c.ids, 1, c.ids.size(), c.past);
        for (std::size_t t = 0; t < c.ids.size(); ++t)
            for (std::size_t j = 0; j < n; ++j)
                EXPECT_FLOAT_EQ(x[t * n + j], token(c.token_rows[t], j) + place(c.position_rows[t], j))
                    << "past " << c.past << " token " << t;
    }
}

TEST(SentenceModelForwardPass, QuantizedWeightsActAsTheirScaledValues) {
    testsupport::SentenceModelShape shape;
    shape.matrix_dtype = "I8";
    shape.layers = 2;
    const auto quantized = random_model(shape, 11);
    auto widened = random_model(shape, 11);
    const std::size_t n = widened->width;
    widen(widened->token_embedding, n);
    for (TransformerBlock& b : widened->blocks) {
        widen(b.qkv_weight, n);
        widen(b.proj_weight, n);
        widen(b.fc_weight, n);
        // This matrix takes the feed-forward layer's 4 * n values as input, so its rows are four
        // times as long as those above.
        widen(b.out_weight, 4 * n);
    }
    const std::vector<std::uint32_t> ids{2, 3, 4, 5, 3, 1};
    const std::vector<float> a = quantized->run_transformer(ids, 2, 3, nullptr, nullptr);
    const std::vector<float> b = widened->run_transformer(ids, 2, 3, nullptr, nullptr);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-4f) << i;
    // The target-less row checks that both models skip it alike.
    const std::vector<std::uint32_t> targets{3, SentenceModel::kNoTarget, 5, 4, 0, 2};
    const std::vector<float> pa = quantized->target_log_probs(a, 6, targets);
    const std::vector<float> pb = widened->target_log_probs(b, 6, targets);
    for (std::size_t i = 0; i < pa.size(); ++i) EXPECT_NEAR(pa[i], pb[i], 1e-4f) << i;
}

TEST(SentenceModelForwardPass, AttentionIsCausalAndRowsAreIndependent) {
    testsupport::SentenceModelShape shape;
    shape.layers = 2;
    const auto model = random_model(shape);
    const std::size_t n = model->width;
    // Row 1 repeats row 0's first two tokens and then differs.
    const std::vector<float> h = model->run_transformer({3, 4, 5, 3, 4, 0}, 2, 3, nullptr, nullptr);
    // Row 1 starts at 3 * n. Its third token differs from row 0's, so equal values at the first
    // two positions show that no later token reaches back.
    for (std::size_t j = 0; j < 2 * n; ++j) EXPECT_FLOAT_EQ(h[j], h[3 * n + j]) << j;
    // Without this check, a model that ignored its input would pass the comparison above.
    bool last_differs = false;
    for (std::size_t j = 0; j < n; ++j) last_differs = last_differs || h[2 * n + j] != h[5 * n + j];
    EXPECT_TRUE(last_differs);

    // A single position attends to itself alone: its hidden row is that of a batch of one.
    const std::vector<float> one = model->run_transformer({3}, 1, 1, nullptr, nullptr);
    for (std::size_t j = 0; j < n; ++j) EXPECT_FLOAT_EQ(one[j], h[j]);
}

TEST(SentenceModelForwardPass, AKeptPrefixContinuesLikeOnePass) {
    testsupport::SentenceModelShape shape;
    shape.layers = 2;
    const auto model = random_model(shape);
    const std::size_t n = model->width;
    const std::vector<float> whole = model->run_transformer({2, 3, 4, 5, 1}, 1, 5, nullptr, nullptr);

    KvCache prefix;
    // Only the capture matters here; the hidden rows are dropped.
    model->run_transformer({2, 3}, 1, 2, nullptr, &prefix);
    EXPECT_EQ(prefix.length, 2u);
    // One key buffer per layer, each holding `width` values for both prefix tokens.
    ASSERT_EQ(prefix.keys.size(), 2u);
    EXPECT_EQ(prefix.keys[0].size(), 2 * n);
    // Two rows continue the same prefix.
    const std::vector<float> rest = model->run_transformer({4, 5, 1, 4, 5, 1}, 2, 3, &prefix, nullptr);
    // Both rows must equal tokens 2 to 4 of the single pass, which also requires their positions
    // to start at 2, not 0.
    for (std::size_t row = 0; row < 2; ++row)
        for (std::size_t j = 0; j < 3 * n; ++j) EXPECT_NEAR(rest[row * 3 * n + j], whole[2 * n + j], 1e-5f) << j;

    KvCache capture;
    // Continuing a prefix and capturing a new one in the same call is refused.
    EXPECT_THROW(model->run_transformer({4}, 1, 1, &prefix, &capture), std::invalid_argument);
}

TEST(SentenceModelForwardPass, TargetLogProbsAreANormalisedDistribution) {
    const auto model = random_model({});
    const std::vector<float> hidden = model->run_transformer({2, 3}, 1, 2, nullptr, nullptr);
    for (std::size_t row = 0; row < 2; ++row) {
        double total = 0;
        for (std::uint32_t v = 0; v < model->vocab_size; ++v) {
            // One row has a target at a time, so the other must report 0 while the probabilities
            // of the whole vocabulary add up to 1 for this one.
            std::vector<std::uint32_t> targets(2, SentenceModel::kNoTarget);
            targets[row] = v;
            const std::vector<float> p = model->target_log_probs(hidden, 2, targets);
            EXPECT_EQ(p[1 - row], 0.0f) << "a row without a target";
            EXPECT_LT(p[row], 0.0f);
            total += std::exp(static_cast<double>(p[row]));
        }
        EXPECT_NEAR(total, 1.0, 1e-5);
    }
    EXPECT_EQ(model->target_log_probs(hidden, 2, {SentenceModel::kNoTarget, SentenceModel::kNoTarget}),
              (std::vector<float>{0.0f, 0.0f}));
}

}  // namespace
}  // namespace neural
