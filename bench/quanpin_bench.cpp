// The complete full-pinyin query over the prepared data folder, with the default settings.
//
// KeyLatency types clauses letter by letter through the full-pinyin scheme and the engine, as an
// input method does, and reports the time per key (p50, p95, p99, max). Warm: the engine runs on
// from a warm-up pass over other clauses. Cold: every clause starts with emptied caches. The
// sources argument switches sentence sources off one by one, so that the differences split the
// time between the PinyinIME engine's sentence, the lattice sentences, the weighing of other
// readings by their lattice paths, and the rest (analysis, word look-ups, ordering). LibimeKeyLatency types the same clauses into libime.
//
// Accuracy queries each clause of the accuracy set (tools/accuracy_clauses.py over manpages-zh)
// typed whole, and reports top-1, top-5 and character accuracy, for this engine and for libime
// on the same clauses in the same run.
//
// Clauses come from CORVANE_ACCURACY_CLAUSES, else build/accuracy-clauses.tsv; the latency
// benchmarks fall back to a few everyday sentences without it. Skips when the data folder has
// not been prepared.
#include <benchmark/benchmark.h>

#include "bench/prepared_data.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/text.h"
#include "config/settings.h"
#include "engine/dictionaries/quanpin_engine.h"
#include "engine/dictionaries/sentence_sources.h"
#include "engine/schemes/quanpin_scheme.h"
#include "engine/schemes/typed_keys.h"
#include "platform/utf16.h"

#ifdef CORVANE_LIBIME
#include <libime/core/userlanguagemodel.h>
#include <libime/pinyin/pinyincontext.h>
#include <libime/pinyin/pinyindictionary.h>
#include <libime/pinyin/pinyinime.h>
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kLatencyClauses = 500;
constexpr std::size_t kTopN = 5;

struct Clause {
    std::string text;
    std::string letters;
};

constexpr const char* kEverydaySentences[] = {
    "我们一起去吃晚饭吧|womenyiqiquchiwanfanba",
    "今天天气非常好|jintiantianqifeichanghao",
    "他在大学里学习计算机科学|tazaidaxuelixuexijisuanjikexue",
    "请你明天早上把文件发给我|qingnimingtianzaoshangbawenjianfageiwo",
    "这个问题我们需要再讨论一下|zhegewentiwomenxuyaozaitaolunyixia",
    "中国的经济发展得很快|zhongguodejingjifazhandehenkuai",
    "我已经把作业写完了|woyijingbazuoyexiewanle",
    "有什么问题可以随时联系我|youshenmewentikeyisuishilianxiwo",
};

fs::path clause_file() {
    if (const char* env = std::getenv("CORVANE_ACCURACY_CLAUSES")) return env;
#ifdef CORVANE_ACCURACY_CLAUSES
    return CORVANE_ACCURACY_CLAUSES;
#else
    return {};
#endif
}

std::vector<Clause> accuracy_clauses() {
    std::vector<Clause> clauses;
    std::ifstream in(clause_file());
    std::string line;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        Clause clause{line.substr(0, tab), {}};
        for (const char c : line.substr(tab + 1))
            if (c != '\'') clause.letters += c;
        clauses.push_back(std::move(clause));
    }
    return clauses;
}

std::vector<Clause> latency_clauses() {
    std::vector<Clause> clauses = accuracy_clauses();
    if (clauses.empty()) {
        for (const std::string entry : kEverydaySentences) {
            const auto bar = entry.find('|');
            clauses.push_back({entry.substr(0, bar), entry.substr(bar + 1)});
        }
    }
    if (clauses.size() > kLatencyClauses) clauses.resize(kLatencyClauses);
    return clauses;
}

bool data_prepared(benchmark::State& state) {
    if (fs::is_regular_file(bench::prepared_data_folder() / "orvel.db")) return true;
    state.SkipWithError("the data folder has not been prepared (tools/prepare-resources.py)");
    return false;
}

// Which sentence sources stay on, each step switching one more off. Any source on (the keyboard
// sentence model is, by default, even without its file) weighs other splits and corrections by
// their lattice paths, so the last step also shows that arbitration's share.
enum Sources : std::int64_t { kAllSources = 0, kNoEngineSentence = 1, kNoLatticeSentence = 2, kWordsOnly = 3 };

