/*
 * Checks the mixed look-up and its background worker against two small databases that the fixture
 * builds before each test. Some tests call the static look-up directly on the test thread, with a
 * staleness answer fixed in advance, so they need no synchronisation. The others start a real
 * worker and collect what its callback receives; there the test thread and the worker meet only
 * through a mutex and a condition variable. Generations are compared relative to a delivered one,
 * so the tests do not depend on where the counting starts.
 */
#include "session/global/mixed_candidates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "config/config.h"
#include "engine/candidates/english/english_db.h"
#include "engine/schemes/date_time_modes.h"
#include "session/global/candidate_build.h"
#include "tests/support/dictionary_fixture.h"
#include "tests/support/fresh_settings.h"
#include "tests/support/global_state_fixture.h"
#include "tests/support/test_support.h"

namespace {

using english_ime::MixedQuery;
using english_ime::MixedLookupResult;
using schemes::WordItem;

using testsupport::texts;

// The databases are written before a test body runs, with row counts chosen to lie just above the
// limits under test.
class MixedCandidates : public testsupport::GlobalStateTest {
protected:
    MixedCandidates() {
        // Six words begin with "ni", one more than the five rows a plain query returns, so a
        // missing limit would show as 6.
        testsupport::build_english_dictionary(data.file("english.db"), {{"nice", "nice", 9},
                                                                        {"night", "night", 8},
                                                                        {"nine", "nine", 7},
                                                                        {"nickel", "nickel", 6},
                                                                        {"nib", "nib", 5},
                                                                        {"nil", "nil", 4}});
        // Four emoji under "ni" exceed the limit of three. The two symbols sit under different
        // codes, so the symbol returned tells which code was used.
        testsupport::build_others_database(data.others_database(),
                                           {{"😀", "ni", 1}, {"😃", "ni", 2}, {"😄", "ni", 3}, {"😁", "ni", 4}},
                                           {{"(^_^)", "ni", "n", 1}},
                                           {{"→", "ni", true, 1}, {"←", "zz", true, 1}});
        testsupport::fresh_settings(data);
    }
    // A destructor body runs before the members are destroyed, so the settings are renewed while
    // the temporary folder still exists.
    ~MixedCandidates() override { testsupport::fresh_settings(); }

    // `stale` is a fixed answer: with true, the look-up is told to give up the first time it asks.
    MixedLookupResult look_up(const MixedQuery& query, bool stale = false) {
        english_db::EnglishDictionary english(data.file("english.db").string(), false, std::string());
        return Global::MixedCandidates::look_up(query, data, data.others_database_text(), english,
                                                [stale] { return stale; });
    }

