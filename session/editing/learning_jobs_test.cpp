/*
 * Checks which choices become learning jobs and what those jobs write. The replay guard is first
 * driven alone with made-up ticks. Then the posters run against a queue whose clock is set by hand
 * and whose job count is read back, which shows what was dropped without looking at a database.
 * The last group works on database files: date and time actions write at once on the calling
 * thread, while English words go through a real LearningJobQueue and have to be waited for before
 * the file is read.
 */
#include "session/editing/learning_jobs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/server_running.h"
#include "config/config.h"
#include "config/settings.h"
#include "engine/userdict/fixed_positions.h"
#include "session/global/candidate_build.h"
#include "session/global/global_state.h"
#include "tests/support/dictionary_fixture.h"
#include "tests/support/fresh_global_records.h"
#include "tests/support/fresh_settings.h"
#include "tests/support/inline_learning_jobs.h"
#include "tests/support/log_capture.h"
#include "tests/support/user_database_fixture.h"

namespace lifecycle {
namespace {

// The rows form one sequence on one guard. Each call is judged against the call just before it,
// even one that was refused, so moving or inserting a row changes the answers after it.
TEST(SelectionReplayGuard, DropsTheSameKeyFromAnotherClientOrEpochWithinThreeSeconds) {
    struct Call {
        const char* name;
        std::string key;
        std::uint64_t client, epoch, now;
        bool runs;
    };
    // The refused second call is still remembered, so at 2500 client 1 with epoch 2 is the same
    // caller and runs. The window includes its end: 5500 - 2500 = 3000 is refused, 8501 - 5500 =
    // 3001 runs. At 8000 the clock lies behind the remembered 8501, and the choice must run rather
    // than count as recent. Key "b" comes 1 ms later and runs because the key differs.
    const Call calls[] = {
        {"first", "a", 1, 1, 1000, true},
        {"new epoch within the window", "a", 1, 2, 2000, false},
        {"same client and epoch repeat", "a", 1, 2, 2500, true},
        {"other client at exactly 3000 ms", "a", 2, 2, 5500, false},
        {"3001 ms later", "a", 1, 2, 8501, true},
        {"a tick that went backwards", "a", 1, 3, 8000, true},
        {"another key", "b", 2, 9, 8001, true},
    };
    SelectionReplayGuard guard;
    for (const Call& c : calls) EXPECT_EQ(guard.should_run(c.key, c.client, c.epoch, c.now), c.runs) << c.name;
}

class LearningJobs : public ::testing::Test {
protected:
    // The tests here count the jobs taken or read the log, so the jobs need not run and no
    // database has to exist.
    LearningJobs() {
        queue.run_jobs = false;
        testsupport::fresh_settings();
        testsupport::fresh_global_records();
    }
    // Settings and global records outlive the fixture object, so they are made fresh again for
    // whichever test comes next.
    ~LearningJobs() override {
        testsupport::fresh_global_records();
        testsupport::fresh_settings();
    }

