/*
 * Checks how word queries are planned, and how the worker orders, replaces and drops requests,
 * using a real background thread and a small database. Deliveries supplies the callbacks, records
 * what arrives under its own mutex and can block the worker inside its first callback. A test uses
 * that pause to queue several requests, releases the worker and then waits for the results, so the
 * outcome does not depend on thread timing. Any hold has to be set before the worker starts and
 * released before it is stopped.
 */
#include "engine/candidates/english/english_ime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "engine/candidates/english/english_db.h"
#include "tests/support/dictionary_fixture.h"
#include "tests/support/test_support.h"

namespace {

using english_ime::TranslationRequest;
using english_ime::TranslationResult;
using english_ime::WordLookupKind;

// English mode needs one letter whatever the minimum, so "h" with a minimum of 5 is still looked
// up. Mixed input obeys the minimum, and 0 counts as 2: "h" is too short, "he" is enough. "h1"
// gives English mode an empty list but mixed input nothing, while an empty text gives nothing in
// either mode.
TEST(EnglishWordLookupPlan, ThresholdsAndNormalisation) {
    struct Case {
        const char* text;
        bool english_mode;
        std::size_t minimum_length;
        WordLookupKind kind;
        const char* prefix;
    };
    const Case cases[] = {
        {"h1", true, 1, WordLookupKind::empty_list, ""},
        {"h1", false, 1, WordLookupKind::none, ""},
        {"he", false, 3, WordLookupKind::none, ""},
        {"hel", false, 3, WordLookupKind::distinct_words, "hel"},
        {"h", false, 1, WordLookupKind::distinct_words, "h"},
        {"h", false, 0, WordLookupKind::none, ""},
        {"he", false, 0, WordLookupKind::distinct_words, "he"},
        {"h", true, 5, WordLookupKind::all_forms, "h"},
        {"HeL", true, 1, WordLookupKind::all_forms, "hel"},
        {"", true, 1, WordLookupKind::none, ""},
        {"", false, 1, WordLookupKind::none, ""},
    };
    for (const auto& c : cases) {
        const auto plan = english_ime::plan_word_lookup(c.text, c.english_mode, c.minimum_length);
        EXPECT_EQ(plan.kind, c.kind) << c.text << " english=" << c.english_mode << " min=" << c.minimum_length;
        EXPECT_EQ(plan.prefix, c.prefix) << c.text;
    }
}

// Collects what the worker delivers. The first delivery of each kind can be held, keeping the
// worker busy while the test submits newer requests.
class Deliveries {
public:
    // Owns copies of the texts and the query, since the callback receives the query by reference
    // and the record outlives the call.
    struct Words {
        std::vector<std::string> texts;
        std::string query;
        std::uint64_t generation = 0;
    };
    struct Glosses {
        std::vector<TranslationResult> results;
        std::uint64_t generation = 0;
    };

    // Set it before the worker starts: the callbacks read it on the worker thread, and the test
    // writes it without the mutex.
    bool hold_first = false;

