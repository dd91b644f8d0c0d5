/*
 * Turns the bytes of a safetensors file into a SentenceModel whose sizes agree with its
 * configuration, or into a reason why not. A request goes from load_sentence_model through
 * load_file and load_safetensors to parse_model, which reads the header, then the configuration
 * and vocabulary, then the tensors through TensorReader, and last compares their sizes. The
 * helpers report trouble by throwing; load_safetensors turns that into null plus a text. The one
 * piece of shared state is the model cache inside load_sentence_model.
 */
#include "engine/neural/sentence_model.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>

#include "app/json.h"
#include "app/utf8_walk.h"
#include "platform/regular_file.h"

namespace neural {

namespace {

using std::runtime_error;

constexpr std::uint32_t kReplacement = 0xFFFD;
// 2^64 as a double: the first value that no longer fits in 64 unsigned bits.
constexpr double kTwoTo64 = 18446744073709551616.0;

// The highest byte goes in first, so the result does not depend on the host's byte order: 10 01
// followed by six zero bytes gives 0x0110, which is 272. The caller must supply at least 8 bytes.
std::uint64_t read_u64_le(std::string_view bytes) {
    std::uint64_t value = 0;
    // Where char is signed, a byte above 0x7F would be sign-extended without the cast and set all
    // the higher bits.
    for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    return value;
}

// Needs four readable bytes but no alignment. The bytes 00 00 80 3F build 0x3F800000, which is
// 1.0f.
float read_f32_le(const char* p) {
    std::uint32_t bits = 0;
    for (int i = 3; i >= 0; --i) bits = (bits << 8) | static_cast<unsigned char>(p[i]);
    return std::bit_cast<float>(bits);
}

// A wrapped product could pass for a small size that matches: dimensions 2^32, 2^32 and 2 would
// multiply to 0 and agree with an empty tensor.
std::uint64_t multiply(std::uint64_t a, std::uint64_t b, const std::string& what) {
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) throw runtime_error(what + ": size overflows");
    return product;
}

// Header numbers are truncated toward zero; those with no 64-bit unsigned value (negative,
// too large, NaN) are refused instead of converted.
std::uint64_t to_count(const json::Value& value, const std::string& what) {
    const double truncated = std::trunc(value.number);
    // The first test is a negation so that NaN, which fails every ordered comparison, is refused
    // too. A number between -1 and 0 truncates to -0.0, passes and becomes 0.
    if (!(truncated >= 0.0) || truncated >= kTwoTo64) throw runtime_error(what + ": number out of range");
    return static_cast<std::uint64_t>(truncated);
}

// A fraction is accepted, so 0.5 comes back as 0; parse_model refuses zero sizes afterwards.
std::uint64_t config_number(const json::Value& config, const std::string& key) {
    const json::Value* value = config.find(key);
    if (!value || value->type != json::Value::kNumber) throw runtime_error("config missing " + key);
    return to_count(*value, "config " + key);
}

using TensorIndex = std::unordered_map<std::string, TensorInfo>;

// Checks each object member, also tensors the model has no use for, so one malformed entry refuses
// the file. Whether the dtype is supported and the range lies inside the data is left to
// TensorReader, which lets an unused F64 tensor pass.
TensorIndex build_index(const json::Value& header) {
    TensorIndex index;
    for (const json::Member& member : header.object) {
        if (member.key == "__metadata__" || member.value.type != json::Value::kObject) continue;
        const json::Value& entry = member.value;
        const std::string& name = member.key;
        TensorInfo info;
        const json::Value* dtype = entry.find("dtype");
        if (!dtype || dtype->type != json::Value::kString) throw runtime_error(name + ": dtype missing");
        info.dtype = dtype->string;
        const json::Value* offsets = entry.find("data_offsets");
        if (!offsets || offsets->type != json::Value::kArray || offsets->array.size() != 2)
            throw runtime_error(name + ": data_offsets missing");
        for (const json::Value& offset : offsets->array)
            if (offset.type != json::Value::kNumber) throw runtime_error(name + ": data_offsets missing");
        info.begin = to_count(offsets->array[0], name + " begin");
        info.end = to_count(offsets->array[1], name + " end");
        // A missing shape leaves the list empty, just like a shape of [], and the reader then
        // expects exactly one element.
        if (const json::Value* shape = entry.find("shape"); shape && shape->type == json::Value::kArray) {
            for (const json::Value& dimension : shape->array) {
                if (dimension.type != json::Value::kNumber) throw runtime_error(name + ": shape is not numeric");
                info.shape.push_back(to_count(dimension, name + " shape"));
            }
        }
        index.emplace(name, std::move(info));  // the first entry of a name counts
    }
    return index;
}

// Copies tensors out of the data area by name. It holds a reference to the index and a view of the
// bytes, so both must outlive it; the tensors it returns own their elements.
class TensorReader {
public:
    TensorReader(const TensorIndex& index, std::string_view data) : index_(index), data_(data) {}

