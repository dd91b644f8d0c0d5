/*
 * Builds small model files in the safetensors layout in memory, with random weights.
 * random_sentence_model() fills a SafetensorsFile with a config, a vocabulary and tensors; a test
 * may then edit these, and bytes() serialises whatever is there without checking it. That lets the
 * same path produce well-formed and deliberately inconsistent files.
 */
#include "tests/support/safetensors_fixture.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <random>

namespace testsupport {

namespace {

// Lowest byte first, whatever the host's order: 0x0102 in two bytes becomes 02 01.
void append_le(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string shape_json(const std::vector<std::uint64_t>& shape) {
    std::string out = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) out += (i ? "," : "") + std::to_string(shape[i]);
    return out + "]";
}

// All draws share one engine, so a seed repeats the same weights only while tensors are requested
// in the same order and sizes.
class WeightSource {
public:
    explicit WeightSource(std::uint32_t seed) : engine_(seed) {}

    std::string floats(std::uint64_t count, const std::string& dtype) {
        std::uniform_real_distribution<float> weight(-0.5f, 0.5f);
        std::string out;
        for (std::uint64_t i = 0; i < count; ++i) {
            // Drawn as a float for either type, so F16 and F32 consume the engine alike. Any type
            // other than F16 is written as four bytes.
            const float value = weight(engine_);
            if (dtype == "F16") {
                append_le(out, float_to_half(value), 2);
            } else {
                append_le(out, std::bit_cast<std::uint32_t>(value), 4);
            }
        }
        return out;
    }