    // Must stay above `data`, which is built from its path: members are initialised in the order
    // of declaration.
    testsupport::TempDir dir;
    app::DataPaths data{dir.path()};
};

// `fill` is a plain function pointer, so only lambdas without captures can be passed. It runs
// after the text is set and sees the query with its other fields at their defaults.
MixedQuery query_of(std::string text, void (*fill)(MixedQuery&)) {
    MixedQuery q;
    q.text = std::move(text);
    fill(q);
    return q;
}

TEST_F(MixedCandidates, DateKeywordGivesAtMostThreeEntriesAndTheMenu) {
    const MixedLookupResult result = look_up(query_of("riqi", [](MixedQuery& q) { q.date_time_keyword = "riqi"; }));
    // One entry and the menu make the least size of 2, three entries and the menu the most, 4. The
    // check is an ASSERT because `back()` below needs a non-empty list.
    ASSERT_GE(result.date_time.size(), 2u);
    ASSERT_LE(result.date_time.size(), 4u);
    EXPECT_TRUE(tarnwick::local_modes::is_menu_candidate(result.date_time.back()));
    // Stops before the last row, which is the menu: with 4 rows it visits 0, 1 and 2. Writing `i +
    // 1 < size` avoids subtracting from an unsigned size.
    for (std::size_t i = 0; i + 1 < result.date_time.size(); ++i) {
        EXPECT_FALSE(tarnwick::local_modes::is_menu_candidate(result.date_time[i]));
        EXPECT_EQ(result.date_time[i].fixed_position, 0);
    }
    EXPECT_TRUE(result.english_words.empty());
}

TEST_F(MixedCandidates, EachGroupFollowsItsSwitchesAndLimits) {
    struct Case {
        const char* name;
        MixedQuery query;
        std::size_t english, emoji, kaomoji;
        std::vector<std::string> symbols;
    };
    // Every English word in the fixture begins with "n", so the 0 for one letter comes from the
    // minimum length and not from a lack of matches. In the symbol case "qq" has no rows, "zz"
    // gives "←", and "ni" must not add its "→".
    const Case cases[] = {
        {"best five English rows", query_of("ni", [](MixedQuery& q) { q.chinese_english = true; }), 5, 0, 0, {}},
        {"distinct words for two on the first page",
         query_of("ni", [](MixedQuery& q) { q.chinese_english = true; q.first_page_count = 2; }), 6, 0, 0, {}},
        {"one letter is below the minimum", query_of("n", [](MixedQuery& q) { q.chinese_english = true; }), 0, 0, 0, {}},
        {"minimum of one takes one letter",
         query_of("n", [](MixedQuery& q) { q.chinese_english = true; q.minimum_characters = 1; }), 5, 0, 0, {}},
        {"a digit leaves no English word", query_of("ni2", [](MixedQuery& q) { q.chinese_english = true; }), 0, 0, 0, {}},
        {"emoji and kaomoji of the key", query_of("ni", [](MixedQuery& q) { q.emoji = q.kaomoji = true; }), 0, 3, 1, {}},
        {"one byte gives no emoji, kaomoji or symbol",
         query_of("n", [](MixedQuery& q) { q.emoji = q.kaomoji = true; q.symbol_codes = {"n"}; }), 0, 0, 0, {}},
        {"the first code with symbols wins",
         query_of("ni", [](MixedQuery& q) { q.symbol_codes = {"qq", "zz", "ni"}; }), 0, 0, 0, {"←"}},
        {"an empty text looks up nothing",
         query_of("", [](MixedQuery& q) { q.chinese_english = q.emoji = true; q.date_time_keyword = "riqi"; }), 0, 0, 0,
         {}},
    };
    for (const Case& c : cases) {
        const MixedLookupResult result = look_up(c.query);
        EXPECT_EQ(result.english_words.size(), c.english) << c.name;
        EXPECT_EQ(result.emoji.size(), c.emoji) << c.name;
        EXPECT_EQ(result.kaomoji.size(), c.kaomoji) << c.name;
        EXPECT_EQ(texts(result.symbols), c.symbols) << c.name;
    }
}

// The keyword alone yields at least two date entries when the query is not stale, so an empty
// result here can only come from abandoning it.
TEST_F(MixedCandidates, StaleQueryIsAbandonedWithEverythingFound) {
    const MixedLookupResult result = look_up(query_of("riqi", [](MixedQuery& q) {
                                      q.date_time_keyword = "riqi";
                                      q.chinese_english = true;
                                  }),
                                  true);
    EXPECT_TRUE(result.empty());
}

// Collects the worker's deliveries; the first one can be held inside the callback so that the
// test can submit newer queries while the worker is busy.
class Deliveries {
public:
    // The input arrives by reference, so it is kept as a string of its own that stays valid after
    // the callback returns.
    struct Delivery {
        std::string input;
        std::uint64_t generation = 0;
        MixedLookupResult result;
    };
    // Set it before the worker starts: the callback reads it on the worker thread, while the test
    // writes it without the lock.
    bool hold_first = false;

