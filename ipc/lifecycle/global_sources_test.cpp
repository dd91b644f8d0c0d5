/*
 * Checks which posts enter the lifecycle queue and which client they are addressed to. A request
 * leaves a ticket with its text, generation, client and epoch; an answer is queued for that client
 * only when its text and generation both match the ticket. The tests never run the worker, so a
 * queued task stays where it is and can be examined through the count and the last task. The
 * fixtures set the running flag, because posts made after shut-down has begun are dropped.
 */
#include "ipc/lifecycle/global_sources.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/server_running.h"
#include "config/config.h"
#include "config/settings.h"
#include "ipc/lifecycle/lifecycle_queue.h"
#include "session/editing/learning_jobs.h"
#include "session/global/async_requests.h"
#include "session/global/global_state.h"
#include "tests/support/fresh_global_records.h"
#include "tests/support/fresh_settings.h"
#include "tests/support/global_state_fixture.h"
#include "tests/support/dictionary_fixture.h"
#include "tests/support/lifecycle_queue_drain.h"
#include "tests/support/user_database_fixture.h"
#include "tests/support/inline_learning_jobs.h"

namespace lifecycle {
namespace {

// The records are reset for the generations as well: the tests count on the first request after a
// reset having generation 1.
class GlobalSources : public ::testing::Test {
protected:
    GlobalSources() {
        testsupport::empty_lifecycle_queue();
        testsupport::fresh_global_records();
        app::server_running().store(true);
    }
    ~GlobalSources() override {
        testsupport::empty_lifecycle_queue();
        testsupport::fresh_global_records();
        app::server_running().store(false);
    }
    testsupport::QuietWorkers workers;
};

// The arguments of a page turn name no client, so the addressee comes from the record of the last
// build. Without one the turn is dropped; after client 4 with epoch 5 is recorded, the same call
// queues a task for them.
TEST_F(GlobalSources, WindowTasksGoToTheClientOfTheLastBuild) {
    post_page_turn(8, 1);
    EXPECT_EQ(queued_count(), 0u) << "no build yet";
    Global::set_candidate_client(4, 5);
    post_page_turn(8, 1);
    const auto task = last_queued_task();
    ASSERT_TRUE(task.has_value());
    EXPECT_EQ(task->client, 4u);
    EXPECT_EQ(task->epoch, 5u);
}

// The request opens generation 1 for "hello". The first post has the right generation but the text
// "hell", the second the right text but generation 2; each fails on one half of the ticket, and
// only the third matches both.
TEST_F(GlobalSources, EnglishWordsGoToTheClientOfTheirTicket) {
    Global::request_english_words(workers, "hello", 4, 5, true);
    post_english_words({schemes::WordItem("hello", "hello", 0, schemes::CandidateKind::English, "")}, "hell", 1);
    post_english_words({}, "hello", 2);
    EXPECT_EQ(queued_count(), 0u) << "another text or generation is stale";
    post_english_words({schemes::WordItem("hello", "hello", 0, schemes::CandidateKind::English, "")}, "hello", 1);
    const auto task = last_queued_task();
    ASSERT_TRUE(task.has_value());
    EXPECT_EQ(task->type, LifecycleTaskType::EnglishWords);
    EXPECT_EQ(task->client, 4u);
    EXPECT_EQ(task->epoch, 5u);
    EXPECT_EQ(std::get<EnglishWordsResult>(task->result).words.size(), 1u);
}

TEST_F(GlobalSources, MixedResultsGoToTheClientOfTheirTicketWhileCurrent) {
    testsupport::QuietWorkers workers;
    english_ime::MixedQuery query;
    query.text = "riqi";
    Global::request_mixed_candidates(workers, query, 4, 5);
    // Builds a new result for each post, so that an earlier post cannot have used it up.
    const auto result = [] {
        english_ime::MixedLookupResult r;
        r.emoji.emplace_back("riqi", "📅", 0, schemes::CandidateKind::Emoji, "");
        return r;
    };
    post_mixed_result(result(), "riq", 1);
    post_mixed_result(result(), "riqi", 2);
    EXPECT_EQ(queued_count(), 0u) << "another text or generation is stale";
    post_mixed_result(result(), "riqi", 1);
    const auto task = last_queued_task();
    ASSERT_TRUE(task.has_value());
    EXPECT_EQ(task->type, LifecycleTaskType::MixedResult);
    EXPECT_EQ(task->client, 4u);
    EXPECT_EQ(task->epoch, 5u);
    const auto& mixed = std::get<MixedCandidatesResult>(task->result);
    EXPECT_EQ(mixed.result.emoji.size(), 1u);
    EXPECT_EQ(mixed.generation, 1u);

    query.text.clear();
    Global::request_mixed_candidates(workers, query, 4, 5);  // a reset withdraws the ticket
    // This same post was accepted above. The count stays at 1, which is that earlier task.
    post_mixed_result(result(), "riqi", 1);
    EXPECT_EQ(queued_count(), 1u);
}

// The session gets a state token with revision 3 before the request is made, so that the test can
// recognise the token in the queued result.
class AiResultPosts : public testsupport::GlobalStateTest {
protected:
    AiResultPosts() {
        testsupport::empty_lifecycle_queue();
        app::server_running().store(true);
        session->token = session::SessionStateToken{};
        session->token->revision = 3;
        session->pinyin = "ni'hao";
        settings([](config::Settings& s) {
            s.ai_assistant.enabled = true;
            s.ai_assistant.provider = "deepseek";
        });
    }
    ~AiResultPosts() override {
        testsupport::empty_lifecycle_queue();
        app::server_running().store(false);
    }
    testsupport::QuietWorkers workers;
};

TEST_F(AiResultPosts, QueueForTheClientAndSessionStateOfTheCurrentTicketOnly) {
    Global::request_ai_candidates(workers, "nihao", 4, 5);
    post_ai_result("你好", "niha", 1);
    post_ai_result("你好", "nihao", 2);
    EXPECT_EQ(queued_count(), 0u) << "another text or generation is stale";
    post_ai_result("你好", "nihao", 1);
    const auto task = last_queued_task();
    ASSERT_TRUE(task.has_value());
    EXPECT_EQ(task->type, LifecycleTaskType::AiResult);
    EXPECT_EQ(task->client, 4u);
    EXPECT_EQ(task->epoch, 5u);
    const auto& ai = std::get<AiCandidateResult>(task->result);
    EXPECT_EQ(ai.candidate, "你好");
    EXPECT_EQ(ai.input, "nihao");
    EXPECT_EQ(ai.generation, 1u);
    ASSERT_TRUE(ai.state_token.has_value());
    EXPECT_EQ(ai.state_token->revision, 3u);

    // The text is the same as before, so only the generation can tell the two requests apart. The
    // answer with generation 1 is dropped, and the count of 1 is the task queued earlier.
    Global::request_ai_candidates(workers, "nihao", 4, 5);
    post_ai_result("你好", "nihao", 1);
    EXPECT_EQ(queued_count(), 1u) << "a newer request makes the first answer stale";
}

// Learning that changed the learned order asks the worker, through the queue, to refresh the
// sessions' cached lists.
class LearningOnDisk : public testsupport::UserDatabaseTest {
protected:
    LearningOnDisk() {
        testsupport::fresh_global_records();
        testsupport::empty_lifecycle_queue();
        testsupport::fresh_settings(data);
        app::server_running().store(true);
    }
    // The flag goes down first, so that nothing posted while settings and records are being reset
    // enters the queue.
    ~LearningOnDisk() override {
        app::server_running().store(false);
        testsupport::fresh_settings();
        testsupport::empty_lifecycle_queue();
        testsupport::fresh_global_records();
    }

