#pragma once
// The mixed-candidate worker: one background thread that looks up the English words, emoji,
// kaomoji, symbols and date/time entries to mix into the pinyin candidates of an input, so that
// english.db and others.db never delay the page. Every query bumps the generation; a newer query
// abandons the older one at its next check, and only a current, non-empty result is delivered.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/data_paths.h"
#include "app/service_worker.h"
#include "engine/candidates/english/mixed_query.h"

namespace english_db {
class EnglishDictionary;
}

namespace Global {

// The worker: its thread and the latest query.
class MixedCandidates {
public:
    // Runs on the worker thread; it must only hand the result on to another thread.
    using Callback = std::function<void(english_ime::MixedLookupResult result, const std::string& input, std::uint64_t generation)>;

    MixedCandidates();
    ~MixedCandidates();
    MixedCandidates(const MixedCandidates&) = delete;
    MixedCandidates& operator=(const MixedCandidates&) = delete;

    // Starts the thread once over english.db and others.db of the data folder, both paths taken
    // now; a second start while running does nothing. Throws std::system_error when the thread cannot be created.
    void start(app::DataPaths data, Callback callback);
    // Stops and joins the thread, then drops the callback. Nothing while stopped. From the
    // callback it cannot join its own thread: it throws std::system_error, and a later stop joins.
    void stop();

    // Stores the query and posts it to the worker; an empty text cancels. Queries submitted while
    // stopped are kept but never answered.
    void submit_query(english_ime::MixedQuery query);
    // The worker runs, the generation is the latest and the text is the latest query's.
    bool is_query_current(const std::string& text, std::uint64_t generation) const;

    // The look-ups of one query, as the worker runs them, emoji, kaomoji and symbols in `others`;
    // `stale` is asked between the groups and ends the look-up early (an empty result) once it
    // answers true. For tests and the worker.
    static english_ime::MixedLookupResult look_up(const english_ime::MixedQuery& query, const app::DataPaths& data,
                                                  const std::filesystem::path& others,
                                                  english_db::EnglishDictionary& english,
                                                  const std::function<bool()>& stale);

private:
    struct Context;
    bool stale(std::uint64_t generation) const;
    void answer(Context& context, std::uint64_t generation);

    mutable std::mutex mutex_;
    std::atomic<std::uint64_t> generation_{0};
    english_ime::MixedQuery query_;
    Callback callback_;
    std::shared_ptr<Context> context_;
    // Last: joined before what its tasks use goes.
    app::ServiceWorker worker_{mutex_};
};

}  // namespace Global
