#pragma once
// The English word and gloss worker: one background thread that answers word queries of the
// English input mode and of mixed input, and batches of gloss look-ups for a candidate page,
// from english.db. Every request bumps its kind's generation; a result is delivered with the
// generation it was made for, and never when a newer request of its kind came first.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/service_worker.h"
#include "engine/schemes/word_item.h"

namespace english_ime {

// Values of TranslationRequest::direction.
inline constexpr std::int32_t kEnglishToChinese = 0;
inline constexpr std::int32_t kChineseToEnglish = 1;

struct TranslationRequest {
    std::string text;
    std::int32_t direction = kEnglishToChinese;
};

struct TranslationResult {
    std::string source;
    std::int32_t direction = kEnglishToChinese;
    std::string translation;  // empty when none was found or look-up was off
};

// Called on the worker thread; they must only hand the result on to another thread.
using WordsCallback =
    std::function<void(std::vector<schemes::WordItem> words, const std::string& query_text, std::uint64_t generation)>;
using GlossesCallback = std::function<void(std::vector<TranslationResult> results, std::uint64_t generation)>;

// The worker: its thread, the latest word query and the latest gloss batch.
class EnglishWorker {
public:
    EnglishWorker();
    ~EnglishWorker();
    EnglishWorker(const EnglishWorker&) = delete;
    EnglishWorker& operator=(const EnglishWorker&) = delete;

    // Starts the thread once; a second start while running does nothing. Throws
    // std::system_error when the thread cannot be created.
    void start(std::string database_path, WordsCallback words, GlossesCallback glosses);
    // Stops and joins the thread, then drops the callbacks. Nothing while stopped. From a
    // callback it cannot join its own thread: it throws std::system_error, and a later stop joins.
    void stop();
    bool is_running() const;

    // The latest word query. English mode answers every letter run (an empty list when the text
    // holds anything else); otherwise the normalised text must have at least `minimum_length`
    // letters (0 counts as 2). An empty text with English mode off cancels.
    void submit_word_query(std::string text, bool english_mode, std::size_t minimum_length);
    bool is_word_query_current(const std::string& text, std::uint64_t generation, bool english_mode) const;

    // The latest gloss batch; with `look_up` off every result carries an empty translation.
    void submit_gloss_batch(std::vector<TranslationRequest> batch, bool look_up);
    void cancel_gloss_batch();
    bool is_gloss_batch_current(std::uint64_t generation) const;

private:
    struct Context;
    // With mutex_ held: has the worker answer the latest requests.
    void post_answer();
    void answer_pending(Context& context);
    bool words_current(std::uint64_t generation) const;
    void answer_words(Context& context, std::uint64_t generation);
    void answer_glosses(Context& context, std::uint64_t generation);

    mutable std::mutex mutex_;
    std::string word_text_;
    bool english_mode_ = false;
    std::size_t minimum_length_ = 0;  // as plan_word_lookup counts it
    std::atomic<std::uint64_t> word_generation_{0};
    std::vector<TranslationRequest> batch_;
    bool look_up_ = true;
    std::atomic<std::uint64_t> gloss_generation_{0};
    WordsCallback words_callback_;
    GlossesCallback glosses_callback_;
    std::shared_ptr<Context> context_;
    // Last: joined before what its tasks use goes.
    app::ServiceWorker worker_{mutex_};
};

// What the worker does with a word query: nothing, an empty list (English mode, text that is
// not letters), every display form of the prefix (English mode) or the distinct words.
enum class WordLookupKind { none, empty_list, all_forms, distinct_words };
struct WordLookup {
    WordLookupKind kind = WordLookupKind::none;
    std::string prefix;  // the lower-cased text looked up
};
WordLookup plan_word_lookup(const std::string& text, bool english_mode, std::size_t minimum_length);

}  // namespace english_ime