    // Gets the element count twice, from the shape and from the byte range, and refuses the tensor
    // when they differ. An I8 tensor also needs a companion named with ".scale" appended, which
    // supplies its row scales.
    Tensor read(const std::string& name) const {
        const auto found = index_.find(name);
        if (found == index_.end()) throw runtime_error("missing tensor " + name);
        const TensorInfo& info = found->second;
        std::uint64_t required = 1;
        for (const std::uint64_t dimension : info.shape) required = multiply(required, dimension, name);

        Tensor tensor;
        if (info.dtype == "F32" || info.dtype == "F16") {
            tensor.values = info.dtype == "F32" ? floats(info) : halves(info);
            if (tensor.values.size() != required) throw runtime_error(name + ": shape does not match data");
            return tensor;
        }
        if (info.dtype != "I8") throw runtime_error(name + ": unsupported dtype " + info.dtype);

        const auto scale = index_.find(name + ".scale");
        if (scale == index_.end()) throw runtime_error(name + ": missing scale");
        tensor.row_scales = floats(scale->second);  // binary32 whatever its own dtype says
        // Rows are the outermost dimension: shape [12, 4] needs 12 scales, and a tensor without
        // dimensions counts as one row.
        const std::uint64_t rows = info.shape.empty() ? 1 : info.shape.front();
        if (rows == 0 || tensor.row_scales.size() != rows)
            throw runtime_error(name + ": scale length does not match rows");
        // Must come before the subtraction below: with begin above end, the unsigned difference
        // would wrap to a huge length.
        if (info.end > data_.size() || info.begin > info.end) throw runtime_error(name + ": offsets out of range");
        const std::string_view bytes = data_.substr(info.begin, info.end - info.begin);
        tensor.int8_values.resize(bytes.size());
        // The bit patterns are kept, so a file byte of 0xFF becomes -1.
        std::memcpy(tensor.int8_values.data(), bytes.data(), bytes.size());
        tensor.quantized = true;
        if (tensor.int8_values.size() != required) throw runtime_error(name + ": shape does not match data");
        return tensor;
    }

    std::vector<float> read_float(const std::string& name) const {
        Tensor tensor = read(name);
        if (tensor.quantized) throw runtime_error(name + " is quantized but must be float");
        // A member of a local is not moved implicitly on return; without std::move the whole
        // vector would be copied.
        return std::move(tensor.values);
    }

private:
    // Rounds the range down to whole elements: 18 bytes of 4-byte elements give a view of 16. The
    // callers can therefore index complete elements without a further bounds check.
    std::string_view span(const TensorInfo& info, std::size_t element_size) const {
        if (info.end > data_.size() || info.begin > info.end) throw runtime_error("tensor offsets out of range");
        const std::uint64_t count = (info.end - info.begin) / element_size;
        return data_.substr(info.begin, count * element_size);
    }

    std::vector<float> floats(const TensorInfo& info) const {
        const std::string_view bytes = span(info, 4);
        std::vector<float> out(bytes.size() / 4);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = read_f32_le(bytes.data() + 4 * i);
        return out;
    }

    std::vector<float> halves(const TensorInfo& info) const {
        const std::string_view bytes = span(info, 2);
        std::vector<float> out(bytes.size() / 2);
        for (std::size_t i = 0; i < out.size(); ++i) {
            const auto lo = static_cast<unsigned char>(bytes[2 * i]);
            const auto hi = static_cast<unsigned char>(bytes[2 * i + 1]);
            // The low byte comes first: 00 3C gives 0x3C00, which widens to 1.0.
            out[i] = half_to_float(static_cast<std::uint16_t>(lo | (hi << 8)));
        }
        return out;
    }