    // The callback keeps a pointer to this object, which must therefore outlive the worker. The
    // tests declare the deliveries first, so they are destroyed last.
    Global::MixedCandidates::Callback callback() {
        return [this](MixedLookupResult result, const std::string& input, std::uint64_t generation) {
            std::unique_lock lock(mutex_);
            delivered_.push_back({input, generation, std::move(result)});
            changed_.notify_all();
            // The delivery is already recorded and announced, so the test can see it while the
            // worker is held. Waiting gives up the mutex, which lets `wait` and `release` in; the
            // flag also covers a release that comes before the wait.
            if (hold_first && delivered_.size() == 1) changed_.wait(lock, [&] { return released_; });
        };
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // Returns a copy taken under the lock. After 20 seconds it returns whatever has arrived,
    // possibly fewer than `count`, so callers check the size before indexing.
    std::vector<Delivery> wait(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return delivered_.size() >= count; });
        return delivered_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    std::vector<Delivery> delivered_;
};

TEST_F(MixedCandidates, WorkerDeliversOnlyTheLatestNonEmptyResult) {
    Deliveries deliveries;
    deliveries.hold_first = true;
    Global::MixedCandidates worker;
    worker.start(data, deliveries.callback());
    const auto emoji = [](MixedQuery& q) { q.emoji = true; };
    // "zz" has a symbol but no emoji. Whether the worker completes this query or the next one
    // overtakes it, no delivery may result.
    worker.submit_query(query_of("zz", emoji));  // finds nothing: never delivered
    worker.submit_query(query_of("ni", emoji));
    const auto first = deliveries.wait(1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].input, "ni");
    const std::uint64_t generation = first[0].generation;

    // The worker waits inside the callback: of the next two only the later one is answered.
    worker.submit_query(query_of("ni", [](MixedQuery& q) { q.kaomoji = true; }));
    // Each submission raises the generation by one: if the held delivery has generation 2, the
    // kaomoji query gets 3 and this one 4, hence `generation + 2` below.
    worker.submit_query(query_of("ni", [](MixedQuery& q) { q.symbol_codes = {"ni"}; }));
    // The text is the same in all three queries, so the generation alone decides here. Two lines
    // down the generation fits and only the case of one letter differs.
    EXPECT_FALSE(worker.is_query_current("ni", generation));
    EXPECT_TRUE(worker.is_query_current("ni", generation + 2));
    EXPECT_FALSE(worker.is_query_current("nI", generation + 2));
    deliveries.release();
    // Had the overtaken kaomoji query been answered, it would take the second place, and the
    // generation and symbol checks would fail.
    const auto all = deliveries.wait(2);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].generation, generation + 2);
    EXPECT_EQ(texts(all[1].result.symbols), std::vector<std::string>{"→"});
    EXPECT_TRUE(all[1].result.kaomoji.empty());

    // The same text and generation were current above, and no query has been submitted since, so
    // the change comes from stopping.
    worker.stop();
    EXPECT_FALSE(worker.is_query_current("ni", generation + 2)) << "nothing is current once stopped";
}

TEST_F(MixedCandidates, TheWorkerKeepsTheDatabasesItStartedWith) {
    // The data folder named anew at each use, as the server resolves it.
    testsupport::ScopedEnv named("TARNWICK_IME_DATA_DIR", dir.path().string());
    Deliveries deliveries;
    Global::MixedCandidates worker;
    worker.start(app::DataPaths::following_text_form(dir.path()), deliveries.callback());

    // Another folder named afterwards, without any database: the worker still reads its own.
    testsupport::TempDir elsewhere;
    // The order matters: the variable changes after the start and before the query, so a worker
    // that resolved its paths at look-up time would search the empty folder.
    testsupport::ScopedEnv renamed("TARNWICK_IME_DATA_DIR", elsewhere.path().string());
    worker.submit_query(query_of("ni", [](MixedQuery& q) {
        q.emoji = true;
        q.chinese_english = true;
    }));
    const auto delivered = deliveries.wait(1);
    worker.stop();
    ASSERT_EQ(delivered.size(), 1u);
    // The same counts as for "ni" in the direct look-ups: three of four emoji and five of six
    // words.
    EXPECT_EQ(delivered[0].result.emoji.size(), 3u);
    EXPECT_EQ(delivered[0].result.english_words.size(), 5u);
}

}  // namespace
