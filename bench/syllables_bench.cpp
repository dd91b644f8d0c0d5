// Full-pinyin segmentation and typo correction per input length, and the one-time table builds.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/schemes/quanpin_segmentation.h"
#include "engine/schemes/syllables.h"
#include "engine/schemes/typo_segmentation.h"
#include "engine/schemes/typo_table.h"

namespace {

// The first `length` letters of a long sentence typed in pinyin.
std::string clean_input(std::size_t length) {
    // The cut counts letters, not syllables, so an input can end inside one: 8 gives "womenzho",
    // which stops partway through "zhong".
    static const std::string sentence =
        "womenzhongguorendoushifeichangxihuanchifandezhegewentiqishiyijingtaolunlehenjiulesuoyixian"
        "zaibuyong"
        "zaishuolewomenyiqichuqukankanbashijianyijinghenwanlemingtianjianba";
    // substr clamps at the end of the sentence, so a size beyond it would keep its own label but
    // measure the same text.
    return sentence.substr(0, length);
}

// The same sentence with a swapped or missing letter every few syllables.
std::string typo_input(std::size_t length) {
    // The first swap, "gn" for "ng", starts at the ninth letter, so sizes 4 and 8 give the same
    // text as clean_input and only 16 and up contain a typo.
    static const std::string sentence =
        "womenzhognguorendoushifeichagnxihaunchifandezhegewentiqishiyijingtaolunlehenjiuelsuoyixain"
        "zaibuyogn"
        "zaishuolewomenyiqichuqukankanbashijianyijinghenwanlemingtainjianba";
    return sentence.substr(0, length);
}

// Many short keys with many entries each: the widest columns the search can meet.
std::string hostile_input(std::size_t length) {
    // Whole nine-letter chunks are appended until the length is reached, then the excess is cut:
    // 64 takes eight chunks, 72 letters, and drops the last 8.
    std::string text;
    while (text.size() < length) text += "uanianiao";
    return text.substr(0, length);
}

// Each size doubles the one before, so time that doubles from row to row means linear cost.
void lengths(benchmark::internal::Benchmark* b) {
    for (int n : {4, 8, 16, 32, 64}) b->Arg(n);
}

void BM_SplitSyllablesWhole(benchmark::State& state) {
    const auto input = clean_input(static_cast<std::size_t>(state.range(0)));
    // Called before the timed loop so that a set built on first use is not charged to the first
    // iteration.
    pinyin::syllable_set();
    for (auto _ : state) benchmark::DoNotOptimize(pinyin::split_syllables(input, true));
}
BENCHMARK(BM_SplitSyllablesWhole)->Apply(lengths);

void BM_SegmentCorrection(benchmark::State& state) {
    const auto input = typo_input(static_cast<std::size_t>(state.range(0)));
    quanpin::typo_pair_table();
    for (auto _ : state)
        benchmark::DoNotOptimize(quanpin::segment_input(input, "correction", true));
}
BENCHMARK(BM_SegmentCorrection)->Apply(lengths);

// Takes the same input as BM_SegmentCorrection, so rows of equal length compare the two modes
// directly.
void BM_SegmentGreedy(benchmark::State& state) {
    const auto input = typo_input(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(quanpin::segment_input(input, "greedy", false));
}
BENCHMARK(BM_SegmentGreedy)->Apply(lengths);

// The graph is rebuilt in each iteration, so the time covers both building it and enumerating its
// splits.
void BM_SyllableGraphSplits(benchmark::State& state) {
    const auto input = clean_input(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(pinyin::enumerate_splits(pinyin::syllable_graph(input), 32));
}
BENCHMARK(BM_SyllableGraphSplits)->Apply(lengths);

void BM_TypoLattice(benchmark::State& state) {
    const auto input = typo_input(static_cast<std::size_t>(state.range(0)));
    pinyin::typo_table();
    for (auto _ : state) benchmark::DoNotOptimize(pinyin::typo_lattice_columns(input, 15, 9));
}
BENCHMARK(BM_TypoLattice)->Apply(lengths);

// The search arguments match BM_TypoLattice, so at equal length the input alone accounts for the
// difference.
void BM_TypoLatticeHostile(benchmark::State& state) {
    const auto input = hostile_input(static_cast<std::size_t>(state.range(0)));
    pinyin::typo_table();
    for (auto _ : state) benchmark::DoNotOptimize(pinyin::typo_lattice_columns(input, 15, 9));
}
BENCHMARK(BM_TypoLatticeHostile)->Apply(lengths);

void BM_BestTypoSegmentation(benchmark::State& state) {
    const auto input = typo_input(static_cast<std::size_t>(state.range(0)));
    pinyin::typo_table();
    for (auto _ : state) benchmark::DoNotOptimize(pinyin::best_typo_segmentation(input, 15));
}
BENCHMARK(BM_BestTypoSegmentation)->Apply(lengths);

// What the first caller pays: every row table, the generated rows and the hash map.
void BM_TypoTableBuild(benchmark::State& state) {
    // Keeps first-use work out of the timing; the loop then calls the build functions directly,
    // because a table already built would cost next to nothing to fetch.
    pinyin::typo_table();
    for (auto _ : state) {
        // One iteration adds up six calls: four row kinds here, then the generated substitutions
        // and the table.
        for (std::uint32_t kind : {pinyin::TypoKind::transposition, pinyin::TypoKind::omission,
                                   pinyin::TypoKind::extra_letter, pinyin::TypoKind::substitution})
            benchmark::DoNotOptimize(pinyin::build_typo_rows(kind));
        benchmark::DoNotOptimize(pinyin::build_generated_substitutions());
        benchmark::DoNotOptimize(pinyin::build_typo_table());
    }
}
BENCHMARK(BM_TypoTableBuild)->Unit(benchmark::kMillisecond);

void BM_SegmentTypoPairsBuild(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(quanpin::build_typo_pairs());
}
// Reported in microseconds, unlike BM_TypoTableBuild's milliseconds, so convert before comparing
// the two.
BENCHMARK(BM_SegmentTypoPairsBuild)->Unit(benchmark::kMicrosecond);

}  // namespace