    // The callback keeps a pointer to this object, which therefore has to outlive the worker's use
    // of it.
    english_ime::WordsCallback words_callback() {
        return [this](std::vector<schemes::WordItem> words, const std::string& query, std::uint64_t generation) {
            Words w{{}, query, generation};
            for (const auto& item : words) w.texts.push_back(item.text);
            std::unique_lock lock(mutex_);
            order_.push_back("words " + query);
            words_.push_back(std::move(w));
            // Notifies before a possible hold, so the test learns of the delivery while the worker
            // is still inside the callback.
            changed_.notify_all();
            // Waiting gives up the mutex, so the test can read the records and call release
            // meanwhile. Later word deliveries pass straight through because the size is then
            // above 1.
            if (hold_first && words_.size() == 1) changed_.wait(lock, [&] { return released_; });
        };
    }
    english_ime::GlossesCallback glosses_callback() {
        return [this](std::vector<TranslationResult> results, std::uint64_t generation) {
            std::unique_lock lock(mutex_);
            order_.push_back("glosses " + std::to_string(results.size()));
            glosses_.push_back({std::move(results), generation});
            changed_.notify_all();
            // Counts gloss deliveries alone, so the first one is a candidate for holding even
            // after a word delivery was held. Once released_ is set, the wait returns at once.
            if (hold_first && glosses_.size() == 1) changed_.wait(lock, [&] { return released_; });
        };
    }
    void release() {
        std::lock_guard lock(mutex_);
        // Stays set for good, so one release frees the current hold and all later ones.
        released_ = true;
        changed_.notify_all();
    }
    // Waits for the count of deliveries; false when they do not come.
    std::vector<Words> wait_words(std::size_t count) {
        std::unique_lock lock(mutex_);
        // After 20 seconds this gives up and returns what has arrived, so callers check the size
        // before indexing. The result is a copy that later deliveries cannot change.
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return words_.size() >= count; });
        return words_;
    }
    std::vector<Glosses> wait_glosses(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return glosses_.size() >= count; });
        return glosses_;
    }
    // Every delivery of either kind so far, once there are `count`: "words <query>" or
    // "glosses <results>".
    std::vector<std::string> wait_order(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return order_.size() >= count; });
        return order_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    std::vector<Words> words_;
    std::vector<Glosses> glosses_;
    std::vector<std::string> order_;
};

// The worker is the last member and so is destroyed first, while the deliveries its callbacks
// point to still exist.
class EnglishWorker : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    std::string db = (dir / "english.db").string();
    Deliveries deliveries;
    english_ime::EnglishWorker worker;

    void SetUp() override {
        // Filled before any test starts the worker, which opens the database on its own thread.
        testsupport::build_english_dictionary(db, {{"hello", "hello", 9}, {"help", "help", 5}, {"he", "he", 1}});
        ASSERT_TRUE(english_db::save_gloss(db, true, "水", "water"));
        ASSERT_TRUE(english_db::save_gloss(db, false, "hello", "你好"));
    }
    void TearDown() override {
        // The release has to come before the stop. Stopping joins the thread, and a callback still
        // held, for instance after a failed assertion, would keep that join from ending.
        deliveries.release();
        worker.stop();
    }
    // Left to each test instead of SetUp, so that hold_first can be set beforehand.
    void start() { worker.start(db, deliveries.words_callback(), deliveries.glosses_callback()); }
};

TEST_F(EnglishWorker, OfTwoQueriesInARowOnlyTheSecondIsDelivered) {
    deliveries.hold_first = true;
    start();
    // No word begins with "x", but English mode delivers an empty list too, which is enough to
    // hold the worker.
    worker.submit_word_query("x", true, 1);
    ASSERT_EQ(deliveries.wait_words(1).size(), 1u);  // the worker now waits inside the callback
    worker.submit_word_query("he", false, 2);
    // Overwrites the waiting "he". The first task to run after the release reads the latest
    // generation and answers "Hel"; the other finds nothing new.
    worker.submit_word_query("Hel", false, 2);
    deliveries.release();
    const auto words = deliveries.wait_words(2);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].query, "x");
    EXPECT_TRUE(words[0].texts.empty());
    const std::uint64_t first = words[0].generation;  // generations count for the worker's life
    EXPECT_EQ(words[1].query, "Hel") << "typed case kept";
    // "he" used up first + 1 without being delivered, so the gap in the generations shows the
    // skipped query.
    EXPECT_EQ(words[1].generation, first + 2);
    EXPECT_EQ(words[1].texts, (std::vector<std::string>{"hello", "help"}));
    EXPECT_TRUE(worker.is_word_query_current("Hel", first + 2, false));
    EXPECT_FALSE(worker.is_word_query_current("he", first + 1, false));
    // Text and generation match here; the different mode alone makes the query out of date.
    EXPECT_FALSE(worker.is_word_query_current("Hel", first + 2, true));
}

