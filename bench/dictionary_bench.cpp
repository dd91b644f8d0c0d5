// Typing real clauses key by key through segmentation and the lattice decoder, over orvel.db and
// sc.lm of the prepared data folder: dictionary look-ups per key and time per key.
//
// Four ways of making the look-ups: a statement cache alone, each statement in its own implicit
// transaction (how the decoder was fed before the dictionary object); the same inside one read
// transaction per key; the dictionary's memoised look-up; and the memoised look-up inside one
// read transaction per key, as the dictionary serves a key stroke. The clauses are the 500
// heaviest keys of four to seven syllables in the real dictionary. Skips when the data folder
// has not been prepared.
#include <benchmark/benchmark.h>

#include "bench/everyday_sentences.h"
#include "bench/prepared_data.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/sqlite_db.h"
#include "engine/decoders/lattice_decoder.h"
#include "engine/dictionaries/lattice_lookup.h"
#include "engine/dictionaries/quanpin_dictionary.h"
#include "engine/ngram/ngram_model.h"
#include "engine/schemes/quanpin_segmentation.h"
#include "engine/userdict/journal.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kClauses = 500;

// The sentences, then the letters of the heaviest keys of four to seven syllables, heaviest
// first, up to 500 clauses.
std::vector<std::string> load_clauses(const fs::path& database) {
    const auto db = app::sqlite::open(database, app::sqlite::OpenMode::read_only, 5000);
    std::vector<std::pair<std::int64_t, std::string>> keys;
    for (std::size_t count = 4; count <= 7; ++count) {
        for (char letter = 'a'; letter <= 'z'; ++letter) {
            const std::string table = user_dictionary::pinyin_table_name(count, letter);
            app::sqlite::Statement rows(db.get(), "SELECT key, weight FROM " + app::sqlite::quote_identifier(table) +
                                                    " ORDER BY weight DESC LIMIT 500");
            while (rows && rows.step_row()) keys.emplace_back(rows.column_int64(1), rows.column_text(0));
        }
    }
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::vector<std::string> clauses(std::begin(bench::kEverydaySentences), std::end(bench::kEverydaySentences));
    for (const auto& [weight, key] : keys) {
        std::string letters;
        for (const char c : key)
            if (c != '\'') letters += c;
        if (std::find(clauses.begin(), clauses.end(), letters) == clauses.end()) clauses.push_back(letters);
        if (clauses.size() == kClauses) break;
    }
    return clauses;
}

enum Mode : std::int64_t { kStatementCache = 0, kStatementCacheOneRead = 1, kMemo = 2, kMemoOneRead = 3 };

void BM_TypeClauses(benchmark::State& state) {
    const fs::path folder = bench::prepared_data_folder();
    if (!fs::is_regular_file(folder / "orvel.db")) {
        state.SkipWithError("the data folder has not been prepared (tools/prepare-resources.py)");
        return;
    }
    static const std::vector<std::string> clauses = load_clauses(folder / "orvel.db");
    static quanpin::QuanpinDictionary dictionary("", user_dictionary::RuntimeDirectories::defaults(app::DataPaths{folder}));
    const auto mode = static_cast<Mode>(state.range(0));
    const bool memo = mode == kMemo || mode == kMemoOneRead;

    // The plain look-up runs on a connection of its own, as the decoder's callers opened one.
    const auto plain_db = app::sqlite::open(folder / "orvel.db", app::sqlite::OpenMode::read_only, 5000);
    app::sqlite::StatementCache plain_statements;
    const quanpin::LatticeLookup plain =
        quanpin::make_lattice_db_lookup(plain_db.get(), plain_statements, 32, tarnwick::FuzzyPinyinOptions{});
    const quanpin::LatticeLookup memoised = dictionary.lattice_lookup(32, true);

    quanpin::DecodeOptions options;
    if (dictionary.ngram_model()->loaded()) options.model = dictionary.ngram_model();

    std::uint64_t keys = 0;
    std::uint64_t lookups = 0;
    Clock::duration lookup_time{};
    Clock::duration key_time{};
    const quanpin::LatticeLookup counted = [&](const std::vector<std::string>& syllables) {
        ++lookups;
        const auto start = Clock::now();
        auto words = memo ? memoised(syllables) : plain(syllables);
        lookup_time += Clock::now() - start;
        return words;
    };
    auto type_key = [&](const std::string& input) {
        std::vector<std::string> syllables;
        if (memo) {
            syllables = dictionary.syllables_for(input, "", true);
        } else {
            const auto splits = quanpin::segment_input(input, "correction", true);
            if (!splits.empty()) syllables = quanpin::normalize_syllables(splits.front());
        }
        benchmark::DoNotOptimize(quanpin::beam_search(syllables, counted, options));
    };
    const std::uint64_t database_before = dictionary.lookup_counts().database;
    for (auto _ : state) {
        state.PauseTiming();
        dictionary.clear_caches();
        state.ResumeTiming();
        for (const std::string& clause : clauses) {
            for (std::size_t typed = 1; typed <= clause.size(); ++typed) {
                const auto start = Clock::now();
                const std::string input = clause.substr(0, typed);
                if (mode == kMemoOneRead) {
                    const auto scope = dictionary.read_transaction();
                    type_key(input);
                } else if (mode == kStatementCacheOneRead) {
                    const app::sqlite::ReadTransaction scope(plain_db.get());
                    type_key(input);
                } else {
                    type_key(input);
                }
                key_time += Clock::now() - start;
                ++keys;
            }
        }
    }
    const std::uint64_t database = memo ? dictionary.lookup_counts().database - database_before : lookups;
    const double per_key = keys ? 1.0 / static_cast<double>(keys) : 0.0;
    state.counters["keys"] = static_cast<double>(keys);
    state.counters["lookups_per_key"] = static_cast<double>(lookups) * per_key;
    state.counters["db_lookups_per_key"] = static_cast<double>(database) * per_key;
    state.counters["lookup_us_per_key"] =
        std::chrono::duration<double, std::micro>(lookup_time).count() * per_key;
    state.counters["us_per_key"] = std::chrono::duration<double, std::micro>(key_time).count() * per_key;
}

BENCHMARK(BM_TypeClauses)
    ->ArgName("mode")
    ->Arg(kStatementCache)
    ->Arg(kStatementCacheOneRead)
    ->Arg(kMemo)
    ->Arg(kMemoOneRead)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