schemes::QueryOptions options_for(Sources sources) {
    const app::DataPaths data{bench::prepared_data_folder()};
    schemes::QueryOptions options = quanpin::quanpin_query_options(config::Settings{}, data);
    if (sources >= kNoEngineSentence) options.sentence_options.sentence_google = false;
    if (sources >= kNoLatticeSentence) options.sentence_options.sentence_wordlattice = false;
    if (sources >= kWordsOnly) options.sentence_options = schemes::SentenceOptions{};
    return options;
}

std::unique_ptr<quanpin::QuanpinEngine> make_engine() {
    const app::DataPaths data{bench::prepared_data_folder()};
    return std::make_unique<quanpin::QuanpinEngine>(user_dictionary::RuntimeDirectories::defaults(data));
}

// This thread's processor time in microseconds: on a busy machine it shows the work of a key
// apart from the waiting (the PinyinIME helper's own work is not in it).
double thread_cpu_micros() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// Types the clause key by key; each key's time covers building the request and the query.
template <class OnKey>
void type_clause(quanpin::QuanpinEngine& engine, const schemes::QueryOptions& options, const std::string& letters,
                 OnKey&& on_key) {
    schemes::QuanpinScheme scheme;
    for (const char letter : letters) {
        const auto start = Clock::now();
        const double cpu_start = thread_cpu_micros();
        schemes::type_text(scheme, std::string_view(&letter, 1));
        schemes::QueryRequest request = scheme.build_query();
        schemes::apply_query_options(request, options);
        benchmark::DoNotOptimize(engine.query(request));
        on_key(std::chrono::duration<double, std::micro>(Clock::now() - start).count(), thread_cpu_micros() - cpu_start);
    }
}

void report_percentiles(benchmark::State& state, std::vector<double> micros, const std::string& prefix = "") {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))]; };
    state.counters["keys"] = static_cast<double>(micros.size());
    state.counters[prefix + "p50_us"] = at(0.50);
    state.counters[prefix + "p95_us"] = at(0.95);
    state.counters[prefix + "p99_us"] = at(0.99);
    state.counters[prefix + "max_us"] = micros.back();
}

void BM_KeyLatency(benchmark::State& state) {
    if (!data_prepared(state)) return;
    const bool cold = state.range(0) != 0;
    const schemes::QueryOptions options = options_for(static_cast<Sources>(state.range(1)));
    const std::vector<Clause> clauses = latency_clauses();
    const std::size_t half = clauses.size() / 2;
    std::vector<double> micros, cpu_micros;
    for (auto _ : state) {
        micros.clear();
        cpu_micros.clear();
        const auto engine = make_engine();
        // Other clauses first: the process, the files and the models are warm either way.
        for (std::size_t i = 0; i < half; ++i) type_clause(*engine, options, clauses[i].letters, [](double, double) {});
        for (std::size_t i = half; i < clauses.size(); ++i) {
            if (cold) engine->clear_caches();
            type_clause(*engine, options, clauses[i].letters, [&](double wall, double cpu) {
                micros.push_back(wall);
                cpu_micros.push_back(cpu);
            });
        }
    }
    report_percentiles(state, std::move(micros));
    report_percentiles(state, std::move(cpu_micros), "cpu_");
}

