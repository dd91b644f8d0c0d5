// Sentence scoring: the sentence model's forward pass over random weights at the sizes a model
// file may have, and the full-pinyin series of the prepared data folder by input length.
// The series benchmarks skip when the data folder has not been prepared.
#include <benchmark/benchmark.h>

#include "bench/prepared_data.h"

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/dictionaries/quanpin_dictionary.h"
#include "engine/neural/sentence_model.h"

namespace {

// A model with random weights: V characters (the first 3 ids reserved), L blocks, H heads,
// width n, context C; int8 matrices when quantized.
std::unique_ptr<neural::SentenceModel> random_model(std::uint64_t V, std::uint64_t L, std::uint64_t H, std::uint64_t n,
                                                    std::uint64_t C, bool quantized) {
    std::mt19937 random(1);
    std::normal_distribution<float> normal(0.0f, 0.05f);
    std::uniform_int_distribution<int> small(-127, 127);
    auto vector = [&](std::uint64_t size, float base) {
        std::vector<float> v(size);
        for (float& x : v) x = base + normal(random);
        return v;
    };
    auto matrix = [&](std::uint64_t rows, std::uint64_t columns) {
        neural::Tensor t;
        if (quantized) {
            t.quantized = true;
            t.int8_values.resize(rows * columns);
            for (auto& x : t.int8_values) x = static_cast<std::int8_t>(small(random));
            t.row_scales = vector(rows, 0.0005f);
        } else {
            t.values = vector(rows * columns, 0.0f);
        }
        return t;
    };
    auto model = std::make_unique<neural::SentenceModel>();
    model->vocab_size = V;
    model->layer_count = L;
    model->head_count = H;
    model->width = n;
    model->context_length = C;
    for (std::uint32_t id = 3; id < V; ++id) model->vocabulary[0x4E00 + id] = id;
    model->token_embedding = matrix(V, n);
    model->position_embedding = vector(C * n, 0.0f);
    for (std::uint64_t l = 0; l < L; ++l) {
        neural::TransformerBlock b;
        b.ln1_weight = vector(n, 1.0f);
        b.ln1_bias = vector(n, 0.0f);
        b.qkv_weight = matrix(3 * n, n);
        b.qkv_bias = vector(3 * n, 0.0f);
        b.proj_weight = matrix(n, n);
        b.proj_bias = vector(n, 0.0f);
        b.ln2_weight = vector(n, 1.0f);
        b.ln2_bias = vector(n, 0.0f);
        b.fc_weight = matrix(4 * n, n);
        b.fc_bias = vector(4 * n, 0.0f);
        b.out_weight = matrix(n, 4 * n);
        b.out_bias = vector(n, 0.0f);
        model->blocks.push_back(std::move(b));
    }
    model->final_norm_weight = vector(n, 1.0f);
    model->final_norm_bias = vector(n, 0.0f);
    return model;
}

std::string characters(std::uint32_t from, std::size_t count, std::uint64_t V) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t cp = 0x4E00 + 3 + static_cast<std::uint32_t>((from + i * 7) % (V - 3));
        text += static_cast<char>(0xE0 | (cp >> 12));
        text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return text;
}

// Twelve candidates of four to seven characters after a 20-character context, as the reranker
// scores them. Args: V, L, H, n, C, quantized, context kept from the last call.
void BM_ForwardPass(benchmark::State& state) {
    const auto V = static_cast<std::uint64_t>(state.range(0));
    const auto model = random_model(V, static_cast<std::uint64_t>(state.range(1)), static_cast<std::uint64_t>(state.range(2)),
                                    static_cast<std::uint64_t>(state.range(3)), static_cast<std::uint64_t>(state.range(4)),
                                    state.range(5) != 0);
    const bool same_context = state.range(6) != 0;
    std::vector<std::string> candidates;
    for (std::uint32_t i = 0; i < 12; ++i) candidates.push_back(characters(i * 13, 4 + i % 4, V));
    std::uint32_t round = 0;
    for (auto _ : state) {
        const std::string context = characters(same_context ? 0 : ++round, 20, V);
        benchmark::DoNotOptimize(model->forward(context, candidates));
    }
}
BENCHMARK(BM_ForwardPass)
    ->ArgNames({"V", "L", "H", "n", "C", "i8", "kept"})
    ->Args({6000, 2, 4, 64, 32, 0, 0})
    ->Args({6000, 2, 4, 64, 32, 0, 1})
    ->Args({6000, 4, 4, 128, 64, 0, 0})
    ->Args({6000, 4, 4, 128, 64, 1, 0})
    ->Args({8000, 6, 8, 256, 64, 0, 0})
    ->Args({8000, 6, 8, 256, 64, 1, 0})
    ->Args({8000, 6, 8, 256, 64, 0, 1})
    ->Unit(benchmark::kMillisecond);

// The series of the first `syllables` syllables of a clause, with the lattice sentence on:
// cold (every cache emptied first) and warm (the key stroke repeated).
void BM_Series(benchmark::State& state) {
    const std::filesystem::path data = bench::prepared_data_folder();
    if (!std::filesystem::exists(data / "orvel.db")) {
        state.SkipWithError("the data folder has not been prepared");
        return;
    }
    const std::vector<std::string> clause = {"wo", "men", "jin", "tian", "qu",  "xue",
                                             "xiao", "shang", "ke", "le",  "ma", "ne"};
    const auto count = static_cast<std::size_t>(state.range(0));
    const bool cold = state.range(1) != 0;
    const std::vector<std::string> syllables(clause.begin(), clause.begin() + static_cast<std::ptrdiff_t>(count));
    std::string pinyin, letters;
    for (const std::string& s : syllables) {
        pinyin += (pinyin.empty() ? "" : "'") + s;
        letters += s;
    }
    quanpin::QuanpinDictionary dictionary("", user_dictionary::RuntimeDirectories::defaults(app::DataPaths{data}));
    schemes::SentenceOptions options;
    options.sentence_wordlattice = true;
    dictionary.set_sentence_options(options);
    for (auto _ : state) {
        if (cold) dictionary.clear_caches();
        benchmark::DoNotOptimize(dictionary.query_series(letters, pinyin, syllables));
    }
}
BENCHMARK(BM_Series)
    ->ArgNames({"syllables", "cold"})
    ->ArgsProduct({{2, 4, 6, 8, 10, 12}, {1, 0}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
