/*
 * Looks up extra candidates for the typed text on a background worker: date and time entries,
 * English words, emoji, kaomoji and symbols. Starting the worker creates a shared context and
 * posts the opening of the English dictionary; each submitted query then replaces the stored one,
 * raises the generation and posts a task. The task copies the query under the mutex, does the
 * lookups without it and gives up once its generation is overtaken or the worker stops. A result
 * that is not empty goes to the callback on the worker's thread, with the text and generation by
 * which its receiver can ask whether it is still current.
 */
#include "session/global/mixed_candidates.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "app/service_worker.h"
#include "catalogues/shuangpin_layout.h"
#include "engine/candidates/english/english_db.h"
#include "engine/schemes/date_time_modes.h"
#include "engine/schemes/local_lookups.h"
#include "session/global/candidate_build.h"

namespace Global {

namespace {

namespace local_modes = tarnwick::local_modes;

// Per query: 3 date/time entries (and the menu entry), 3 emoji, kaomoji and symbols, and the best
// 5 English rows, or up to 32 distinct words when more than one may stand on the first page.
constexpr std::size_t kDateTimeLimit = 3;
constexpr int kLocalLimit = 3;
constexpr int kEnglishRows = 5;
constexpr int kEnglishDistinctWords = 32;

}  // namespace

// What one started worker's tasks share; used on that worker's thread only.
struct MixedCandidates::Context {
    explicit Context(app::DataPaths paths)
        : data(std::move(paths)), english_path(data.english_database()), others_path(data.others_database_text()) {}
    // Must stay declared before the two paths: members are initialised in the order of
    // declaration, and both paths are read from `data`.
    const app::DataPaths data;
    // Both taken at the start, as the folder was named then.
    const std::filesystem::path english_path;
    const std::filesystem::path others_path;
    std::unique_ptr<english_db::EnglishDictionary> english;  // opened by the worker's first task
};

MixedCandidates::MixedCandidates() = default;
MixedCandidates::~MixedCandidates() = default;

// Reads the generation without the mutex, so the lookups can call it between their steps while a
// new query is being submitted.
bool MixedCandidates::stale(std::uint64_t generation) const {
    return !worker_.running() || generation_.load() != generation;
}

// The query of that generation, unless a newer one or a stop overtook it.
void MixedCandidates::answer(Context& context, std::uint64_t generation) {
    english_ime::MixedQuery query;
    Callback callback;
    {
        // Query and generation change together under this mutex, so a matching generation proves
        // that `query_` is the one this task was posted for. If queries 4 and 5 arrive before task
        // 4 runs, task 4 sees generation 5 and leaves.
        std::lock_guard lock(mutex_);
        if (stale(generation)) return;
        query = query_;
        callback = callback_;
    }
    if (query.text.empty()) return;  // a cancel
    english_ime::MixedLookupResult result =
        look_up(query, context.data, context.others_path, *context.english,
                [this, generation] { return stale(generation); });
    // Checked again because the lookups take time. A newer query can still arrive between this
    // check and the call, which is why the generation is passed along.
    if (result.empty() || stale(generation) || !callback) return;
    try {
        callback(std::move(result), query.text, generation);
    } catch (...) {
        // A throwing callback must not end the worker (and the process); this result is lost.
    }
}

// Fills one group after another and asks `is_stale` in between; an overtaken query returns an
// empty result, which drops the groups already found.
english_ime::MixedLookupResult MixedCandidates::look_up(const english_ime::MixedQuery& query, const app::DataPaths& data,
                                                        const std::filesystem::path& others,
                                                        english_db::EnglishDictionary& english,
                                                        const std::function<bool()>& is_stale) {
    english_ime::MixedLookupResult result;
    if (query.text.empty()) return result;

    if (!query.date_time_keyword.empty()) {
        std::vector<schemes::WordItem> entries = candidate_build::local_mode_candidates(query.date_time_keyword);
        // The menu entry is added after the cut and only when there are entries: five entries
        // become three and the menu, four in all. It is also left out of the fixed position given
        // to the others.
        if (entries.size() > kDateTimeLimit) entries.resize(kDateTimeLimit);
        for (schemes::WordItem& entry : entries) entry.fixed_position = 0;
        if (!entries.empty()) entries.push_back(local_modes::make_menu_candidate(query.date_time_keyword));
        result.date_time = std::move(entries);
        if (is_stale()) return {};
    }

    if (query.chinese_english) {
        const std::string letters = local_modes::normalize_letter_code(query.text);
        // The length that counts is that of the normalized letters, not of the typed text. A
        // minimum of zero or less is treated as 1.
        if (!letters.empty() &&
            static_cast<std::int64_t>(letters.size()) >= std::max<std::int64_t>(1, query.minimum_characters)) {
            result.english_words = query.first_page_count <= 1
                                       ? english.query_words(letters, kEnglishRows)
                                       : english.query_distinct_words(letters, kEnglishDistinctWords);
        }
        if (is_stale()) return {};
    }

    // One typed letter is too little for emoji, kaomoji or symbols.
    if (query.text.size() < 2) return result;
    // Without a current double pinyin layout the xiaohe one is used, so the lookups below have a
    // layout in either case.
    const shuangpin::ShuangpinLayout* layout = candidate_build::current_shuangpin_layout();
    const shuangpin::ShuangpinLayout& keys = layout ? *layout : shuangpin::xiaohe_layout();
    if (query.emoji) {
        result.emoji =
            local_modes::query_emoji_exact(data, query.text, query.scheme_type, others, kLocalLimit, keys).candidates;
        if (is_stale()) return {};
    }
    if (query.kaomoji) {
        result.kaomoji =
            local_modes::query_kaomoji(data, query.text, query.scheme_type, others, kLocalLimit, keys).candidates;
        if (is_stale()) return {};
    }
    // The codes are tried in order and the first one with symbols wins; the results of several
    // codes are not mixed.
    for (const std::string& code : query.symbol_codes) {
        std::vector<schemes::WordItem> symbols = local_modes::query_mixed_symbols(data, code, others, kLocalLimit).candidates;
        if (symbols.empty()) continue;
        result.symbols = std::move(symbols);
        break;
    }
    return result;
}

void MixedCandidates::start(app::DataPaths data, Callback callback) {
    // The function takes its captures by reference and moves from them, so it has to run before
    // `start` returns.
    worker_.start([&](app::BackgroundWorker& worker) {
        auto context = std::make_shared<Context>(std::move(data));
        // The opening is posted before `context_` is set, so it is queued ahead of the queries
        // that use this context. The task holds its own share of the context, which therefore
        // outlives a stop for as long as a task needs it.
        worker.post([context] {
            context->english =
                std::make_unique<english_db::EnglishDictionary>(context->english_path.string(), false, std::string());
        });
        callback_ = std::move(callback);
        context_ = std::move(context);
    });
}

void MixedCandidates::stop() {
    worker_.stop([this] {
        context_.reset();
        callback_ = nullptr;
    });
}

// An empty text serves as a cancel: it still raises the generation, which makes the running query
// stale. The mutex is held until the task is posted, so tasks are queued in the order of their
// generations. Without a worker thread the query is only stored.
void MixedCandidates::submit_query(english_ime::MixedQuery query) {
    std::lock_guard lock(mutex_);
    query_ = std::move(query);
    const std::uint64_t generation = generation_.fetch_add(1) + 1;
    if (app::BackgroundWorker* worker = worker_.thread())
        worker->post([this, context = context_, generation] {
            // The dictionary is null until the opening task has finished, and `answer`
            // dereferences it without a check.
            if (context->english) answer(*context, generation);
        });
}

// For the receiver of a result: true only while the worker runs and both text and generation are
// those of the latest query.
bool MixedCandidates::is_query_current(const std::string& text, std::uint64_t generation) const {
    std::lock_guard lock(mutex_);
    return worker_.running() && generation_.load() == generation && query_.text == text;
}

}  // namespace Global
