/*
 * Checks the model loader against generated files: what it accepts, what it refuses and with which
 * reason, and that a path is loaded once per process. Most file tests take a valid file from
 * random_sentence_model, change one part of it and pass its bytes() to load_safetensors, so that
 * the changed part alone decides the outcome. with_header builds bare files for headers that are
 * refused before a tensor is read. The cache tests go through real files, and since the cache
 * outlives each test they depend on paths no other test has used.
 */
#include "engine/neural/sentence_model.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <thread>

#include "tests/support/safetensors_fixture.h"
#include "tests/support/test_support.h"

namespace neural {
namespace {

using testsupport::random_sentence_model;
using testsupport::SafetensorsFile;
using testsupport::SentenceModelShape;

// Overwrites the length field, low byte first as the loader reads it, and leaves the rest alone,
// so the length can be made to disagree with the contents. The string must already hold 8 bytes;
// it is taken by value, so the caller's copy stays intact.
std::string with_header_length(std::string bytes, std::uint64_t length) {
    for (int i = 0; i < 8; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
    return bytes;
}

// The length field is correct and no data area follows, so loading gets as far as the header's
// contents and fails on those.
std::string with_header(const std::string& header) {
    std::string bytes(8, '\0');
    return with_header_length(bytes + header, header.size());
}

// Folds both outcomes into one string, so a file that loads against expectation shows up as a
// mismatch instead of an empty reason.
std::string load_error(const std::string& bytes) {
    std::string error;
    const auto model = SentenceModel::load_safetensors(bytes, &error);
    return model ? "<loaded>" : error;
}

// Stores the low byte first, the order the loader expects: 0x3C00 becomes 00 3C.
std::string halves(std::initializer_list<std::uint16_t> values) {
    std::string out;
    for (const std::uint16_t v : values) {
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>(v >> 8));
    }
    return out;
}

TEST(SentenceModelFile, LoadsEachElementEncoding) {
    for (const char* dtype : {"F32", "F16", "I8"}) {
        SentenceModelShape shape;
        shape.layers = 2;
        shape.matrix_dtype = dtype;
        // The matrices may be I8, but layer norms, biases and positions are read with read_float,
        // which refuses quantized tensors. The I8 round therefore keeps its vectors in F32.
        shape.vector_dtype = std::string(dtype) == "I8" ? "F32" : dtype;
        std::string error;
        // The temporary string lives until the end of this statement, which is long enough because
        // the model owns copies of what it needs.
        const auto model = SentenceModel::load_safetensors(random_sentence_model(shape).bytes(), &error);
        ASSERT_NE(model, nullptr) << dtype << ": " << error;
        EXPECT_EQ(model->vocab_size, 6u);
        EXPECT_EQ(model->layer_count, 2u);
        EXPECT_EQ(model->head_count, 2u);
        EXPECT_EQ(model->width, 4u);
        EXPECT_EQ(model->context_length, 8u);
        ASSERT_EQ(model->blocks.size(), 2u);
        const bool quantized = std::string(dtype) == "I8";
        EXPECT_EQ(model->token_embedding.quantized, quantized) << dtype;
        // 6 tokens of width 4.
        EXPECT_EQ(model->token_embedding.element_count(), 24u);
        // The fc matrix has 4 x 4 = 16 rows of 4, hence 64 elements and, when quantized, 16
        // scales. The second block is looked at to show that the later layers are read as well.
        EXPECT_EQ(model->blocks[1].fc_weight.element_count(), 64u);
        EXPECT_EQ(model->blocks[1].fc_weight.row_scales.size(), quantized ? 16u : 0u);
        EXPECT_EQ(model->position_embedding.size(), 32u);
        // Loading runs no forward pass, so the prefix cache must still be empty.
        EXPECT_TRUE(model->prefix_ids.empty());
        EXPECT_EQ(model->prefix_cache.length, 0u);
    }
}

TEST(SentenceModelFile, KeepsQuantizedBytesAndScalesInFileOrder) {
    SentenceModelShape shape;
    shape.matrix_dtype = "I8";
    SafetensorsFile file = random_sentence_model(shape);
    // The matrix is 4 x 4, so 4 chosen bytes and 12 zeros fill it. The chosen ones sit at the
    // edges of the signed range: 0xFF must read as -1 and 0x80 as -128, which an unsigned or
    // rescaled reading would get wrong.
    file.find("blocks.0.proj.weight")->data = std::string("\x01\xff\x7f\x80", 4) + std::string(12, '\0');
    const auto model = SentenceModel::load_safetensors(file.bytes());
    ASSERT_NE(model, nullptr);
    const auto& values = model->blocks[0].proj_weight.int8_values;
    EXPECT_EQ(std::vector<std::int8_t>(values.begin(), values.begin() + 4), (std::vector<std::int8_t>{1, -1, 127, -128}));
    // Quantized elements stay 8-bit in memory; loading does not widen them to floats.
    EXPECT_TRUE(model->blocks[0].proj_weight.values.empty());
    EXPECT_EQ(model->blocks[0].proj_weight.row_scales.size(), 4u);
}

TEST(SentenceModelFile, WidensHalvesExactly) {
    SentenceModelShape shape;
    shape.vector_dtype = "F16";
    SafetensorsFile file = random_sentence_model(shape);
    // One value per case of half_to_float: a normal number, the smallest subnormal, an infinity
    // and a NaN with a payload bit. The width is 4, so exactly four halves fit.
    file.find("ln_f.weight")->data = halves({0x3C00, 0x0001, 0xFC00, 0x7E01});
    // Negative zero, the largest subnormal, the largest finite half, and 0x3555 with exponent 13
    // and mantissa 341: (1 + 341/1024) / 4 = 0.333251953125.
    file.find("ln_f.bias")->data = halves({0x8000, 0x03FF, 0x7BFF, 0x3555});
    const auto model = SentenceModel::load_safetensors(file.bytes());
    ASSERT_NE(model, nullptr);
    const auto& w = model->final_norm_weight;
    EXPECT_EQ(w[0], 1.0f);
    EXPECT_EQ(w[1], std::ldexp(1.0f, -24));
    EXPECT_EQ(w[2], -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(w[3]));
    // NaN is unequal even to itself, so the payload can be compared through the bits alone.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(w[3]), 0x7FC02000u) << "the NaN payload is kept";
    const auto& b = model->final_norm_bias;
    // Negative zero compares equal to zero, so the sign needs a test of its own.
    EXPECT_TRUE(std::signbit(b[0]) && b[0] == 0.0f);
    EXPECT_EQ(b[1], 1023.0f * std::ldexp(1.0f, -24));
    EXPECT_EQ(b[2], 65504.0f);
    EXPECT_EQ(b[3], 0.333251953125f);
}

TEST(SentenceModelFile, MapsSingleCharacterTokensOnly) {
    SentenceModelShape shape;
    // Ids 0 and 5 hold the same character and the later one wins. Id 1 has two characters, id 2
    // none and id 3 five, so none of these appears in the map, while id 4 keeps its number despite
    // the gaps.
    shape.vocab = {"你", "你好", "", "<unk>", "好", "你"};
    SafetensorsFile file = random_sentence_model(shape);
    // The values are raw JSON text, so a string brings its own quotes; that is how a bare 7 can
    // stand for a number further down.
    file.extra_metadata = {{"attribution", "\"made for tests\""}, {"license", "\"CC0\""}};
    auto model = SentenceModel::load_safetensors(file.bytes());
    ASSERT_NE(model, nullptr);
    const std::unordered_map<std::uint32_t, std::uint32_t> expected{{0x4F60, 5}, {0x597D, 4}};
    EXPECT_EQ(model->vocabulary, expected) << "a later token of the same character takes the mapping";
    EXPECT_EQ(model->attribution, "made for tests");
    EXPECT_EQ(model->license, "CC0");

    // Non-string elements keep their ids but map nothing; notes that are not strings are left.
    file.vocab = "[\"a\",1,null,\"b\",[\"c\"],\"d\"]";
    file.extra_metadata = {{"attribution", "\"x\""}, {"license", "7"}};
    model = SentenceModel::load_safetensors(file.bytes());
    ASSERT_NE(model, nullptr);
    const std::unordered_map<std::uint32_t, std::uint32_t> mixed{{'a', 0}, {'b', 3}, {'d', 5}};
    EXPECT_EQ(model->vocabulary, mixed);
    EXPECT_EQ(model->attribution, "x");
    EXPECT_EQ(model->license, "");
}

// Guards the leniency of the loader: a stricter check added there would turn away files that load
// today. Each case starts from a fresh valid file and changes it in one respect.
TEST(SentenceModelFile, AcceptsUnusualButReadableFiles) {
    struct Case {
        const char* name;
        SentenceModelShape shape;
        std::function<void(SafetensorsFile&)> change;
    };
    SentenceModelShape wide;
    wide.width = 96;
    wide.heads = 4;
    // With width 1 the norm vectors have one element and the proj matrix is 1 x 1, so a tensor
    // without any dimensions has the right count.
    SentenceModelShape one_wide;
    one_wide.width = 1;
    one_wide.heads = 1;
    const Case cases[] = {
        {"n_embd 96 with n_head 4", wide, [](SafetensorsFile&) {}},
        {"numbers truncate toward zero", {},
         [](SafetensorsFile& f) {
             // Cut down to whole numbers these are 6, 1, 2, 4 and 8, the sizes the generated
             // tensors already have; rounding up would give 7 tokens and a mismatch.
             f.config = "{\"vocab\":6.9,\"n_layer\":1.5,\"n_head\":2.99,\"n_embd\":4.0,\"context\":8.2}";
         }},
        {"an empty bias", {},
         [](SafetensorsFile& f) {
             // Shape and data must shrink together: a shape of [0] asks for no elements, and
             // leftover bytes would be refused as a mismatch.
             f.find("blocks.0.qkv.bias")->shape = {0};
             f.find("blocks.0.qkv.bias")->data.clear();
         }},
        {"the first entry of a repeated name counts", {},
         [](SafetensorsFile& f) {
             auto copy = *f.find("ln_f.bias");
             // The loader cannot read BF16, so the file loads only if the second entry is ignored;
             // were it to replace the first, the result would be an unsupported dtype.
             copy.dtype = "BF16";
             f.tensors.push_back(copy);
         }},
        {"a header that strict JSON refuses: '+', a raw tab, a byte that is not UTF-8", {},
         [](SafetensorsFile& f) {
             f.extra_metadata = {{"attribution", "\"caf\xC3\tx\""}};
             // The text starts with a comma because it continues the list of header members.
             f.extra_header = ",\"note\":[+1,\"\x80\"]";
         }},
        {"unused tensors and non-object members are skipped", {},
         [](SafetensorsFile& f) {
             // F64 is refused when a tensor is read, not when it is indexed, so it does no harm
             // under a name the model never asks for.
             f.tensors.push_back({"extra", "F64", {1}, std::string(8, '\0'), {}});
             f.extra_header = ",\"note\":\"text\",\"count\":3,\"list\":[1]";
         }},
        {"a missing shape means no dimensions", one_wide,
         [](SafetensorsFile& f) { f.find("ln_f.bias")->write_shape = false; }},
        {"a scalar I8 matrix has one row", one_wide,
         [](SafetensorsFile& f) {
             auto* w = f.find("blocks.0.proj.weight");
             w->dtype = "I8";
             // No dimensions means one required element and one row, which the single data byte
             // and the single scale satisfy.
             w->shape = {};
             w->data = "\x05";
             f.tensors.push_back({"blocks.0.proj.weight.scale", "F32", {1}, std::string(4, '\0'), {}});
         }},
    };
    for (const Case& c : cases) {
        SafetensorsFile file = random_sentence_model(c.shape);
        c.change(file);
        // Comparing with the whole text makes a failure print the loader's reason beside the case
        // name.
        EXPECT_EQ(load_error(file.bytes()), "<loaded>") << c.name;
    }
}

// Every refusal of a file, with the reason the loader gives (null for the caller).
TEST(SentenceModelFile, RefusesBrokenFiles) {
    // The bytes come from a function, so each file is built when its case runs and no case can
    // alter another's file.
    struct Case {
        const char* name;
        std::function<std::string()> bytes;
        std::string error;  // a part of the reason
    };
    // Wraps a change to a valid file into a function that builds the bytes later. Both arguments
    // are captured by value because they are gone by the time the case runs.
    auto model = [](const std::function<void(SafetensorsFile&)>& change, SentenceModelShape shape = {}) {
        return [change, shape] {
            SafetensorsFile file = random_sentence_model(shape);
            change(file);
            return file.bytes();
        };
    };
    // Replaces the whole configuration text, so each case spells out all the members it wants to
    // keep. The tensors still have the fixture's sizes.
    auto config = [&](const std::string& text) { return model([text](SafetensorsFile& f) { f.config = text; }); };
    // Adds members after the tensors. The cases use a tensor "x" that the model does not read,
    // which shows that malformed index entries are refused even when unused.
    auto header = [&](const std::string& members) {
        return model([members](SafetensorsFile& f) { f.extra_header = members; });
    };
    const std::string good = random_sentence_model({}).bytes();
    SentenceModelShape quantized;
    quantized.matrix_dtype = "I8";
    // In the fixture this matrix has 12 rows of 4, so 48 bytes when quantized, with 12 scales of 4
    // bytes each.
    const std::string q = "blocks.0.qkv.weight";

    // Some numbers sit exactly on a limit. A header length of good.size() - 7 is one more than the
    // bytes behind the length field. A vocabulary of 2^62 times width 4 is 2^64, the first product
    // that overflows, as is 2^32 x 2^32. The huge n_layer must fail at blocks.1 because the
    // fixture has a single block, and it must do so without allocating for the claimed number.
    const Case cases[] = {
        {"7 bytes", [&] { return good.substr(0, 7); }, "file too short"},
        {"header length 0", [&] { return with_header_length(good, 0); }, "empty header"},
        {"header length beyond the file", [&] { return with_header_length(good, good.size() - 7); }, "longer than"},
        {"header length 2^64-1", [&] { return with_header_length(good, ~0ull); }, "longer than"},
        {"header not JSON", [] { return with_header("{\"a\":"); }, "json:"},
        {"header an array", [] { return with_header("[]"); }, "not an object"},
        {"no __metadata__", [] { return with_header("{\"tok.weight\":{}}"); }, "__metadata__"},
        {"metadata not an object", [] { return with_header("{\"__metadata__\":[]}"); }, "__metadata__"},
        {"config not a string", [] { return with_header("{\"__metadata__\":{\"config\":{},\"vocab\":\"[]\"}}"); },
         "config or vocab"},
        {"no vocab", [] { return with_header("{\"__metadata__\":{\"config\":\"{}\"}}"); }, "config or vocab"},
        {"config not JSON", config("{"), "json:"},
        {"config an array", config("[6,1,2,4,8]"), "config missing vocab"},
        {"config without context", config("{\"vocab\":6,\"n_layer\":1,\"n_head\":2,\"n_embd\":4}"),
         "config missing context"},
        {"context as a string", config("{\"vocab\":6,\"n_layer\":1,\"n_head\":2,\"n_embd\":4,\"context\":\"8\"}"),
         "config missing context"},
        {"n_embd 96 with n_head 5", config("{\"vocab\":6,\"n_layer\":1,\"n_head\":5,\"n_embd\":96,\"context\":8}"),
         "config sizes are invalid"},
        {"n_head 0", config("{\"vocab\":6,\"n_layer\":1,\"n_head\":0,\"n_embd\":4,\"context\":8}"), "invalid"},
        {"n_layer 0", config("{\"vocab\":6,\"n_layer\":0,\"n_head\":2,\"n_embd\":4,\"context\":8}"), "invalid"},
        {"context 0.5", config("{\"vocab\":6,\"n_layer\":1,\"n_head\":2,\"n_embd\":4,\"context\":0.5}"), "invalid"},
        {"a negative number", config("{\"vocab\":6,\"n_layer\":-1,\"n_head\":2,\"n_embd\":4,\"context\":8}"),
         "config n_layer: number out of range"},
        {"a number of 2^64", config("{\"vocab\":6,\"n_layer\":1,\"n_head\":2,\"n_embd\":4,\"context\":1.8446744073709552e19}"),
         "config context: number out of range"},
        {"vocab x n_embd overflows",
         config("{\"vocab\":4611686018427387904,\"n_layer\":1,\"n_head\":2,\"n_embd\":4,\"context\":8}"),
         "size overflows"},
        {"n_embd x context overflows",
         config("{\"vocab\":6,\"n_layer\":1,\"n_head\":1,\"n_embd\":4294967296,\"context\":4294967296}"),
         "size overflows"},
        {"vocab one short", model([](SafetensorsFile& f) { f.vocab = "[\"a\",\"b\",\"c\",\"d\",\"e\"]"; }),
         "vocab does not match"},
        {"vocab not an array", model([](SafetensorsFile& f) { f.vocab = "{}"; }), "vocab does not match"},
        {"a huge n_layer",
         config("{\"vocab\":6,\"n_layer\":1000000000000000,\"n_head\":2,\"n_embd\":4,\"context\":8}"),
         "missing tensor blocks.1.ln1.weight"},
        {"an entry without dtype", header(",\"x\":{\"data_offsets\":[0,0]}"), "x: dtype missing"},
        {"a dtype that is not text", header(",\"x\":{\"dtype\":1,\"data_offsets\":[0,0]}"), "x: dtype missing"},
        {"three data offsets", header(",\"x\":{\"dtype\":\"F32\",\"data_offsets\":[0,4,8]}"),
         "x: data_offsets missing"},
        {"no data offsets", header(",\"x\":{\"dtype\":\"F32\"}"), "x: data_offsets missing"},
        {"a text offset", header(",\"x\":{\"dtype\":\"F32\",\"data_offsets\":[\"0\",4]}"),
         "x: data_offsets missing"},
        {"a negative offset", header(",\"x\":{\"dtype\":\"F32\",\"data_offsets\":[-4,4]}"),
         "x begin: number out of range"},
        {"a non-numeric dimension", header(",\"x\":{\"dtype\":\"F32\",\"shape\":[\"2\"],\"data_offsets\":[0,8]}"),
         "x: shape is not numeric"},
        {"an empty range", model([](SafetensorsFile& f) { f.find("ln_f.bias")->offsets = {{0, 0}}; }),
         "ln_f.bias: shape does not match data"},
        {"missing tensor", model([](SafetensorsFile& f) { f.remove("ln_f.bias"); }), "missing tensor ln_f.bias"},
        {"BF16", model([](SafetensorsFile& f) { f.find("blocks.0.ln1.weight")->dtype = "BF16"; }),
         "blocks.0.ln1.weight: unsupported dtype BF16"},
        {"F64", model([](SafetensorsFile& f) { f.find("tok.weight")->dtype = "F64"; }),
         "tok.weight: unsupported dtype F64"},
        {"an I8 bias",
         model([](SafetensorsFile& f) {
             // The bias is made a complete I8 tensor, with 12 elements and 12 scales, so that read
             // accepts it and the refusal can come from read_float alone.
             auto* bias = f.find("blocks.0.qkv.bias");
             bias->dtype = "I8";
             bias->data = std::string(12, '\x01');
             f.tensors.push_back({"blocks.0.qkv.bias.scale", "F32", {12}, std::string(48, '\0'), {}});
         }),
         "blocks.0.qkv.bias is quantized but must be float"},
        {"an I8 weight without scale", model([&](SafetensorsFile& f) { f.remove(q + ".scale"); }, quantized),
         q + ": missing scale"},
        {"a scale of the wrong length",
         model([&](SafetensorsFile& f) { f.find(q + ".scale")->data.resize(11 * 4); }, quantized),
         q + ": scale length does not match rows"},
        {"a first dimension of 0", model([&](SafetensorsFile& f) { f.find(q)->shape = {0, 48}; }, quantized),
         q + ": scale length does not match rows"},
        {"I8 offsets out of range",
         model([&](SafetensorsFile& f) { f.find(q)->offsets = {{0, 1u << 20}}; }, quantized),
         q + ": offsets out of range"},
        {"scale offsets out of range",
         model([&](SafetensorsFile& f) { f.find(q + ".scale")->offsets = {{8, 4}}; }, quantized),
         "tensor offsets out of range"},
        {"float offsets past the data", model([](SafetensorsFile& f) { f.find("ln_f.bias")->offsets = {{0, 1u << 20}}; }),
         "tensor offsets out of range"},
        {"float offsets backwards", model([](SafetensorsFile& f) { f.find("ln_f.bias")->offsets = {{16, 0}}; }),
         "tensor offsets out of range"},
        {"shape against data", model([](SafetensorsFile& f) { f.find("ln_f.bias")->shape = {5}; }),
         "ln_f.bias: shape does not match data"},
        {"I8 shape against data",
         model([&](SafetensorsFile& f) { f.find(q)->data.pop_back(); }, quantized),
         q + ": shape does not match data"},
        {"a shape whose product overflows",
         model([](SafetensorsFile& f) { f.find("ln_f.bias")->shape = {1ull << 32, 1ull << 32, 2}; }),
         "ln_f.bias: size overflows"},
        {"element counts", model([](SafetensorsFile& f) {
             auto* w = f.find("blocks.0.qkv.weight");
             // Shape and data agree, 16 floats in 64 bytes, so the tensor itself reads well; the
             // refusal must come from the comparison with the 48 elements the configuration asks
             // for.
             w->shape = {4, 4};
             w->data.resize(64);
         }),
         "element counts do not match"},
        {"ln_f of another width", model([](SafetensorsFile& f) {
             auto* w = f.find("ln_f.weight");
             // Five floats in 20 bytes are consistent in themselves but do not fit a width of 4.
             w->shape = {5};
             w->data.resize(20);
         }),
         "element counts do not match"},
        {"a layer norm of another width", model([](SafetensorsFile& f) {
             auto* w = f.find("blocks.0.ln2.weight");
             // Norms inside a block are not part of the element count comparison, so this reaches
             // check_length and the reason names the tensor.
             w->shape = {3};
             w->data.resize(12);
         }),
         "blocks.0.ln2.weight: length does not match the model"},
        {"a bias of another width", model([](SafetensorsFile& f) {
             auto* b = f.find("blocks.0.fc.bias");
             // The fc layer has 4n = 16 outputs, so a bias of n = 4 values is too short even
             // though other biases have that length.
             b->shape = {4};
             b->data.resize(16);
         }),
         "blocks.0.fc.bias: length does not match the model"},
        {"quantized rows against outputs",
         model([&](SafetensorsFile& f) {
             // 6 x 8 is still 48 elements and the six scales match the six rows, so every earlier
             // check passes and check_rows has to notice that 12 rows are needed.
             f.find(q)->shape = {6, 8};
             f.find(q + ".scale")->shape = {6};
             f.find(q + ".scale")->data.resize(24);
         }, quantized),
         q + ": rows do not match the model"},
    };
    for (const Case& c : cases) {
        // A match on part of the reason is enough, so the wording around it can change without
        // breaking the case.
        const std::string error = load_error(c.bytes());
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
}

TEST(SentenceModelFile, DecodesUtf8AsTheTokenizerReadsIt) {
    struct Case {
        std::string bytes;
        std::vector<std::uint32_t> code_points;
    };
    // The expected values follow from the payload bits: F0 9F 98 80 joins to 0x1F600, C0 AF to
    // 0x2F and ED A0 80 to 0xD800. The z behind the first of these also ends the hex escape, since
    // it is not a hex digit.
    const Case cases[] = {
        {"\x41\xC3\xA9\xE4\xB8", {0x41, 0xE9, 0xFFFD}},     // cut off: stops
        {"\x41\x80\x42", {0x41, 0xFFFD, 0x42}},             // stray continuation
        {"\xC3\x41", {0xFFFD, 0x41}},                       // broken: resumes after the lead
        {"\xF0\x9F\x98\x80z", {0x1F600, 'z'}},
        {"\xF8\x41", {0xFFFD, 0x41}},                       // 11111xxx
        {"\xC0\xAF", {0x2F}},                               // overlong, not checked
        {"\xED\xA0\x80", {0xD800}},                         // surrogate, not checked
        {"\xE4\xB8\x41\x42", {0xFFFD, 0xFFFD, 0x41, 0x42}},  // E4 broken, then B8 stray
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_utf8(c.bytes), c.code_points);
}

// Gives each test its own directory. The tests need names that were not requested earlier in the
// process, because the cache would answer with the earlier result, null included.
class SentenceModelCache : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    // Paths are unique per test: the cache lives as long as the process.
    std::string path(const std::string& name) { return (dir / name).string(); }
};

TEST_F(SentenceModelCache, LoadsAPathOnceForAllThreads) {
    const std::string file = path("sentence-model.safetensors");
    testsupport::write_file(file, random_sentence_model({}).bytes());
    // Each thread writes its own slot, so the slots need no lock; they start as null, which the
    // assertion below would catch.
    const SentenceModel* seen[4] = {};
    std::vector<std::thread> threads;
    for (auto& slot : seen) threads.emplace_back([&slot, &file] { slot = load_sentence_model(file); });
    // All threads must be finished before the slots are read and before the captured path goes out
    // of scope.
    for (auto& t : threads) t.join();
    ASSERT_NE(seen[0], nullptr);
    // Equal pointers show that the threads share one model and not equal copies of it.
    for (const SentenceModel* model : seen) EXPECT_EQ(model, seen[0]);

    // With the file gone, another read would fail and return null, so the same pointer afterwards
    // proves that the cache answered.
    std::filesystem::remove(file);
    EXPECT_EQ(load_sentence_model(file), seen[0]) << "never read again";
}

TEST_F(SentenceModelCache, AFailedPathStaysFailed) {
    const std::string file = path("missing.safetensors");
    // This first request fails and stores the null; the file written next must not change the
    // answer.
    EXPECT_EQ(load_sentence_model(file), nullptr);
    testsupport::write_file(file, random_sentence_model({}).bytes());
    EXPECT_EQ(load_sentence_model(file), nullptr);
    // Goes around the cache and succeeds, which shows that the file is good and the null above
    // came from the stored failure.
    EXPECT_NE(SentenceModel::load_file(file), nullptr);
}

TEST_F(SentenceModelCache, FilesThatCannotBeModels) {
    std::string error;
    // A directory exists but is not a regular file, so it has no bytes to load.
    EXPECT_EQ(SentenceModel::load_file(dir.path().string(), &error), nullptr);
    EXPECT_EQ(SentenceModel::load_file("", &error), nullptr);
    testsupport::write_file(path("empty"), "");
    EXPECT_EQ(SentenceModel::load_file(path("empty"), &error), nullptr);
    // An empty file can be read, so it must get its own reason and not the one for unreadable
    // paths.
    EXPECT_EQ(error, "empty file");
    // Refused by its size, before anything is read (the file is sparse).
    testsupport::write_file(path("huge"), "");
    // One byte above the limit, the smallest size that must be refused.
    std::filesystem::resize_file(path("huge"), kMaxModelFileBytes + 1);
    EXPECT_EQ(SentenceModel::load_file(path("huge"), &error), nullptr);
    EXPECT_NE(error.find("too large"), std::string::npos) << error;
    // A FIFO is refused, never waited on.
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none here: a
    // loader that opened it that way would hang the test instead of failing it.
    EXPECT_EQ(SentenceModel::load_file(path("fifo"), &error), nullptr);
}

}  // namespace
}  // namespace neural