    // Has to come before `learning`, which keeps its address: members are destroyed in reverse
    // order, so the pointer stays valid for as long as `learning` exists.
    QueuedMaintenance maintenance;
    testsupport::InlineLearningJobs learning{&maintenance};
};

// Maintenance is asked for only when the stored order really changes. With a trigger count of 2,
// the first pick of 泥豪 is merely counted and queues nothing, and the second moves the word and
// queues the task.
TEST_F(LearningOnDisk, ARankingReplayThatChangedTheOrderAsksForSessionMaintenance) {
    testsupport::build_main_dictionary(main, {{"ni'hao", "你好", 5000}, {"ni'hao", "拟好", 3000}, {"ni'hao", "泥豪", 2000}});
    const std::vector<schemes::WordItem> shown{schemes::WordItem("ni'hao", "你好", 5000, 0, "ni'hao"),
                                               schemes::WordItem("ni'hao", "拟好", 3000, 0, "ni'hao"),
                                               schemes::WordItem("ni'hao", "泥豪", 2000, 0, "ni'hao")};
    // Looks at the type of the last task, so it holds however many tasks were queued before it.
    const auto maintenance_queued = [] {
        const auto last = last_queued_task();
        return last && last->type == LifecycleTaskType::SessionMaintenance;
    };
    config::update_settings([](config::Settings& s) {
        s.frequency_adjustment.mode = "pin";
        s.frequency_adjustment.trigger_count = 2;
    });
    post_candidate_ranking_replay(&learning, false, false, "ni'hao", "ni'hao", "泥豪", 1, 1, &shown);
    EXPECT_EQ(queued_count(), 0u) << "counted, nothing moved yet";

    post_candidate_ranking_replay(&learning, false, false, "ni'hao", "ni'hao", "泥豪", 1, 1, &shown);
    EXPECT_TRUE(maintenance_queued()) << "the second pick pins it";
    // Proves that the dictionary itself changed, not just that a task was queued: 泥豪 began with
    // the lowest weight, 2000 against 5000 and 3000, and now has the highest.
    EXPECT_EQ(testsupport::query_value(main, "SELECT value FROM tbl_2_n ORDER BY weight DESC LIMIT 1"), "泥豪");

    testsupport::empty_lifecycle_queue();
    // Two picks of another word follow, as many as were needed above, but with the flag down the
    // queue stays empty.
    app::server_running().store(false);
    post_candidate_ranking_replay(&learning, false, false, "ni'hao", "ni'hao", "拟好", 1, 1, &shown);
    post_candidate_ranking_replay(&learning, false, false, "ni'hao", "ni'hao", "拟好", 1, 1, &shown);
    EXPECT_EQ(queued_count(), 0u) << "shut-down has begun";
}

}  // namespace
}  // namespace lifecycle
