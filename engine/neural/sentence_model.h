#pragma once
// The sentence model: a small character-level transformer language model stored in the
// safetensors layout (an 8-byte header length, a JSON header, a data area). A file is read
// whole, checked and copied into a SentenceModel once per path; every later request for the
// path gets the same model, or the same null when the file was unusable.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace neural {

// Files above this are refused before anything is read: a sentence model is small, and a
// broken size must not turn into a huge allocation.
inline constexpr std::uint64_t kMaxModelFileBytes = 1ull << 30;
// The JSON header holds the configuration, the vocabulary and the tensor index.
inline constexpr std::uint64_t kMaxModelHeaderBytes = 64ull << 20;

// One loaded tensor: widened floats, or 8-bit integers with one float scale per row.
struct Tensor {
    bool quantized = false;
    std::vector<float> values;              // F32 and F16 elements; empty when quantized
    std::vector<std::int8_t> int8_values;   // I8 elements in file order
    std::vector<float> row_scales;          // one per row of an I8 tensor

    std::uint64_t element_count() const { return quantized ? int8_values.size() : values.size(); }
};

// An entry of the header's tensor index.
struct TensorInfo {
    std::string dtype;
    std::vector<std::uint64_t> shape;  // outermost first; empty means no dimensions
    std::uint64_t begin = 0;           // byte offsets into the data area, end exclusive
    std::uint64_t end = 0;
};

struct TransformerBlock {
    std::vector<float> ln1_weight;
    std::vector<float> ln1_bias;
    Tensor qkv_weight;  // 3n rows of n
    std::vector<float> qkv_bias;
    Tensor proj_weight;  // n rows of n
    std::vector<float> proj_bias;
    std::vector<float> ln2_weight;
    std::vector<float> ln2_bias;
    Tensor fc_weight;  // 4n rows of n
    std::vector<float> fc_bias;
    Tensor out_weight;  // n rows of 4n
    std::vector<float> out_bias;
};

// Keys and values of a token sequence, per block (n floats per token).
struct KvCache {
    std::vector<std::vector<float>> keys;
    std::vector<std::vector<float>> values;
    std::uint64_t length = 0;  // tokens covered
};

// A loaded model. Read-only after loading except for the prefix cache, which its mutex guards.
struct SentenceModel {
    std::uint64_t vocab_size = 0;      // V
    std::uint64_t layer_count = 0;     // L
    std::uint64_t head_count = 0;      // H
    std::uint64_t width = 0;           // n
    std::uint64_t context_length = 0;  // C
    std::unordered_map<std::uint32_t, std::uint32_t> vocabulary;  // code point -> token id
    Tensor token_embedding;                   // V rows of n; also the output layer
    std::vector<float> position_embedding;    // C rows of n
    std::vector<TransformerBlock> blocks;     // L of them
    std::vector<float> final_norm_weight;
    std::vector<float> final_norm_bias;
    std::string attribution;
    std::string license;

    mutable std::mutex prefix_mutex;
    mutable std::vector<std::uint32_t> prefix_ids;
    mutable KvCache prefix_cache;
    mutable std::uint64_t prefix_passes = 0;  // how often the kept prefix was replaced

    // Token ids with fixed roles in scoring.
    static constexpr std::uint32_t kUnknownToken = 1;
    static constexpr std::uint32_t kContextStartToken = 2;
    static constexpr std::uint32_t kNoTarget = 0xFFFFFFFF;

    // How likely each candidate continues the context: the sum of the natural-log probabilities
    // of its tokens. The context is cut to what fits before the longest candidate, candidates to
    // their last context_length - 1 characters. Calls on one model run one after the other; the
    // keys and values of the context are kept for the next call with the same context.
    std::vector<double> forward(std::string_view context, const std::vector<std::string>& candidates) const;
    // One token id per code point; 1 for characters outside the vocabulary.
    std::vector<std::uint32_t> encode(std::string_view text) const;

    // The forward pass over `batch` rows of `length` token ids each (row-major). A past cache's
    // tokens precede position 0 of every row; a capture cache (only without a past) receives
    // this pass's keys and values. Returns batch x length hidden rows of `width` floats after
    // the final norm.
    std::vector<float> run_transformer(const std::vector<std::uint32_t>& ids, std::size_t batch, std::size_t length,
                                       const KvCache* past, KvCache* capture) const;
    // The natural-log probability of each row's target token; 0 for rows whose target is kNoTarget.
    std::vector<float> target_log_probs(const std::vector<float>& hidden, std::size_t rows,
                                        const std::vector<std::uint32_t>& targets) const;
    // Token rows (ids clamped to the vocabulary) plus position rows past_length + t (clamped to
    // the table).
    std::vector<float> embed(const std::vector<std::uint32_t>& ids, std::size_t batch, std::size_t length,
                             std::uint64_t past_length) const;

    // Reads the whole file (never locking it) and loads it; null on any failure. `error`, when
    // given, receives why.
    static std::unique_ptr<SentenceModel> load_file(const std::string& path, std::string* error = nullptr);
    // Loads a whole file held in memory; null on any failure. Never throws, never logs.
    static std::unique_ptr<SentenceModel> load_safetensors(std::string_view bytes, std::string* error = nullptr);
};

// The process-wide model of a UTF-8 path: loaded by the first call, under one mutex for all
// paths, and kept until the process ends. A path that failed stays null without another read.
const SentenceModel* load_sentence_model(const std::string& path);

// Code points of UTF-8 bytes as the model's tokenizer reads them: a bad lead byte or a broken
// continuation gives U+FFFD; a sequence cut off by the end gives U+FFFD and ends the text.
// Overlong forms and surrogates are not checked.
std::vector<std::uint32_t> decode_utf8(std::string_view bytes);

// An IEEE binary16 value widened exactly to binary32 (NaN payloads kept).
float half_to_float(std::uint16_t half);

}  // namespace neural
