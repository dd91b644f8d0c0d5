/*
 * Runs the transformer on plain float vectors: ids become rows of width n, pass through the
 * blocks, and come out as normalized hidden states that target_log_probs turns into log
 * probabilities. Matrices are row-major, and a weight tensor may hold floats or int8 values with
 * one scale per row, a difference hidden by two small helpers. A pass can either capture its keys
 * and values or continue from captured ones, so a shared context is computed once and then
 * extended by a batch.
 */
#include "engine/neural/transformer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/neural/sentence_model.h"

namespace neural {

namespace {

// Keeps the division in layer_norm finite when all values of a row are equal.
constexpr float kNormEpsilon = 0.00001f;
constexpr std::uint32_t kLanes = 8;

// Blocks and the matrices the pass walks, checked once per pass against the model's sizes.
struct PassShape {
    std::size_t batch;
    std::size_t length;
    std::size_t rows;   // batch x length
    std::size_t width;  // n
    std::size_t heads;
    // Number of cached positions before this pass; zero without a cache.
    std::size_t past;   // P
};

// Causal self-attention over the heads' slices, the past keys and values first.
std::vector<float> attention(const PassShape& s, const std::vector<float>& queries, const std::vector<float>& keys,
                             const std::vector<float>& values, const float* past_keys, const float* past_values) {
    const std::size_t n = s.width;
    const std::size_t d = n / s.heads;
    // Offsets the growth of dot products with the slice width; a slice of 4 gives 0.5.
    const float scale = 1.0f / std::sqrt(static_cast<float>(d));
    std::vector<float> out(s.rows * n, 0.0f);
    // Sized for the last position and reused; for a given row only the first count entries are
    // current.
    std::vector<float> weights(s.past + s.length);
    for (std::size_t b = 0; b < s.batch; ++b) {
        const std::size_t base = b * s.length;
        for (std::size_t t = 0; t < s.length; ++t) {
            const std::size_t row = base + t;
            // A position sees the whole past, the earlier ids of its own batch row and itself:
            // with 10 past positions, t = 2 gives 13. Leaving out later ids is what makes trailing
            // padding harmless.
            const std::size_t count = s.past + t + 1;
            for (std::size_t h = 0; h < s.heads; ++h) {
                const std::size_t slice = h * d;
                const float* q = queries.data() + row * n + slice;
                // No batch offset here: every batch row continues the same cached context.
                for (std::size_t p = 0; p < s.past; ++p) weights[p] = dot(q, past_keys + p * n + slice, d) * scale;
                for (std::size_t u = 0; u <= t; ++u)
                    weights[s.past + u] = dot(q, keys.data() + (base + u) * n + slice, d) * scale;
                // Subtracting the largest weight makes the largest exponential 1, so exp cannot
                // overflow and total is at least 1. The shares are unchanged, because the common
                // factor cancels in the division.
                float top = weights[0];
                for (std::size_t i = 1; i < count; ++i) top = std::max(top, weights[i]);
                float total = 0.0f;
                for (std::size_t i = 0; i < count; ++i) {
                    weights[i] = std::exp(weights[i] - top);
                    total += weights[i];
                }
                float* o = out.data() + row * n + slice;
                for (std::size_t i = 0; i < count; ++i) {
                    const float share = weights[i] / total;
                    // The index runs over past and present alike: with 10 past positions, i = 12
                    // reads row 2 of this batch entry.
                    const float* v = i < s.past ? past_values + i * n + slice
                                                : values.data() + (base + i - s.past) * n + slice;
                    for (std::size_t j = 0; j < d; ++j) o[j] += share * v[j];
                }
            }
        }
    }
    return out;
}

// Adds a layer's output to the running state in place; y must hold at least as many values as x.
void add_into(std::vector<float>& x, const std::vector<float>& y) {
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += y[i];
}

// Normalizes a copy of x, widens each row to 4n, applies gelu and projects back to n. The result
// is added to x, so x itself is not normalized here.
void mlp(std::vector<float>& x, const PassShape& s, const TransformerBlock& block) {
    const std::size_t n = s.width;
    std::vector<float> u = linear(layer_norm(x, n, block.ln2_weight, block.ln2_bias), s.rows, n, block.fc_weight,
                                  4 * n, block.fc_bias);
    for (float& v : u) v = gelu(v);
    add_into(x, linear(u, s.rows, 4 * n, block.out_weight, n, block.out_bias));
}

// The float form of weight row `row` of `columns` values: the row itself, or the int8 values
// widened into `scratch` (the row scale is applied by the caller).
const float* weight_row(const Tensor& tensor, std::size_t row, std::size_t columns, std::vector<float>& scratch) {
    // The pointer leads into the tensor or into scratch, so a caller must finish with one row
    // before asking for the next with the same scratch.
    if (!tensor.quantized) return tensor.values.data() + row * columns;
    scratch.resize(columns);
    const std::int8_t* source = tensor.int8_values.data() + row * columns;
    for (std::size_t j = 0; j < columns; ++j) scratch[j] = static_cast<float>(source[j]);
    return scratch.data();
}

// Kept apart from the row so that it multiplies a finished dot product once instead of every
// element. Float tensors get 1, which lets callers treat both forms alike.
float row_scale(const Tensor& tensor, std::size_t row) { return tensor.quantized ? tensor.row_scales[row] : 1.0f; }

}  // namespace

float dot(const float* a, const float* b, std::size_t length) {
    // Independent partial sums, so that the compiler may keep them in one vector register.
    float partial[kLanes] = {};
    std::size_t i = 0;
    // Takes whole groups of eight; for length 19 this covers 16 values and the next loop adds the
    // last three.
    for (; i + kLanes <= length; i += kLanes)
        for (std::uint32_t k = 0; k < kLanes; ++k) partial[k] += a[i + k] * b[i + k];
    float sum = 0.0f;
    for (; i < length; ++i) sum += a[i] * b[i];
    for (const float p : partial) sum += p;
    return sum;
}

// Shifts and scales each row on its own to mean 0 and variance close to 1, then applies the
// learned weight and bias per column. A row of 1 and 3 has mean 2 and variance 1, so it becomes
// about -1 and 1 before the weight. An empty bias counts as zero.
std::vector<float> layer_norm(const std::vector<float>& x, std::size_t width, const std::vector<float>& weight,
                              const std::vector<float>& bias) {
    std::vector<float> y(x.size());
    const auto n = static_cast<float>(width);
    for (std::size_t r = 0; r + width <= x.size(); r += width) {
        const float* row = x.data() + r;
        float sum = 0.0f;
        for (std::size_t j = 0; j < width; ++j) sum += row[j];
        const float mean = sum / n;
        float squares = 0.0f;
        for (std::size_t j = 0; j < width; ++j) squares += (row[j] - mean) * (row[j] - mean);
        const float inv = 1.0f / std::sqrt(squares / n + kNormEpsilon);
        for (std::size_t j = 0; j < width; ++j)
            y[r + j] = (row[j] - mean) * inv * weight[j] + (bias.empty() ? 0.0f : bias[j]);
    }
    return y;
}

// Multiplies each input row by a weight matrix stored as one row of `inputs` values per output, so
// y[r][o] is the dot product of input row r and weight row o. An empty bias counts as zero.
std::vector<float> linear(const std::vector<float>& x, std::size_t rows, std::size_t inputs, const Tensor& weight,
                          std::size_t outputs, const std::vector<float>& bias) {
    std::vector<float> y(rows * outputs);
    std::vector<float> scratch;
    // Each weight row is read once for all input rows.
    for (std::size_t o = 0; o < outputs; ++o) {
        const float* w = weight_row(weight, o, inputs, scratch);
        const float scale = row_scale(weight, o);
        const float shift = bias.empty() ? 0.0f : bias[o];
        // The scale belongs to the int8 weights alone, so it is applied before the bias is added.
        for (std::size_t r = 0; r < rows; ++r) y[r * outputs + o] = dot(x.data() + r * inputs, w, inputs) * scale + shift;
    }
    return y;
}

// Computes v times the standard normal distribution function at v, using a polynomial
// approximation of erf. The polynomial is meant for non-negative arguments, hence fabs, and the
// sign is restored afterwards because erf is odd. Large positive v comes back nearly unchanged and
// large negative v comes out near zero.
float gelu(float v) {
    const float z = v * 0.70710677f;
    const float k = 1.0f / (1.0f + 0.3275911f * std::fabs(z));
    const float poly = k * (0.2548296f + k * (-0.28449675f + k * (1.4214137f + k * (-1.453152f + k * 1.0614054f))));
    const float erf = (z < 0.0f ? -1.0f : 1.0f) * (1.0f - poly * std::exp(-z * z));
    return 0.5f * v * (1.0f + erf);
}

std::vector<float> SentenceModel::embed(const std::vector<std::uint32_t>& ids, std::size_t batch, std::size_t length,
                                        std::uint64_t past_length) const {
    const std::size_t n = width;
    std::vector<float> x(batch * length * n);
    std::vector<float> scratch;
    for (std::size_t b = 0; b < batch; ++b) {
        for (std::size_t t = 0; t < length; ++t) {
            const std::size_t row = b * length + t;
            // An id beyond the vocabulary uses the last row instead of reading past the table.
            const std::size_t id = std::min<std::uint64_t>(ids[row], vocab_size - 1);
            const float* token = weight_row(token_embedding, id, n, scratch);
            const float scale = row_scale(token_embedding, id);
            // Positions continue after the cache, so with 10 past positions t = 2 takes position
            // 12. Beyond the context length they stay at the last one.
            const std::size_t position = std::min<std::uint64_t>(context_length - 1, past_length + t);
            const float* place = position_embedding.data() + position * n;
            float* out = x.data() + row * n;
            for (std::size_t j = 0; j < n; ++j) out[j] = token[j] * scale + place[j];
        }
    }
    return x;
}

// Returns one normalized hidden row per id, not logits; pass them to target_log_probs for scores.
// ids holds the batch rows one after another, each `length` long. `past` is read only, while
// `capture` is overwritten.
std::vector<float> SentenceModel::run_transformer(const std::vector<std::uint32_t>& ids, std::size_t batch,
                                                  std::size_t length, const KvCache* past, KvCache* capture) const {
    const PassShape s{batch, length, batch * length, width, head_count, past ? past->length : 0};
    if (ids.size() != s.rows) throw std::invalid_argument("token ids do not fill the batch");
    // A capture stores just this pass's keys and values, so after a past it would lack the earlier
    // positions.
    if (past && capture) throw std::invalid_argument("a pass that continues a past does not capture");
    const std::size_t n = s.width;
    if (past && (past->keys.size() != blocks.size() || past->values.size() != blocks.size()))
        throw std::invalid_argument("past cache does not match the model");
    // attention reads the past through raw pointers without bounds checks, so the sizes are
    // verified here for every block.
    if (past) {
        for (std::size_t l = 0; l < blocks.size(); ++l)
            if (past->keys[l].size() < s.past * n || past->values[l].size() < s.past * n)
                throw std::invalid_argument("past cache is shorter than its length");
    }
    if (capture) {
        capture->keys.assign(blocks.size(), {});
        capture->values.assign(blocks.size(), {});
        // The length counts positions of one sequence, and a later pass reads that many rows from
        // the front, so a capture is meant for a batch of one.
        capture->length = length;
    }

    std::vector<float> x = embed(ids, batch, length, s.past);
    std::vector<float> queries(s.rows * n), keys(s.rows * n), values(s.rows * n);
    for (std::size_t l = 0; l < blocks.size(); ++l) {
        const TransformerBlock& block = blocks[l];
        const std::vector<float> qkv =
            linear(layer_norm(x, n, block.ln1_weight, block.ln1_bias), s.rows, n, block.qkv_weight, 3 * n, block.qkv_bias);
        for (std::size_t r = 0; r < s.rows; ++r) {
            // One projection yields all three parts side by side: with width 8, values 0 to 7 are
            // the query, 8 to 15 the key and 16 to 23 the value.
            const float* source = qkv.data() + r * 3 * n;
            std::copy(source, source + n, queries.data() + r * n);
            std::copy(source + n, source + 2 * n, keys.data() + r * n);
            std::copy(source + 2 * n, source + 3 * n, values.data() + r * n);
        }
        const std::vector<float> mixed = attention(s, queries, keys, values, past ? past->keys[l].data() : nullptr,
                                                   past ? past->values[l].data() : nullptr);
        // The attention result must be in x before mlp runs, since mlp normalizes and extends the
        // updated state.
        add_into(x, linear(mixed, s.rows, n, block.proj_weight, n, block.proj_bias));
        mlp(x, s, block);
        // Copied rather than moved, because the next block writes into the same buffers.
        if (capture) {
            capture->keys[l] = keys;
            capture->values[l] = values;
        }
    }
    return layer_norm(x, n, final_norm_weight, final_norm_bias);
}

// Gives one value per row: the log probability of its target, or 0 where the target is kNoTarget,
// so padding adds nothing to a sum. Output logits reuse the token embedding table as their
// weights.
std::vector<float> SentenceModel::target_log_probs(const std::vector<float>& hidden, std::size_t rows,
                                                   const std::vector<std::uint32_t>& targets) const {
    const std::size_t n = width;
    if (hidden.size() < rows * n || targets.size() < rows) throw std::invalid_argument("rows and targets differ");
    std::vector<float> out(rows, 0.0f);
    std::vector<std::size_t> scored;
    for (std::size_t r = 0; r < rows; ++r) {
        // Tested before the range check, since the marker stands for no token and must not raise
        // an error.
        if (targets[r] == kNoTarget) continue;
        if (targets[r] >= vocab_size) throw std::out_of_range("target token outside the vocabulary");
        scored.push_back(r);
    }
    if (scored.empty()) return out;

    // Logits of the scored rows only, token by token, so that each table row is widened once.
    const std::size_t vocab = vocab_size;
    // Indexed by position in `scored`, not by row number; scored[k] leads back to the row.
    std::vector<float> logits(scored.size() * vocab);
    std::vector<float> scratch;
    for (std::size_t v = 0; v < vocab; ++v) {
        const float* w = weight_row(token_embedding, v, n, scratch);
        const float scale = row_scale(token_embedding, v);
        for (std::size_t k = 0; k < scored.size(); ++k)
            logits[k * vocab + v] = dot(hidden.data() + scored[k] * n, w, n) * scale;
    }
    for (std::size_t k = 0; k < scored.size(); ++k) {
        const float* row = logits.data() + k * vocab;
        float top = row[0];
        for (std::size_t v = 1; v < vocab; ++v) top = std::max(top, row[v]);
        float total = 0.0f;
        for (std::size_t v = 0; v < vocab; ++v) total += std::exp(row[v] - top);
        // Log of the softmax, with the largest logit taken out first so that exp cannot overflow.
        // Two equal logits of 2 give total 2, hence 2 - (2 + 0.693), or about -0.693, the log of
        // one half.
        out[scored[k]] = row[targets[scored[k]]] - (top + std::log(total));
    }
    return out;
}

}  // namespace neural