    std::string int8s(std::uint64_t count) {
        // Symmetric around zero, so -128 never occurs.
        std::uniform_int_distribution<int> value(-127, 127);
        std::string out;
        for (std::uint64_t i = 0; i < count; ++i) out.push_back(static_cast<char>(value(engine_)));
        return out;
    }

private:
    std::mt19937 engine_;
};

}  // namespace

// The pointer goes into the tensors vector; adding or removing tensors can invalidate it.
SafetensorsTensor* SafetensorsFile::find(const std::string& name) {
    for (auto& tensor : tensors)
        if (tensor.name == name) return &tensor;
    return nullptr;
}

void SafetensorsFile::remove(const std::string& name) {
    std::erase_if(tensors, [&](const SafetensorsTensor& t) { return t.name == name; });
}

std::string SafetensorsFile::bytes() const {
    // Metadata values are strings in this format, so config and vocab, themselves JSON text, are
    // quoted once more. The extra metadata values go in raw and must bring their own quotes.
    std::string header = "{\"__metadata__\":{\"config\":" + json_quote(config) + ",\"vocab\":" + json_quote(vocab);
    for (const auto& [key, value] : extra_metadata) header += "," + json_quote(key) + ":" + value;
    header += "}";
    std::string data;
    for (const auto& tensor : tensors) {
        const std::uint64_t begin = data.size();
        data += tensor.data;
        // Offsets count from the start of the data section: tensors of 8 and 4 bytes get [0,8] and
        // [8,12]. An override changes only the header; the data is still appended in full.
        const auto [first, last] = tensor.offsets.value_or(std::pair{begin, static_cast<std::uint64_t>(data.size())});
        header += "," + json_quote(tensor.name) + ":{\"dtype\":" + json_quote(tensor.dtype) +
                  (tensor.write_shape ? ",\"shape\":" + shape_json(tensor.shape) : std::string()) +
                  ",\"data_offsets\":[" + std::to_string(first) + "," + std::to_string(last) + "]}";
    }
    // Inserted as it stands after the last entry, so extra_header needs its own leading comma.
    header += extra_header + "}";
    std::string out;
    // The length prefix covers the JSON alone, so it is written once the header is complete.
    append_le(out, header.size(), 8);
    return out + header + data;
}

SafetensorsFile random_sentence_model(const SentenceModelShape& shape, std::uint32_t seed) {
    WeightSource source(seed);
    SafetensorsFile file;
    const std::uint64_t n = shape.width;
    file.config = "{\"vocab\":" + std::to_string(shape.vocab.size()) + ",\"n_layer\":" + std::to_string(shape.layers) +
                  ",\"n_head\":" + std::to_string(shape.heads) + ",\"n_embd\":" + std::to_string(n) +
                  ",\"context\":" + std::to_string(shape.context) + "}";
    file.vocab = "[";
    for (std::size_t i = 0; i < shape.vocab.size(); ++i) file.vocab += (i ? "," : "") + json_quote(shape.vocab[i]);
    file.vocab += "]";

    auto vector = [&](const std::string& name, std::uint64_t length) {
        file.tensors.push_back({name, shape.vector_dtype, {length}, source.floats(length, shape.vector_dtype), {}});
    };
    auto matrix = [&](const std::string& name, std::uint64_t rows, std::uint64_t columns, const std::string& dtype) {
        // An I8 matrix comes with a second tensor holding one F32 scale per row.
        if (dtype == "I8") {
            file.tensors.push_back({name, "I8", {rows, columns}, source.int8s(rows * columns), {}});
            file.tensors.push_back({name + ".scale", "F32", {rows}, source.floats(rows, "F32"), {}});
        } else {
            file.tensors.push_back({name, dtype, {rows, columns}, source.floats(rows * columns, dtype), {}});
        }
    };
    matrix("tok.weight", shape.vocab.size(), n, shape.matrix_dtype);
    // Positions use the vector type, so they stay unquantised when the other matrices are I8.
    matrix("pos.weight", shape.context, n, shape.vector_dtype);
    for (std::uint64_t i = 0; i < shape.layers; ++i) {
        const std::string p = "blocks." + std::to_string(i) + ".";
        vector(p + "ln1.weight", n);
        vector(p + "ln1.bias", n);
        // Rows are outputs and columns inputs: a width of 8 gives 24 by 8 here. The head count
        // appears only in the config and changes no shape.
        matrix(p + "qkv.weight", 3 * n, n, shape.matrix_dtype);
        vector(p + "qkv.bias", 3 * n);
        matrix(p + "proj.weight", n, n, shape.matrix_dtype);
        vector(p + "proj.bias", n);
        vector(p + "ln2.weight", n);
        vector(p + "ln2.bias", n);
        matrix(p + "fc.weight", 4 * n, n, shape.matrix_dtype);
        vector(p + "fc.bias", 4 * n);
        matrix(p + "out.weight", n, 4 * n, shape.matrix_dtype);
        vector(p + "out.bias", n);
    }
    vector("ln_f.weight", n);
    vector("ln_f.bias", n);
    return file;
}

std::string json_quote(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Rounds to the nearest half, ties to even under the default rounding mode. For 1.5, frexp gives
// 0.75 and exponent 1, so the mantissa is 512, the biased exponent 15 and the result 0x3E00.
std::uint16_t float_to_half(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    if (std::isnan(value)) return static_cast<std::uint16_t>(sign | 0x7E00u);
    const float magnitude = std::fabs(value);
    // The largest finite half is 65504; 65520 lies midway to 65536 and rounds up to infinity.
    if (magnitude >= 65520.0f) return static_cast<std::uint16_t>(sign | 0x7C00u);
    if (magnitude < 0x1p-14f) {  // subnormal halves are multiples of 2^-24
        // Just below 2^-14 this may round to 1024, which is 0x0400, the smallest normal half, so
        // no carry is needed.
        return static_cast<std::uint16_t>(sign | static_cast<std::uint16_t>(std::nearbyint(magnitude * 0x1p24f)));
    }
    int exponent = 0;
    const float fraction = std::frexp(magnitude, &exponent);  // magnitude = fraction x 2^exponent, fraction in [0.5, 1)
    auto mantissa = static_cast<std::uint32_t>(std::nearbyint((fraction * 2.0f - 1.0f) * 1024.0f));
    std::uint32_t biased = static_cast<std::uint32_t>(exponent - 1 + 15);
    // Rounding can fill the mantissa: 2047.9 gives 1024 with exponent 25, and the carry turns it
    // into 0x6800, which is 2048.
    if (mantissa == 1024) {
        mantissa = 0;
        ++biased;
    }
    return static_cast<std::uint16_t>(sign | (biased << 10) | mantissa);
}

}  // namespace testsupport