    const TensorIndex& index_;
    std::string_view data_;
};

// The element counts every model needs, worked out once with overflow checks.
struct ExpectedSizes {
    std::uint64_t token_embedding;  // V x n
    std::uint64_t positions;        // n x C
    std::uint64_t square;           // n x n
    std::uint64_t wide;             // 4n x n
    std::uint64_t qkv;              // 3n x n
    std::uint64_t qkv_rows;         // 3n
    std::uint64_t wide_rows;        // 4n
};

// For V = 6, n = 4 and C = 8 this gives 24 token and 32 position elements, 12 x 4 = 48 for qkv, 16
// for the square matrix and 16 x 4 = 64 for the wide ones. The row counts come first because qkv
// and wide are built from them.
ExpectedSizes expected_sizes(const SentenceModel& m) {
    ExpectedSizes s{};
    s.token_embedding = multiply(m.vocab_size, m.width, "config vocab x n_embd");
    s.positions = multiply(m.width, m.context_length, "config n_embd x context");
    s.square = multiply(m.width, m.width, "config n_embd x n_embd");
    s.qkv_rows = multiply(3, m.width, "config 3 x n_embd");
    s.wide_rows = multiply(4, m.width, "config 4 x n_embd");
    s.qkv = multiply(s.qkv_rows, m.width, "config 3 x n_embd x n_embd");
    s.wide = multiply(s.wide_rows, m.width, "config 4 x n_embd x n_embd");
    return s;
}

// The forward pass indexes layer norms and biases by the width; an empty bias reads as zeros.
void check_length(const std::vector<float>& values, std::uint64_t length, bool may_be_empty,
                  const std::string& name) {
    if (values.size() == length || (may_be_empty && values.empty())) return;
    throw runtime_error(name + ": length does not match the model");
}

// The forward pass uses one row scale per output row: a quantized matrix must have as many rows.
void check_rows(const Tensor& tensor, std::uint64_t rows, const std::string& name) {
    // The element count alone would not notice a different layout: 6 rows of 8 hold as many
    // elements as 12 rows of 4, but bring 6 scales where 12 are needed.
    if (tensor.quantized && tensor.row_scales.size() != rows)
        throw runtime_error(name + ": rows do not match the model");
}

// The order of steps matters: the length field is checked before the header is cut out, the header
// yields the configuration, and the data area starts where the header ends. Any failure throws,
// and the half-filled model is freed on the way out.
std::unique_ptr<SentenceModel> parse_model(std::string_view bytes) {
    if (bytes.size() > kMaxModelFileBytes) throw runtime_error("file too large");
    if (bytes.size() < 8) throw runtime_error("file too short");
    const std::uint64_t header_length = read_u64_le(bytes);
    if (header_length == 0) throw runtime_error("empty header");
    // Subtracting from the file size, known to be at least 8 here, cannot wrap; adding 8 to a
    // header length of 2^64-1 would give 7 and pass.
    if (header_length > bytes.size() - 8) throw runtime_error("header longer than the file");
    if (header_length > kMaxModelHeaderBytes) throw runtime_error("header too large");

    const json::Value header = json::parse(std::string(bytes.substr(8, header_length)));
    if (header.type != json::Value::kObject) throw runtime_error("header is not an object");
    const json::Value* metadata = header.find("__metadata__");
    if (!metadata || metadata->type != json::Value::kObject) throw runtime_error("missing __metadata__");
    const json::Value* config_text = metadata->find("config");
    const json::Value* vocab_text = metadata->find("vocab");
    if (!config_text || config_text->type != json::Value::kString || !vocab_text ||
        vocab_text->type != json::Value::kString)
        throw runtime_error("metadata lacks config or vocab");

    auto model = std::make_unique<SentenceModel>();
    SentenceModel& m = *model;
    // The configuration and the vocabulary are JSON texts stored inside JSON strings, so each is
    // parsed a second time.
    const json::Value config = json::parse(config_text->string);
    m.vocab_size = config_number(config, "vocab");
    m.layer_count = config_number(config, "n_layer");
    m.head_count = config_number(config, "n_head");
    m.width = config_number(config, "n_embd");
    m.context_length = config_number(config, "context");
    // The zero test on head_count must stand before the remainder, which would otherwise divide by
    // zero. A width of 96 splits over 4 heads but not over 5, where 1 is left over.
    if (m.head_count == 0 || m.width == 0 || m.width % m.head_count != 0 || m.vocab_size == 0 ||
        m.layer_count == 0 || m.context_length == 0)
        throw runtime_error("config sizes are invalid");
    const ExpectedSizes expected = expected_sizes(m);

    const json::Value vocab = json::parse(vocab_text->string);
    if (vocab.type != json::Value::kArray || vocab.array.size() != m.vocab_size)
        throw runtime_error("vocab does not match the config");
    // The array lies inside the header, so its length fits in 32 bits.
    for (std::size_t id = 0; id < vocab.array.size(); ++id) {
        const json::Value& token = vocab.array[id];
        // The id is the position in the array, so a skipped element still uses up its number: in
        // ["a",1,"b"] the token "b" has id 2.
        if (token.type != json::Value::kString) continue;
        const std::vector<std::uint32_t> code_points = decode_utf8(token.string);
        // Plain assignment lets the last of several equal characters win. Tokens of several
        // characters, and empty ones, keep their ids but get no entry.
        if (code_points.size() == 1) m.vocabulary[code_points.front()] = static_cast<std::uint32_t>(id);
    }
    if (const json::Value* v = metadata->find("attribution"); v && v->type == json::Value::kString)
        m.attribution = v->string;
    if (const json::Value* v = metadata->find("license"); v && v->type == json::Value::kString)
        m.license = v->string;

    const TensorIndex index = build_index(header);
    // The sum cannot overflow, since the header was shown to fit in the file; with no bytes after
    // it the view is empty.
    const TensorReader reader(index, bytes.substr(8 + header_length));
    m.token_embedding = reader.read("tok.weight");
    m.position_embedding = reader.read_float("pos.weight");
    // Blocks are read one by one: a huge n_layer fails at the first missing tensor.
    for (std::uint64_t i = 0; i < m.layer_count; ++i) {
        const std::string prefix = "blocks." + std::to_string(i) + ".";
        // The reference is valid until the next emplace_back, which may move the blocks, so it is
        // not kept beyond one round.
        TransformerBlock& b = m.blocks.emplace_back();
        b.ln1_weight = reader.read_float(prefix + "ln1.weight");
        b.ln1_bias = reader.read_float(prefix + "ln1.bias");
        b.qkv_weight = reader.read(prefix + "qkv.weight");
        b.qkv_bias = reader.read_float(prefix + "qkv.bias");
        b.proj_weight = reader.read(prefix + "proj.weight");
        b.proj_bias = reader.read_float(prefix + "proj.bias");
        b.ln2_weight = reader.read_float(prefix + "ln2.weight");
        b.ln2_bias = reader.read_float(prefix + "ln2.bias");
        b.fc_weight = reader.read(prefix + "fc.weight");
        b.fc_bias = reader.read_float(prefix + "fc.bias");
        b.out_weight = reader.read(prefix + "out.weight");
        b.out_bias = reader.read_float(prefix + "out.bias");
    }
    m.final_norm_weight = reader.read_float("ln_f.weight");
    m.final_norm_bias = reader.read_float("ln_f.bias");

    const std::uint64_t n = m.width;
    // The final norm needs all n values for weight and bias alike, whereas a bias inside a block
    // may be empty and is left to check_length.
    bool counts_match = m.token_embedding.element_count() == expected.token_embedding &&
                        m.position_embedding.size() == expected.positions && m.final_norm_weight.size() == n &&
                        m.final_norm_bias.size() == n;
    for (const TransformerBlock& b : m.blocks)
        counts_match = counts_match && b.qkv_weight.element_count() == expected.qkv &&
                       b.proj_weight.element_count() == expected.square &&
                       b.fc_weight.element_count() == expected.wide && b.out_weight.element_count() == expected.wide;
    if (!counts_match) throw runtime_error("element counts do not match the config");

    check_rows(m.token_embedding, m.vocab_size, "tok.weight");
    for (std::uint64_t i = 0; i < m.layer_count; ++i) {
        const std::string prefix = "blocks." + std::to_string(i) + ".";
        const TransformerBlock& b = m.blocks[i];
        check_length(b.ln1_weight, n, false, prefix + "ln1.weight");
        check_length(b.ln1_bias, n, true, prefix + "ln1.bias");
        check_length(b.qkv_bias, expected.qkv_rows, true, prefix + "qkv.bias");
        check_length(b.proj_bias, n, true, prefix + "proj.bias");
        check_length(b.ln2_weight, n, false, prefix + "ln2.weight");
        check_length(b.ln2_bias, n, true, prefix + "ln2.bias");
        check_length(b.fc_bias, expected.wide_rows, true, prefix + "fc.bias");
        check_length(b.out_bias, n, true, prefix + "out.bias");
        check_rows(b.qkv_weight, expected.qkv_rows, prefix + "qkv.weight");
        check_rows(b.proj_weight, n, prefix + "proj.weight");
        check_rows(b.fc_weight, expected.wide_rows, prefix + "fc.weight");
        check_rows(b.out_weight, n, prefix + "out.weight");
    }
    return model;
}

}  // namespace

