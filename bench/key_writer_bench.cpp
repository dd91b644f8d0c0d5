// The settings writer's text tools on files of growing length: the cost per key line should
// stay flat (the writer runs under the settings lock, so a slow walk blocks every reader).
#include <benchmark/benchmark.h>

#include <string>

#include "config/key_writer.h"

namespace {

std::string settings_text(int key_lines) {
    std::string text = "[t]\n";
    for (int i = 0; i < key_lines; ++i)
        text += "key_" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    return text + "[u]\nlast = true\n";
}

void lengths(benchmark::internal::Benchmark* b) {
    for (int n : {1000, 10000, 40000, 160000}) b->Arg(n);
}

void BM_ReadKeyValues(benchmark::State& state) {
    const std::string text = settings_text(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(config::read_key_values(text));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadKeyValues)->Apply(lengths)->Unit(benchmark::kMillisecond);

// Replacing the last key and adding one, as a write of two keys does.
void BM_EditLargeFile(benchmark::State& state) {
    const std::string original = settings_text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::string text = original;
        config::replace_key_value(text, "u", "last", "false");
        config::append_key_value(text, "t", "added", "1");
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EditLargeFile)->Apply(lengths)->Unit(benchmark::kMillisecond);

}  // namespace
