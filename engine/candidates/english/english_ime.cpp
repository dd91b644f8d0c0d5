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

// A throwing callback must not take the worker (and the process) down; its result is lost.
template <typename Callback, typename... Args>
void deliver(const Callback& callback, Args&&... args) {
    if (!callback) return;
    try {
        callback(std::forward<Args>(args)...);
    } catch (...) {
    }
}

}  // namespace

// What one started worker's tasks share; used on that worker's thread only.
struct EnglishWorker::Context {
    std::unique_ptr<english_db::EnglishDictionary> dictionary;  // opened by the worker's first task
    // The generations this worker has answered (or that were there when it started).
    std::uint64_t glosses_seen = 0;
    std::uint64_t words_seen = 0;
};

EnglishWorker::EnglishWorker() = default;
EnglishWorker::~EnglishWorker() = default;

bool EnglishWorker::words_current(std::uint64_t generation) const {
    return worker_.running() && word_generation_.load() == generation;
}

bool EnglishWorker::is_gloss_batch_current(std::uint64_t generation) const {
    return worker_.running() && gloss_generation_.load() == generation;
}

// The gloss batch of that generation, unless a newer one or a stop overtook it.
void EnglishWorker::answer_glosses(Context& context, std::uint64_t generation) {
    std::vector<TranslationRequest> batch;
    bool look_up = true;
    GlossesCallback callback;
    {
        std::lock_guard lock(mutex_);
        if (!is_gloss_batch_current(generation)) return;
        batch = batch_;
        look_up = look_up_;
        callback = glosses_callback_;
    }
    english_db::EnglishDictionary& dictionary = *context.dictionary;
    std::vector<TranslationResult> results;
    results.reserve(batch.size());
    for (auto& request : batch) {
        if (!is_gloss_batch_current(generation)) return;  // a newer batch supersedes this one
        TranslationResult result{std::move(request.text), request.direction, {}};
        if (look_up)
            result.translation = result.direction == kChineseToEnglish ? dictionary.chinese_to_english_gloss(result.source)
                                                                       : dictionary.english_to_chinese_gloss(result.source);
        results.push_back(std::move(result));
    }
    if (is_gloss_batch_current(generation)) deliver(callback, std::move(results), generation);
}

// The word query of that generation, unless a newer one or a stop overtook it.
void EnglishWorker::answer_words(Context& context, std::uint64_t generation) {
    std::string text;
    bool english_mode = false;
    std::size_t minimum_length = kDefaultMinimumLength;
    WordsCallback callback;
    {
        std::lock_guard lock(mutex_);
        if (!words_current(generation)) return;
        text = word_text_;
        english_mode = english_mode_;
        minimum_length = minimum_length_;
        callback = words_callback_;
    }
    const WordLookup lookup = plan_word_lookup(text, english_mode, minimum_length);
    std::vector<schemes::WordItem> words;
    english_db::EnglishDictionary& dictionary = *context.dictionary;
    switch (lookup.kind) {
        case WordLookupKind::none: return;
        case WordLookupKind::empty_list: break;
        case WordLookupKind::all_forms: words = dictionary.query_words(lookup.prefix, kEnglishModeLimit); break;
        case WordLookupKind::distinct_words: words = dictionary.query_distinct_words(lookup.prefix, kMixedLimit); break;
    }
    if (words_current(generation)) deliver(callback, std::move(words), text, generation);
}

// Every request posts this task; whichever runs first answers what waits, the gloss batch before
// the word query, and the others find nothing new.
void EnglishWorker::answer_pending(Context& context) {
    if (!context.dictionary) return;
    const std::uint64_t glosses = gloss_generation_.load();
    const std::uint64_t words = word_generation_.load();
    if (glosses != context.glosses_seen) answer_glosses(context, glosses);
    if (words != context.words_seen) answer_words(context, words);
    context.glosses_seen = glosses;
    context.words_seen = words;
}

void EnglishWorker::start(std::string database_path, WordsCallback words, GlossesCallback glosses) {
    worker_.start([&](app::BackgroundWorker& worker) {
        auto context = std::make_shared<Context>();
        // Requests from before the start are not answered.
        context->glosses_seen = gloss_generation_.load();
        context->words_seen = word_generation_.load();
        worker.post([context, path = std::move(database_path)]() mutable {
            context->dictionary = std::make_unique<english_db::EnglishDictionary>(std::move(path), true, std::string());
        });
        words_callback_ = std::move(words);
        glosses_callback_ = std::move(glosses);
        context_ = std::move(context);
    });
}

void EnglishWorker::stop() {
    worker_.stop([this] {
        context_.reset();
        words_callback_ = nullptr;
        glosses_callback_ = nullptr;
    });
}

bool EnglishWorker::is_running() const { return worker_.running(); }

void EnglishWorker::post_answer() {
    if (app::BackgroundWorker* worker = worker_.thread())
        worker->post([this, context = context_] { answer_pending(*context); });
}

void EnglishWorker::submit_word_query(std::string text, bool english_mode, std::size_t minimum_length) {
    std::lock_guard lock(mutex_);
    word_text_ = std::move(text);
    english_mode_ = english_mode;
    minimum_length_ = minimum_length == 0 ? kDefaultMinimumLength : minimum_length;
    word_generation_.fetch_add(1);
    post_answer();
}

bool EnglishWorker::is_word_query_current(const std::string& text, std::uint64_t generation, bool english_mode) const {
    std::lock_guard lock(mutex_);
    return worker_.running() && word_generation_.load() == generation && word_text_ == text &&
           english_mode_ == english_mode;
}

void EnglishWorker::submit_gloss_batch(std::vector<TranslationRequest> batch, bool look_up) {
    std::lock_guard lock(mutex_);
    batch_ = std::move(batch);
    look_up_ = look_up;
    gloss_generation_.fetch_add(1);
    post_answer();
}

void EnglishWorker::cancel_gloss_batch() { submit_gloss_batch({}, true); }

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

}  // namespace english_ime
