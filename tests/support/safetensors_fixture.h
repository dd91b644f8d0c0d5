#pragma once
// Small sentence-model files in the safetensors layout, with random weights, for tests. A test
// builds a valid model, changes what it wants to break, and writes the bytes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct SafetensorsTensor {
    std::string name;
    std::string dtype;  // written as given: "F32", "F16", "I8" or anything a test wants refused
    std::vector<std::uint64_t> shape;
    std::string data;  // little-endian element bytes
    // Written instead of the tensor's real place in the data area when set.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> offsets;
    bool write_shape = true;  // false leaves the "shape" member out
};

struct SafetensorsFile {
    std::string config;  // JSON text of the "config" metadata string
    std::string vocab;   // JSON text of the "vocab" metadata string
    std::vector<std::pair<std::string, std::string>> extra_metadata;  // key, JSON string value text
    std::vector<SafetensorsTensor> tensors;
    std::string extra_header;  // raw JSON members appended to the header object, each after a ","

    SafetensorsTensor* find(const std::string& name);
    void remove(const std::string& name);
    // The header length, the JSON header and the data area, tensors in order.
    std::string bytes() const;
};

struct SentenceModelShape {
    std::vector<std::string> vocab = {"<pad>", "<unk>", "<s>", "你", "好", "啊"};
    std::uint64_t layers = 1;
    std::uint64_t heads = 2;
    std::uint64_t width = 4;
    std::uint64_t context = 8;
    std::string matrix_dtype = "F32";  // the five weight matrices: "F32", "F16" or "I8"
    std::string vector_dtype = "F32";  // everything else: "F32" or "F16"
};

// A complete model of that shape; weights drawn from the seed. I8 matrices get a "<name>.scale"
// tensor of one F32 per row.
SafetensorsFile random_sentence_model(const SentenceModelShape& shape, std::uint32_t seed = 1);

// JSON string literal of a text (quotes, backslashes and control characters escaped).
std::string json_quote(const std::string& text);
// The binary16 encoding of a float, rounded to nearest.
std::uint16_t float_to_half(float value);

}  // namespace testsupport