TEST_F(EnglishWorker, GlossBatchesAnswerInOrderAndOnlyTheLatest) {
    deliveries.hold_first = true;
    start();
    // "hello" has a gloss in the database, so an empty translation shows that the flag suppressed
    // the look-up. The entry itself is still delivered.
    worker.submit_gloss_batch({{"hello", english_ime::kEnglishToChinese}}, false);
    const auto first = deliveries.wait_glosses(1);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(first[0].results.size(), 1u);
    EXPECT_EQ(first[0].results[0].source, "hello");
    EXPECT_EQ(first[0].results[0].translation, "") << "look-up off";

    worker.submit_gloss_batch({{"水", english_ime::kChineseToEnglish}}, true);
    // Replaces the one-entry batch above while the worker is held. It mixes both directions and
    // includes a source without a gloss; results must keep the order of the batch, with one entry
    // for each request.
    worker.submit_gloss_batch({{"水", english_ime::kChineseToEnglish},
                                     {"hello", english_ime::kEnglishToChinese},
                                     {"nothing", english_ime::kEnglishToChinese}},
                                    true);
    deliveries.release();
    const auto glosses = deliveries.wait_glosses(2);
    ASSERT_EQ(glosses.size(), 2u);
    const std::uint64_t latest = first[0].generation + 2;
    EXPECT_EQ(glosses[1].generation, latest);
    ASSERT_EQ(glosses[1].results.size(), 3u);
    EXPECT_EQ(glosses[1].results[0].translation, "water");
    EXPECT_EQ(glosses[1].results[0].direction, english_ime::kChineseToEnglish);
    EXPECT_EQ(glosses[1].results[1].translation, "你好");
    EXPECT_EQ(glosses[1].results[2].source, "nothing");
    EXPECT_EQ(glosses[1].results[2].translation, "");
    EXPECT_TRUE(worker.is_gloss_batch_current(latest));
    EXPECT_FALSE(worker.is_gloss_batch_current(latest - 1));

    // Cancelling submits an empty batch, so it takes a generation of its own and delivers an empty
    // result, here the third.
    worker.cancel_gloss_batch();
    const auto cancelled = deliveries.wait_glosses(3);
    ASSERT_EQ(cancelled.size(), 3u);
    EXPECT_TRUE(cancelled[2].results.empty());
    EXPECT_EQ(cancelled[2].generation, latest + 1);
}

// A page's glosses waiting behind a word query are answered first.
TEST_F(EnglishWorker, AWaitingGlossBatchGoesBeforeAWaitingWordQuery) {
    deliveries.hold_first = true;
    start();
    worker.submit_word_query("x", true, 1);
    ASSERT_EQ(deliveries.wait_words(1).size(), 1u);  // the worker now waits inside the callback
    // The word query is submitted first on purpose. The task it posts finds both kinds waiting
    // after the release and answers the glosses before the words, so the order of submission does
    // not decide.
    worker.submit_word_query("hel", true, 1);
    worker.submit_gloss_batch({{"hello", english_ime::kEnglishToChinese}}, true);
    deliveries.release();
    EXPECT_EQ(deliveries.wait_order(3), (std::vector<std::string>{"words x", "glosses 1", "words hel"}));
}

TEST_F(EnglishWorker, NothingIsCurrentOnceStopped) {
    start();
    worker.submit_word_query("hel", true, 1);
    const auto words = deliveries.wait_words(1);
    ASSERT_EQ(words.size(), 1u);
    // An empty batch is answered as well, which gives the test a gloss generation to check after
    // the stop.
    worker.submit_gloss_batch({}, true);
    const auto glosses = deliveries.wait_glosses(1);
    ASSERT_EQ(glosses.size(), 1u);
    // Words and glosses count generations separately, so the batch in between did not outdate this
    // query.
    EXPECT_TRUE(worker.is_word_query_current("hel", words[0].generation, true));
    worker.stop();
    EXPECT_FALSE(worker.is_running());
    // Text, mode and generation are unchanged since the check above; the stop alone makes the
    // answer false.
    EXPECT_FALSE(worker.is_word_query_current("hel", words[0].generation, true));
    EXPECT_FALSE(worker.is_gloss_batch_current(glosses[0].generation));
}

}  // namespace
