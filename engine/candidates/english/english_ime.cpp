#include "engine/candidates/english/english_ime.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "app/service_worker.h"
#include "engine/candidates/english/english_db.h"
#include "engine/schemes/local_lookups.h"

namespace english_ime {

namespace {

constexpr std::size_t kDefaultMinimumLength = 2;
constexpr int kEnglishModeLimit = 1000;
constexpr int kMixedLimit = 32;

// What one started worker's tasks share; used on that worker's thread only.
struct WorkerContext {
    std::unique_ptr<english_db::EnglishDictionary> dictionary;  // opened by the worker's first task
};

struct WorkerState {
    std::mutex mutex;
    std::string word_text;
    bool english_mode = false;
    std::size_t minimum_length = kDefaultMinimumLength;
    std::atomic<std::uint64_t> word_generation{0};
    std::vector<TranslationRequest> batch;
    bool look_up = true;
    std::atomic<std::uint64_t> gloss_generation{0};
    WordsCallback words_callback;
    GlossesCallback glosses_callback;
    std::shared_ptr<WorkerContext> context;
    // Last: joined before what its tasks use goes.
    app::ServiceWorker worker{mutex};
};

WorkerState& state() {
    static WorkerState instance;
    return instance;
}

bool words_current(std::uint64_t generation) {
    const WorkerState& s = state();
    return s.worker.running() && s.word_generation.load() == generation;
}

bool glosses_current(std::uint64_t generation) {
    const WorkerState& s = state();
    return s.worker.running() && s.gloss_generation.load() == generation;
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

// The gloss batch of that generation, unless a newer one or a stop overtook it.
void answer_glosses(english_db::EnglishDictionary& dictionary, std::uint64_t generation) {
    WorkerState& s = state();
    std::vector<TranslationRequest> batch;
    bool look_up = true;
    GlossesCallback callback;
    {
        std::lock_guard lock(s.mutex);
        if (!glosses_current(generation)) return;
        batch = s.batch;
        look_up = s.look_up;
        callback = s.glosses_callback;
    }
    std::vector<TranslationResult> results;
    results.reserve(batch.size());
    for (auto& request : batch) {
        if (!glosses_current(generation)) return;  // a newer batch supersedes this one
        TranslationResult result{std::move(request.text), request.direction, {}};
        if (look_up)
            result.translation = result.direction == kChineseToEnglish ? dictionary.chinese_to_english_gloss(result.source)
                                                                       : dictionary.english_to_chinese_gloss(result.source);
        results.push_back(std::move(result));
    }
    if (glosses_current(generation)) deliver(callback, std::move(results), generation);
}

// The word query of that generation, unless a newer one or a stop overtook it.
void answer_words(english_db::EnglishDictionary& dictionary, std::uint64_t generation) {
    WorkerState& s = state();
    std::string text;
    bool english_mode = false;
    std::size_t minimum_length = kDefaultMinimumLength;
    WordsCallback callback;
    {
        std::lock_guard lock(s.mutex);
        if (!words_current(generation)) return;
        text = s.word_text;
        english_mode = s.english_mode;
        minimum_length = s.minimum_length;
        callback = s.words_callback;
    }
    const WordLookup lookup = plan_word_lookup(text, english_mode, minimum_length);
    std::vector<schemes::WordItem> words;
    switch (lookup.kind) {
        case WordLookupKind::none: return;
        case WordLookupKind::empty_list: break;
        case WordLookupKind::all_forms: words = dictionary.query_words(lookup.prefix, kEnglishModeLimit); break;
        case WordLookupKind::distinct_words: words = dictionary.query_distinct_words(lookup.prefix, kMixedLimit); break;
    }
    if (words_current(generation)) deliver(callback, std::move(words), text, generation);
}

}  // namespace

void start_worker(std::string database_path, WordsCallback words, GlossesCallback glosses) {
    WorkerState& s = state();
    s.worker.start([&](app::BackgroundWorker& worker) {
        auto context = std::make_shared<WorkerContext>();
        worker.post([context, path = std::move(database_path)]() mutable {
            context->dictionary = std::make_unique<english_db::EnglishDictionary>(std::move(path), true, std::string());
        });
        s.words_callback = std::move(words);
        s.glosses_callback = std::move(glosses);
        s.context = std::move(context);
    });
}

void stop_worker() {
    WorkerState& s = state();
    s.worker.stop([&s] {
        s.context.reset();
        s.words_callback = nullptr;
        s.glosses_callback = nullptr;
    });
}

bool is_running() { return state().worker.running(); }

void submit_word_query(std::string text, bool english_mode, std::size_t minimum_length) {
    WorkerState& s = state();
    std::lock_guard lock(s.mutex);
    s.word_text = std::move(text);
    s.english_mode = english_mode;
    s.minimum_length = minimum_length == 0 ? kDefaultMinimumLength : minimum_length;
    const std::uint64_t generation = s.word_generation.fetch_add(1) + 1;
    if (app::BackgroundWorker* worker = s.worker.thread())
        worker->post([context = s.context, generation] {
            if (context->dictionary) answer_words(*context->dictionary, generation);
        });
}

bool is_word_query_current(const std::string& text, std::uint64_t generation, bool english_mode) {
    WorkerState& s = state();
    std::lock_guard lock(s.mutex);
    return s.worker.running() && s.word_generation.load() == generation && s.word_text == text &&
           s.english_mode == english_mode;
}

void submit_gloss_batch(std::vector<TranslationRequest> batch, bool look_up) {
    WorkerState& s = state();
    std::lock_guard lock(s.mutex);
    s.batch = std::move(batch);
    s.look_up = look_up;
    const std::uint64_t generation = s.gloss_generation.fetch_add(1) + 1;
    if (app::BackgroundWorker* worker = s.worker.thread())
        worker->post([context = s.context, generation] {
            if (context->dictionary) answer_glosses(*context->dictionary, generation);
        });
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