BENCHMARK(BM_KeyLatency)
    ->ArgNames({"cold", "sources"})
    ->ArgsProduct({{0, 1}, {kAllSources, kNoEngineSentence, kNoLatticeSentence, kWordsOnly}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Top-1, top-5 and character accuracy of candidate texts against the clauses (Han characters
// are one UTF-16 unit each).
struct Score {
    std::size_t clauses = 0, top1 = 0, top5 = 0, characters = 0, characters_right = 0;

    void add(const std::u16string& expected, const std::vector<std::u16string>& candidates) {
        ++clauses;
        characters += expected.size();
        if (candidates.empty()) return;
        top1 += candidates.front() == expected;
        top5 += std::find(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(
                                                                     std::min(candidates.size(), kTopN)),
                          expected) != candidates.end();
        const std::u16string& best = candidates.front();
        for (std::size_t i = 0; i < std::min(best.size(), expected.size()); ++i)
            characters_right += best[i] == expected[i];
    }
    void report(benchmark::State& state, const std::string& prefix) const {
        const double n = clauses ? static_cast<double>(clauses) : 1.0;
        state.counters[prefix + "top1_pct"] = 100.0 * static_cast<double>(top1) / n;
        state.counters[prefix + "top5_pct"] = 100.0 * static_cast<double>(top5) / n;
        state.counters[prefix + "char_pct"] =
            100.0 * static_cast<double>(characters_right) / static_cast<double>(characters ? characters : 1);
    }
};

#ifdef CORVANE_LIBIME
std::unique_ptr<libime::PinyinIME> make_libime() {
    auto ime = std::make_unique<libime::PinyinIME>(std::make_unique<libime::PinyinDictionary>(),
                                                   std::make_unique<libime::UserLanguageModel>(CORVANE_LIBIME_LM));
    ime->dict()->load(libime::PinyinDictionary::SystemDict, CORVANE_LIBIME_DICT, libime::PinyinDictFormat::Binary);
    return ime;
}

void BM_LibimeKeyLatency(benchmark::State& state) {
    const std::vector<Clause> clauses = latency_clauses();
    const std::size_t half = clauses.size() / 2;
    std::vector<double> micros, cpu_micros;
    for (auto _ : state) {
        micros.clear();
        cpu_micros.clear();
        const auto ime = make_libime();
        libime::PinyinContext context(ime.get());
        for (std::size_t i = 0; i < clauses.size(); ++i) {
            context.clear();
            for (const char letter : clauses[i].letters) {
                const auto start = Clock::now();
                const double cpu_start = thread_cpu_micros();
                context.type(std::string_view(&letter, 1));
                benchmark::DoNotOptimize(context.candidates().size());
                if (i < half) continue;
                micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                cpu_micros.push_back(thread_cpu_micros() - cpu_start);
            }
        }
    }
    report_percentiles(state, std::move(micros));
    report_percentiles(state, std::move(cpu_micros), "cpu_");
}
BENCHMARK(BM_LibimeKeyLatency)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

void BM_Accuracy(benchmark::State& state) {
    if (!data_prepared(state)) return;
    const std::vector<Clause> clauses = accuracy_clauses();
    if (clauses.empty()) {
        state.SkipWithError("no accuracy clauses (tools/accuracy_clauses.py --data build/data "
                            "--out build/accuracy-clauses.tsv)");
        return;
    }
    const schemes::QueryOptions options = options_for(static_cast<Sources>(state.range(0)));
    // CORVANE_ACCURACY_MISSES names a file that gets each clause whose first candidate is wrong.
    std::ofstream misses;
    if (const char* path = std::getenv("CORVANE_ACCURACY_MISSES")) misses.open(path);
    Score ours, libime_score;
    for (auto _ : state) {
        const auto engine = make_engine();
        for (const Clause& clause : clauses) {
            schemes::QuanpinScheme scheme;
            schemes::type_text(scheme, clause.letters);
            schemes::QueryRequest request = scheme.build_query();
            schemes::apply_query_options(request, options);
            const std::vector<schemes::WordItem> list = engine->query(request);
            std::vector<std::u16string> texts;
            for (const schemes::WordItem& item : list) {
                texts.push_back(platform::utf8_to_utf16(item.text));
                if (texts.size() == kTopN) break;
            }
            ours.add(platform::utf8_to_utf16(clause.text), texts);
            if (misses.is_open() && (list.empty() || list.front().text != clause.text))
                misses << clause.text << '\t' << clause.letters << '\t' << (list.empty() ? "" : list.front().text) << '\t'
                       << (list.empty() ? -1 : list.front().kind) << '\n';
        }
#ifdef CORVANE_LIBIME
        const auto ime = make_libime();
        libime::PinyinContext context(ime.get());
        for (const Clause& clause : clauses) {
            context.clear();
            context.type(clause.letters);
            std::vector<std::u16string> texts;
            for (const auto& candidate : context.candidates()) {
                texts.push_back(platform::utf8_to_utf16(candidate.toString()));
                if (texts.size() == kTopN) break;
            }
            libime_score.add(platform::utf8_to_utf16(clause.text), texts);
            if (misses.is_open() && (texts.empty() || texts.front() != platform::utf8_to_utf16(clause.text)))
                misses << clause.text << '\t' << clause.letters << "\tlibime\n";
        }
#endif
    }
    state.counters["clauses"] = static_cast<double>(ours.clauses);
    ours.report(state, "");
#ifdef CORVANE_LIBIME
    libime_score.report(state, "libime_");
#endif
}
BENCHMARK(BM_Accuracy)->ArgName("sources")->Arg(kAllSources)->Arg(kNoEngineSentence)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