    testsupport::InlineLearningJobs queue;
    // Both references bind to members of `queue`, so they must stay declared below it: members are
    // initialised in the order of declaration.
    std::uint64_t& now = queue.now;
    int& jobs = queue.taken;
};

// The four posters share one queue but use different guards, so the first post of a kind is not
// measured against the kind before it. The clock is not set back between kinds.
TEST_F(LearningJobs, EveryKindLearnsAReplayedChoiceOnce) {
    const std::vector<schemes::WordItem> shown{schemes::WordItem("ni'hao", "你好", 1, 0, "ni'hao")};
    struct Kind {
        const char* name;
        std::function<void(std::uint64_t client, std::uint64_t epoch)> post;
    };
    const Kind kinds[] = {
        {"ranking replay",
         [&](auto client, auto epoch) {
             // The job gets its own copy of `shown`; the null alternative would read the global
             // candidate list instead.
             post_candidate_ranking_replay(&queue, false, false, "ni'hao", "ni'hao", "你好", client, epoch, &shown);
         }},
        {"date format", [this](auto client, auto epoch) { post_date_time_format_learning(&queue, "date:ymd", client, epoch); }},
        {"English slot", [this](auto client, auto epoch) { post_english_slot_learning(&queue, "hello", 8, {}, client, epoch); }},
        {"quick phrase",
         [this](auto client, auto epoch) { post_quick_phrase_learning(&queue, "dz", "地址", true, 0, client, epoch); }},
    };
    for (const Kind& k : kinds) {
        jobs = 0;
        k.post(7, 1);
        now += 100;
        // Only 100 ms later and under another epoch: dropped, but now remembered as client 7,
        // epoch 2.
        k.post(7, 2);
        EXPECT_EQ(jobs, 1) << k.name << ": the same choice under a new epoch within 3000 ms";
        now += 100;
        // Runs because it matches the caller of the dropped post, not the caller of the post that
        // ran.
        k.post(7, 2);
        EXPECT_EQ(jobs, 2) << k.name << ": repeated by the same client and epoch";
        // 3001 ms is the first distance outside the window. Client and epoch both change, so only
        // the elapsed time can let this post through.
        now += 3001;
        k.post(8, 3);
        EXPECT_EQ(jobs, 3) << k.name << ": after the window";
    }
}

// The clock stands still between the two posts, so their distance is 0 ms. The single expected
// line names the dropped caller, epoch 2, and also proves that the first post logs nothing.
TEST_F(LearningJobs, ASkippedRankingReplayIsLogged) {
    testsupport::LogCapture log;
    post_candidate_ranking_replay(&queue, true, false, "english:hi", "hi", "hi", 7, 1, nullptr);
    post_candidate_ranking_replay(&queue, true, false, "english:hi", "hi", "hi", 7, 2, nullptr);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"candidate-ranking-replay-skipped client=7 epoch=2"});
}

TEST_F(LearningJobs, OnlyChoicesWorthLearningPostJobs) {
    struct Case {
        const char* name;
        std::function<void()> post;
        int jobs;
    };
    // The cases keep to client 1 and epoch 1, which the guards let repeat. A count of 0 therefore
    // comes from the poster turning the input down, not from a replay.
    const Case cases[] = {
        {"a date candidate", [this] { post_date_time_format_learning(&queue, "date:ymd_cn", 1, 1); }, 1},
        {"a week candidate", [this] { post_date_time_format_learning(&queue, "week:cn", 1, 1); }, 1},
        {"a menu entry", [this] { post_date_time_format_learning(&queue, "menu:rq", 1, 1); }, 0},
        {"an empty English code", [this] { post_english_slot_learning(&queue, "", 8, {.selected = 9, .bypassed = true}, 1, 1); }, 0},
        {"an empty quick-phrase code", [this] { post_quick_phrase_learning(&queue, "", "地址", true, 0, 1, 1); }, 0},
        {"an English word", [this] { post_english_word_save(&queue, "Hello"); }, 1},
        {"an empty English word", [this] { post_english_word_save(&queue, ""); }, 0},
    };
    for (const Case& c : cases) {
        jobs = 0;
        c.post();
        EXPECT_EQ(jobs, c.jobs) << c.name;
    }
    struct Trigger {
        std::string key, trigger;
    };
    // The part before the colon decides: "menu:rq" gives nothing although it ends in a trigger
    // word.
    const Trigger triggers[] = {{"date:ymd", "rq"}, {"time:hm", "sj"}, {"week:cn", "xq"}, {"menu:rq", ""}, {"", ""}};
    for (const Trigger& t : triggers) EXPECT_EQ(date_time_trigger(t.key), t.trigger) << t.key;
}

// Gives the jobs a data folder of the test's own and raises the running flag for the length of one
// test. The destructor lowers the flag and then undoes the rest, so later tests do not see this
// folder's settings.
class LearningJobsOnDisk : public testsupport::UserDatabaseTest {
protected:
    LearningJobsOnDisk() {
        testsupport::fresh_global_records();
        testsupport::fresh_settings(data);
        app::server_running().store(true);
    }
    ~LearningJobsOnDisk() override {
        app::server_running().store(false);
        testsupport::fresh_settings();
        testsupport::fresh_global_records();
    }
};