// The boundary where exceptions end: a failed allocation also comes out as null with a text. On
// success the error string is left untouched.
std::unique_ptr<SentenceModel> SentenceModel::load_safetensors(std::string_view bytes, std::string* error) {
    try {
        return parse_model(bytes);
    } catch (const std::exception& e) {
        if (error) *error = e.what();
    } catch (...) {
        if (error) *error = "unknown error";
    }
    return nullptr;
}

std::unique_ptr<SentenceModel> SentenceModel::load_file(const std::string& path, std::string* error) {
    // Read whole through the shared reader, which refuses what is not a regular file and
    // anything over the cap before it allocates.
    const std::optional<std::string> bytes =
        path.empty() ? std::nullopt : platform::read_whole_file(std::filesystem::path(path), kMaxModelFileBytes);
    // An absent optional means the read failed, a present but empty string means a file of no
    // bytes; the two get different reasons.
    if (!bytes || bytes->empty()) {
        if (error) *error = bytes ? "empty file" : "cannot be read: missing, not a regular file, or too large";
        return nullptr;
    }
    return load_safetensors(*bytes, error);
}

// The lock is held during the load itself, so threads asking for the same path at once wait and
// share one result; requests for other paths wait too. The key is the path text as given, so two
// spellings of one file load two models.
const SentenceModel* load_sentence_model(const std::string& path) {
    static struct {
        std::mutex mutex;
        std::map<std::string, std::unique_ptr<SentenceModel>> models;
    } cache;
    const std::lock_guard lock(cache.mutex);
    auto& models = cache.models;
    if (const auto found = models.find(path); found != models.end()) return found->second.get();
    auto loaded = SentenceModel::load_file(path);
    // Taken before the move below empties the unique_ptr. The map owns the model on the heap, so
    // this address stays valid as entries are added.
    const SentenceModel* model = loaded.get();
    models.emplace(path, std::move(loaded));
    return model;
}

