// Japanese conversion on the real dictionary (dict_japanese.dat of the prepared data folder):
// load time, sentence decoding per kana count, and the provider's whole query, also over long
// runs of one syllable. Skips when the data folder has not been prepared. The load reports the
// bytes the decoder keeps.
#include <benchmark/benchmark.h>

#include "bench/prepared_data.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/utf8_walk.h"
#include "engine/japanese/candidate_provider.h"
#include "engine/japanese/romaji.h"
#include "engine/japanese/romaji_scheme.h"
#include "engine/japanese/sentence_decoder.h"
#include "engine/schemes/typed_keys.h"

namespace {

namespace fs = std::filesystem;

// Ordinary prose, long enough for 40 kana.
constexpr const char* kProse =
    "watashihamainichinihongonobenkyouwoshiteimasugakkounitomodachigatakusanimasu"
    "kyouhatenkigaiinodekoudenisanposhimasu";

fs::path dictionary_path() { return bench::prepared_data_folder() / "dict_japanese.dat"; }

bool skip_without_data(benchmark::State& state) {
    if (fs::is_regular_file(dictionary_path())) return false;
    state.SkipWithError("the data folder has not been prepared (tools/prepare-resources.py)");
    return true;
}

// The romaji of the first `count` kana of the prose.
std::string romaji_of_kana(std::size_t count) {
    const std::string kana = japanese::romaji_to_hiragana(kProse).kana;
    return japanese::kana_to_romaji(app::utf8_walk::first_pieces(kana, count));
}

void BM_LoadDictionary(benchmark::State& state) {
    if (skip_without_data(state)) return;
    for (auto _ : state) {
        japanese::JapaneseSentenceDecoder decoder(dictionary_path());
        benchmark::DoNotOptimize(decoder.loaded());
    }
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(dictionary_path()));
}

void BM_Decode(benchmark::State& state) {
    if (skip_without_data(state)) return;
    const auto decoder = japanese::make_shared_decoder(dictionary_path());
    const japanese::RomajiConversion conversion =
        japanese::romaji_to_hiragana(romaji_of_kana(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(decoder->decode(conversion, 12));
}

// "ka" `count` times: a long composition, whose cost must grow in step with the kana, not faster.
std::string repeated_ka(std::int64_t count) {
    std::string romaji;
    for (std::int64_t i = 0; i < count; ++i) romaji += "ka";
    return romaji;
}

void BM_DecodeRepeated(benchmark::State& state) {
    if (skip_without_data(state)) return;
    const auto decoder = japanese::make_shared_decoder(dictionary_path());
    const japanese::RomajiConversion conversion = japanese::romaji_to_hiragana(repeated_ka(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(decoder->decode(conversion, 12));
    state.SetComplexityN(state.range(0));
}

void BM_ProviderQuery(benchmark::State& state) {
    if (skip_without_data(state)) return;
    japanese::JapaneseCandidateProvider provider(bench::prepared_data_folder() / "orvel.db", dictionary_path());
    auto scheme = japanese::make_romaji_scheme();
    schemes::type_text(*scheme, romaji_of_kana(static_cast<std::size_t>(state.range(0))));
    const schemes::QueryRequest request = scheme->build_query();
    provider.query(request);  // loads the dictionary and opens the database
    for (auto _ : state) benchmark::DoNotOptimize(provider.query(request));
}

// The whole query for a long composition, as one key stroke of it costs.
void BM_ProviderQueryRepeated(benchmark::State& state) {
    if (skip_without_data(state)) return;
    japanese::JapaneseCandidateProvider provider(bench::prepared_data_folder() / "orvel.db", dictionary_path());
    auto scheme = japanese::make_romaji_scheme();
    schemes::type_text(*scheme, repeated_ka(state.range(0)));
    const schemes::QueryRequest request = scheme->build_query();
    provider.query(request);
    for (auto _ : state) benchmark::DoNotOptimize(provider.query(request));
    state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_LoadDictionary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Arg(2)->Arg(6)->Arg(12)->Arg(20)->Arg(40)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeRepeated)
    ->Arg(100)->Arg(400)->Arg(1600)->Arg(6400)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProviderQuery)->Arg(2)->Arg(6)->Arg(12)->Arg(20)->Arg(40)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProviderQueryRepeated)
    ->Arg(100)->Arg(400)->Arg(1600)->Arg(6400)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace
