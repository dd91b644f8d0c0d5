// Japanese conversion on the real dictionary (dict_japanese.dat of the prepared data folder):
// load time, sentence decoding per kana count, and the provider's whole query, also over long
// runs of one syllable. Skips when the data folder has not been prepared. The load reports the
// bytes the decoder keeps.
// Accuracy types each clause of the accuracy set's evaluation part (japanese-accuracy/ in the
// data folder, from tools/japanese_clauses.py) whole as romaji, and reports top-1, top-5 and
// character accuracy of the provider's list (characters: 1 - edit distance of the first
// candidate / characters of the clause, summed over the clauses).
#include <benchmark/benchmark.h>

#include "bench/prepared_data.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/text.h"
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

fs::path evaluation_path() { return bench::prepared_data_folder() / "japanese-accuracy" / "evaluation.tsv"; }

struct Clause {
    std::string text;
    std::string reading;
};

// The first two columns of each line: text, reading in hiragana.
std::vector<Clause> evaluation_clauses() {
    std::vector<Clause> clauses;
    std::ifstream in(evaluation_path());
    std::string line;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const auto end = line.find('\t', tab + 1);
        clauses.push_back({line.substr(0, tab), line.substr(tab + 1, end == std::string::npos ? end : end - tab - 1)});
    }
    return clauses;
}

std::u32string code_points(const std::string& text) {
    std::u32string out;
    for (std::size_t pos = 0; pos < text.size();) {
        const app::utf8_walk::Piece piece = app::utf8_walk::piece_at(text, pos);
        out.push_back(piece.value);
        pos += piece.length;
    }
    return out;
}

void BM_Accuracy(benchmark::State& state) {
    if (skip_without_data(state)) return;
    const std::vector<Clause> clauses = evaluation_clauses();
    if (clauses.empty()) {
        state.SkipWithError("no accuracy set in the data folder (tools/prepare-resources.py builds japanese-accuracy/)");
        return;
    }
    japanese::JapaneseCandidateProvider provider(bench::prepared_data_folder() / "orvel.db", dictionary_path());
    std::size_t typed = 0, untypable = 0, top1 = 0, top5 = 0, characters = 0, wrong = 0;
    for (auto _ : state) {
        typed = untypable = top1 = top5 = characters = wrong = 0;
        for (const Clause& clause : clauses) {
            const std::string romaji = japanese::kana_to_romaji(clause.reading);
            const japanese::RomajiConversion back = japanese::romaji_to_hiragana(romaji);
            if (back.kana != clause.reading || !back.rest.empty()) {
                ++untypable;
                continue;
            }
            auto scheme = japanese::make_romaji_scheme();
            schemes::type_text(*scheme, romaji);
            const std::vector<schemes::WordItem> list = provider.query(scheme->build_query());
            ++typed;
            const std::u32string expected = code_points(clause.text);
            characters += expected.size();
            if (list.empty()) {
                wrong += expected.size();
                continue;
            }
            top1 += list.front().text == clause.text;
            top5 += std::any_of(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(list.size(), 5)),
                                [&](const schemes::WordItem& item) { return item.text == clause.text; });
            wrong += std::min(expected.size(),
                              app::edit_distance(code_points(list.front().text), expected));
        }
    }
    const double n = typed ? static_cast<double>(typed) : 1.0;
    state.counters["clauses"] = static_cast<double>(typed);
    state.counters["untypable"] = static_cast<double>(untypable);
    state.counters["top1_pct"] = 100.0 * static_cast<double>(top1) / n;
    state.counters["top5_pct"] = 100.0 * static_cast<double>(top5) / n;
    state.counters["char_pct"] =
        100.0 * (1.0 - static_cast<double>(wrong) / static_cast<double>(characters ? characters : 1));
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
BENCHMARK(BM_Accuracy)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
