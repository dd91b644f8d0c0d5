#include "engine/candidates/english/english_ime.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "app/background_worker.h"
#include "engine/candidates/english/english_db.h"
#include "engine/schemes/local_lookups.h"

namespace english_ime {

namespace {

constexpr std::size_t kDefaultMinimumLength = 2;
constexpr int kEnglishModeLimit = 1000;
constexpr int kMixedLimit = 32;

struct WorkerState {
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<bool> running{false};
    std::string database_path;
    std::string word_text;
    bool english_mode = false;
    std::size_t minimum_length = kDefaultMinimumLength;
    std::atomic<std::uint64_t> word_generation{0};
    std::vector<TranslationRequest> batch;
    bool look_up = true;
    std::atomic<std::uint64_t> gloss_generation{0};
    WordsCallback words_callback;
    GlossesCallback glosses_callback;
    std::thread thread;
};

WorkerState& state() {
    static WorkerState instance;
    return instance;
}

struct Snapshot {
    std::uint64_t word_generation = 0;
    std::uint64_t gloss_generation = 0;
    std::string word_text;
    std::vector<TranslationRequest> batch;
    bool look_up = true;
    bool english_mode = false;
    std::size_t minimum_length = kDefaultMinimumLength;
};

bool words_current(std::uint64_t generation) {
    const WorkerState& s = state();
    return s.running.load() && s.word_generation.load() == generation;
}

bool glosses_current(std::uint64_t generation) {
    const WorkerState& s = state();
    return s.running.load() && s.gloss_generation.load() == generation;
}

// A throwing callback must not take the worker (and the process) down; its result is lost.
template <typename Callback, typename... Args>
void deliver(const Callback& callback, Args&&... args) {
    if (!callback) return;
    try {
        callback(std::forward<Args>(args)...);
    } catch (...) {
    }
}

void answer_glosses(english_db::EnglishDictionary& dictionary, Snapshot& snap) {
    WorkerState& s = state();
    std::vector<TranslationResult> results;
    results.reserve(snap.batch.size());
    for (auto& request : snap.batch) {
        if (!glosses_current(snap.gloss_generation)) return;  // a newer batch supersedes this one
        TranslationResult result{std::move(request.text), request.direction, {}};
        if (snap.look_up)
            result.translation = result.direction == kChineseToEnglish ? dictionary.chinese_to_english_gloss(result.source)
                                                                       : dictionary.english_to_chinese_gloss(result.source);
        results.push_back(std::move(result));
    }
    if (glosses_current(snap.gloss_generation)) deliver(s.glosses_callback, std::move(results), snap.gloss_generation);
}

void answer_words(english_db::EnglishDictionary& dictionary, Snapshot& snap) {
    WorkerState& s = state();
    const WordLookup lookup = plan_word_lookup(snap.word_text, snap.english_mode, snap.minimum_length);
    std::vector<schemes::WordItem> words;
    switch (lookup.kind) {
        case WordLookupKind::none: return;
        case WordLookupKind::empty_list: break;
        case WordLookupKind::all_forms: words = dictionary.query_words(lookup.prefix, kEnglishModeLimit); break;
        case WordLookupKind::distinct_words: words = dictionary.query_distinct_words(lookup.prefix, kMixedLimit); break;
    }
    if (words_current(snap.word_generation))
        deliver(s.words_callback, std::move(words), snap.word_text, snap.word_generation);
}

// The generations seen are those of the start, taken under the lock by start_worker: a request
// submitted right after the start is answered even when the thread has not run yet.
void run_worker(std::string path, std::uint64_t seen_words, std::uint64_t seen_glosses) {
    WorkerState& s = state();
    english_db::EnglishDictionary dictionary(std::move(path), true, std::string());
    for (;;) {
        Snapshot snap;
        {
            std::unique_lock lock(s.mutex);
            s.wake.wait(lock, [&] {
                return !s.running.load() || s.word_generation.load() != seen_words ||
                       s.gloss_generation.load() != seen_glosses;
            });
            if (!s.running.load()) return;
            snap.word_generation = s.word_generation.load();
            snap.gloss_generation = s.gloss_generation.load();
            snap.word_text = s.word_text;
            snap.batch = s.batch;
            snap.look_up = s.look_up;
            snap.english_mode = s.english_mode;
            snap.minimum_length = s.minimum_length;
        }
        if (snap.gloss_generation != seen_glosses) answer_glosses(dictionary, snap);
        if (snap.word_generation != seen_words) answer_words(dictionary, snap);
        seen_words = snap.word_generation;
        seen_glosses = snap.gloss_generation;
    }
}

}  // namespace

void start_worker(std::string database_path, WordsCallback words, GlossesCallback glosses) {
    WorkerState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.running.load()) return;
    s.database_path = std::move(database_path);
    s.words_callback = std::move(words);
    s.glosses_callback = std::move(glosses);
    s.running.store(true);
    try {
        s.thread = std::thread(run_worker, s.database_path, s.word_generation.load(), s.gloss_generation.load());
    } catch (...) {
        s.running.store(false);
        s.words_callback = nullptr;
        s.glosses_callback = nullptr;
        throw;
    }
}

void stop_worker() {
    WorkerState& s = state();
    if (!app::stop_worker_loop(s.mutex, s.running, s.wake, s.thread)) return;
    std::lock_guard lock(s.mutex);
    s.words_callback = nullptr;
    s.glosses_callback = nullptr;
}

bool is_running() { return state().running.load(); }

void submit_word_query(std::string text, bool english_mode, std::size_t minimum_length) {
    WorkerState& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.word_text = std::move(text);
        s.english_mode = english_mode;
        s.minimum_length = minimum_length == 0 ? kDefaultMinimumLength : minimum_length;
        s.word_generation.fetch_add(1);
    }
    s.wake.notify_one();
}

bool is_word_query_current(const std::string& text, std::uint64_t generation, bool english_mode) {
    WorkerState& s = state();
    std::lock_guard lock(s.mutex);
    return s.running.load() && s.word_generation.load() == generation && s.word_text == text &&
           s.english_mode == english_mode;
}

void submit_gloss_batch(std::vector<TranslationRequest> batch, bool look_up) {
    WorkerState& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.batch = std::move(batch);
        s.look_up = look_up;
        s.gloss_generation.fetch_add(1);
    }
    s.wake.notify_one();
}

WordLookup plan_word_lookup(const std::string& text, bool english_mode, std::size_t minimum_length) {
    std::string prefix = tarnwick::local_modes::normalize_letter_code(text);
    const std::size_t minimum = minimum_length == 0 ? kDefaultMinimumLength : minimum_length;
    const std::size_t threshold = english_mode ? 1 : minimum;
    if (prefix.size() >= threshold)
        return {english_mode ? WordLookupKind::all_forms : WordLookupKind::distinct_words, std::move(prefix)};
    // English mode shows an empty page for text it cannot look up; mixed input shows nothing.
    if (english_mode && !text.empty()) return {WordLookupKind::empty_list, {}};
    return {};
}

void cancel_gloss_batch() { submit_gloss_batch({}, true); }

bool is_gloss_batch_current(std::uint64_t generation) { return glosses_current(generation); }

}  // namespace english_ime