TEST_F(LearningJobsOnDisk, DateTimeActionsFixAndUnfixTheFormatsPosition) {
    std::vector<schemes::WordItem> formats;
    for (const char* key : {"date:a", "date:b", "date:c", "date:d"}) formats.emplace_back(key, key, 0, 12, "");
    // Starts from a fresh copy of a, b, c, d at each call, so the order returned shows only what
    // the user database holds at that moment.
    const auto order = [&] {
        std::vector<schemes::WordItem> list = formats;
        user_dictionary::apply_fixed_candidate_positions(user, user_dictionary::date_time_context_key("date"), list,
                                                         false, {}, true);
        std::vector<std::string> keys;
        for (const auto& item : list) keys.push_back(item.key);
        return keys;
    };
    // Positions count from 1: position 3 is index 2, which puts d between b and c. The action
    // writes before it returns, so the order can be read without waiting.
    apply_date_time_action(RowAction::fix_position, "date:d", 3);
    EXPECT_EQ(order(), (std::vector<std::string>{"date:a", "date:b", "date:d", "date:c"}));
    apply_date_time_action(RowAction::delete_candidate, "date:d", 0);
    EXPECT_EQ(order(), (std::vector<std::string>{"date:a", "date:b", "date:d", "date:c"})) << "deleting changes nothing";
    apply_date_time_action(RowAction::unfix_position, "date:d", 0);
    EXPECT_EQ(order(), (std::vector<std::string>{"date:a", "date:b", "date:c", "date:d"}));
}

TEST_F(LearningJobsOnDisk, TheBackgroundWorkerRunsQueuedJobsAndNoneAfterItStopped) {
    // An empty word table, so a count of 1 can only come from the job.
    testsupport::build_english_dictionary(data.file("english.db"), {});
    // Looks the word up in lower case: "Hello" is stored under the word "hello".
    const auto stored = [&](const std::string& word) {
        return testsupport::query_value(data.file("english.db"),
                                        "SELECT count(*) FROM english_words WHERE word='" + word + "'");
    };
    LearningJobQueue queue(nullptr);
    post_english_word_save(&queue, "Hello");
    // The insert happens on the background thread; without this wait the count could be read too
    // early.
    queue.wait_for_queued_jobs();
    EXPECT_EQ(stored("hello"), "1");

    queue.stop();
    // Dropped, because the queue has stopped. The wait that follows must still return although
    // there is nothing left to run.
    post_english_word_save(&queue, "World");
    queue.wait_for_queued_jobs();
    EXPECT_EQ(stored("world"), "0");
}

// A word typed in a data folder whose english.db is missing or has the old word table is learned
// all the same; where english.db cannot be written at all, the job says so.
TEST_F(LearningJobsOnDisk, AnEnglishWordIsLearnedIntoWhateverEnglishDbThereIs) {
    const std::filesystem::path english = data.file("english.db");
    struct Case {
        const char* name;
        std::function<void()> prepare;
        bool learned;
    };
    // Each preparation first removes whatever the previous case left, be it a file or a folder, so
    // the cases do not depend on their order.
    const Case cases[] = {
        {"no english.db", [&] { std::filesystem::remove_all(english); }, true},
        {"a word table without weights",
         [&] {
             std::filesystem::remove_all(english);
             testsupport::execute_sql(
                 english, "CREATE TABLE english_words(word TEXT PRIMARY KEY, display TEXT);");
         },
         true},
        {"english.db a folder",
         [&] {
             std::filesystem::remove_all(english);
             std::filesystem::create_directories(english);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        // Declared before the queue and so destroyed after it: the capture is still in place while
        // the background thread can log.
        testsupport::LogCapture log;
        LearningJobQueue queue(nullptr);
        post_english_word_save(&queue, "Zyzzyva");
        queue.wait_for_queued_jobs();
        queue.stop();
        // Where english.db is a folder there is no table to query, so the log line is the only
        // evidence for that case.
        if (c.learned) {
            EXPECT_EQ(testsupport::query_value(
                          english, "SELECT display FROM english_words WHERE word='zyzzyva'"),
                      "Zyzzyva");
        }
        EXPECT_EQ(log.count("English word could not be learned."), c.learned ? 0u : 1u);
    }
}

}  // namespace
}  // namespace lifecycle