// Each round appends one code point. For C3 41 the lead announces two bytes but 41 does not
// continue it, so U+FFFD is added, one byte is skipped and 41 is then read as a letter of its own.
std::vector<std::uint32_t> decode_utf8(std::string_view bytes) {
    std::vector<std::uint32_t> out;
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t announced = app::utf8_walk::announced_length(static_cast<unsigned char>(bytes[pos]));
        if (announced == 0) {
            out.push_back(kReplacement);
            ++pos;
            continue;
        }
        // A sequence cut off by the end of the text ends the text.
        if (bytes.size() - pos < announced) {
            // This test comes before the continuation bytes are looked at, so E4 41 at the end of
            // the text gives a single U+FFFD and the 41 is dropped.
            out.push_back(kReplacement);
            break;
        }
        const app::utf8_walk::Piece piece = app::utf8_walk::piece_at(bytes, pos);
        if (piece.length < announced) {
            // A broken sequence: the walk resumes right after its lead byte.
            out.push_back(kReplacement);
            ++pos;
            continue;
        }
        // Overlong forms, surrogates and values past U+10FFFF keep the value their bits spell.
        out.push_back(piece.value);
        pos += piece.length;
    }
    return out;
}

// Rebuilds the bit pattern by cases of the 5-bit exponent. When exponent and mantissa are both
// zero no case applies and just the sign remains, which keeps -0.0 apart from 0.0.
float half_to_float(std::uint16_t half) {
    const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1Fu;
    const std::uint32_t mantissa = half & 0x3FFu;
    std::uint32_t bits = sign;
    if (exponent == 0x1F) {
        // Infinity has a zero mantissa, NaN does not: 0x7E01 has mantissa 0x201 and becomes
        // 0x7FC02000.
        bits |= 0x7F800000u | (mantissa << 13);
    } else if (exponent != 0) {
        // The exponent biases are 15 and 127, hence 112: 0x3C00 has exponent 15, which becomes
        // 127, giving 1.0.
        bits |= ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa != 0) {
        // A subnormal half is mantissa x 2^-24; as a float it is normal.
        const int top = 31 - std::countl_zero(mantissa);
        // The highest set bit, at position top, becomes the implicit leading one and is removed
        // from the mantissa. Its value is 2^(top-24), so the biased exponent is top + 103: 0x0001
        // has top 0 and gives 2^-24, 0x03FF has top 9 and exponent 112.
        bits |= (static_cast<std::uint32_t>(top + 103) << 23) | ((mantissa ^ (1u << top)) << (23 - top));
    }
    return std::bit_cast<float>(bits);
}

}  // namespace neural
