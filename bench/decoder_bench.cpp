// Lattice beam decoding per input length, without and with the n-gram model, over a synthetic
// dictionary shaped like the real one (many one-syllable words, fewer longer ones).
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/decoders/lattice_decoder.h"

namespace {

// Must stay at least as long as the largest length registered below: 21 syllables for lengths up
// to 20.
const std::vector<std::string> kSentence = {"wo",  "men",  "zhong", "guo",  "ren", "dou",  "shi",
                                            "fei", "chang", "xi",   "huan", "chi", "fan",  "de",
                                            "zhe", "ge",   "wen",  "ti",   "qi",  "shi",  "yi"};

const std::vector<std::string> kCharacters = {"我", "们", "中", "国", "人", "都", "是", "非", "常", "喜",
                                              "欢", "吃", "饭", "的", "这", "个", "问", "题", "其", "实",
                                              "一", "你", "好", "世", "界", "天", "气", "很", "大", "小"};

// Words for a span: 32 for one syllable, 8 for two, 2 for three, none longer.
std::vector<quanpin::LatticeLexeme> synthetic_lexemes(const std::vector<std::string>& syllables) {
    // Indexed by syllable count; the 0 in front gives an empty span no words, and the length test
    // below keeps longer spans from reading past the end.
    static const std::size_t counts[] = {0, 32, 8, 2};
    const std::size_t length = syllables.size();
    const std::size_t count = length < 4 ? counts[length] : 0;
    const std::string key = quanpin::join_syllables(syllables);
    // The same key gives the same words throughout a run, so every iteration decodes the same
    // lattice.
    const std::size_t seed = std::hash<std::string>{}(key);
    std::vector<quanpin::LatticeLexeme> out;
    for (std::size_t k = 0; k < count; ++k) {
        std::string text;
        // Steps of 7 between words and 3 between characters spread the picks over the 30
        // characters: with a seed of 5, word k = 1 of two syllables takes characters 12 and 15.
        for (std::size_t c = 0; c < length; ++c) text += kCharacters[(seed + 7 * k + 3 * c) % kCharacters.size()];
        // Weights fall as 100000, 50000, 33333 and so on.
        out.push_back({key, text, static_cast<std::int64_t>(100000 / (k + 1)), 0.0});
    }
    return out;
}

// A null model means decoding without one; a model that is given but not loaded skips the
// benchmark. Words the search looks up are built inside the timed loop, so their cost is part of
// the figures.
void decode(benchmark::State& state, ngram::NgramModel* model) {
    if (model != nullptr && !model->loaded()) {
        state.SkipWithError("the n-gram model is not installed");
        return;
    }
    const std::vector<std::string> syllables(kSentence.begin(), kSentence.begin() + state.range(0));
    const quanpin::LatticeLookup lookup = synthetic_lexemes;
    quanpin::DecodeOptions options;
    options.model = model;
    for (auto _ : state) benchmark::DoNotOptimize(quanpin::beam_search(syllables, lookup, options));
}

void BM_DecodeWithoutModel(benchmark::State& state) {
    decode(state, nullptr);
}

void BM_DecodeWithModel(benchmark::State& state) {
#ifdef CORVANE_REAL_LM
    // Held here for the whole call, because decode gets only the raw pointer.
    const std::shared_ptr<ngram::NgramModel> model = ngram::NgramModel::get_shared(CORVANE_REAL_LM);
    decode(state, model.get());
#else
    state.SkipWithError("the n-gram model is not installed");
#endif
}

// Lengths 2, 5, 8, 11, 14, 17 and 20, the same for both so that the rows can be compared.
BENCHMARK(BM_DecodeWithoutModel)->DenseRange(2, 20, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeWithModel)->DenseRange(2, 20, 3)->Unit(benchmark::kMicrosecond);

}  // namespace
