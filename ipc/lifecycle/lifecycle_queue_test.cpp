/*
 * Checks which posts reach the lifecycle queue, which are merged and which are dropped. Most tests
 * post from the test thread and then count or drain the tasks, with no lifecycle worker running.
 * Since the queue, the running flag and the global records outlive a single test, the fixture
 * resets them before and after each one. The last test runs the English worker on a real
 * dictionary and follows its answers through the same posters.
 */
#include "ipc/lifecycle/lifecycle_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/server_running.h"
#include "engine/candidates/cloud/cloud_candidates.h"
#include "engine/candidates/english/english_ime.h"
#include "session/global/async_requests.h"
#include "session/global/global_state.h"
#include "tests/support/dictionary_fixture.h"
#include "tests/support/fresh_global_records.h"
#include "tests/support/lifecycle_queue_drain.h"
#include "tests/support/quiet_sides.h"
#include "tests/support/test_support.h"

namespace lifecycle {
namespace {

// Gives each test an empty queue, fresh records, a set running flag and a candidate build for
// client 7, epoch 3.
class QueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::empty_lifecycle_queue();
        testsupport::fresh_global_records();
        // Without the flag the candidate posters return early, and the tests that expect a task
        // would find none.
        app::server_running().store(true);
        // Stands in for a candidate build; with client or epoch 0, candidate_task yields nothing.
        Global::set_candidate_client(client, epoch);
    }
    void TearDown() override {
        testsupport::empty_lifecycle_queue();
        testsupport::fresh_global_records();
        app::server_running().store(false);
    }
    static std::vector<LifecycleTask> drain() { return testsupport::take_queued_tasks(); }
    std::uint64_t client = 7;
    std::uint64_t epoch = 3;
    testsupport::QuietWorkers workers;
};

// Covers merging of page turns and dropping of repeated load-more requests, both of which look
// only at the last queued task.
TEST_F(QueueTest, PageTurnsMergeAtTheBack) {
    for (int i = 0; i < 3; ++i) post_page_turn(8, 1);
    auto tasks = drain();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].page_count, 3);

    // Forward, back, forward: each turn differs in type from the task before it, so none merge and
    // their order is kept.
    post_page_turn(8, 1);
    post_page_turn(7, 1);
    post_page_turn(8, 1);
    EXPECT_EQ(drain().size(), 3u);

    post_page_turn(8, 1);
    // Only the epoch changes, from 3 to 4, which is enough to stop the merge.
    Global::set_candidate_client(client, 4);
    post_page_turn(8, 1);
    EXPECT_EQ(drain().size(), 2u) << "another epoch starts a new task";

    post_load_more_candidates();
    post_load_more_candidates();
    EXPECT_EQ(drain().size(), 1u);
}

// Walks the limits of slot, action and value, then the case of no candidate build.
TEST_F(QueueTest, CandidateActions) {
    // Action 5 needs a value from 1 to 5, so 0 is dropped. The next two calls fail on slots 0 and
    // 11, just outside 1 to 10, and the fourth uses a page-turn number.
    post_candidate_action(5, 3, 0, 1);
    post_candidate_action(0, 0, 0, 1);
    post_candidate_action(0, 11, 0, 1);
    post_candidate_action(7, 3, 0, 1);
    EXPECT_EQ(queued_count(), 0u);
    post_candidate_action(5, 3, 2, 1);
    // Action 9 has no task type of its own and falls back to SelectCandidate.
    post_candidate_action(9, 3, 0, 1);
    auto tasks = drain();
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0].type, LifecycleTaskType::FixPosition);
    EXPECT_EQ(tasks[0].slot, 3);
    EXPECT_EQ(tasks[0].action_value, 2);
    EXPECT_EQ(tasks[1].type, LifecycleTaskType::SelectCandidate);

    Global::set_candidate_client(0, 0);
    post_candidate_action(0, 1, 0, 1);
    post_page_turn(8, 1);
    post_select_candidate_text(0, u"x");
    EXPECT_EQ(queued_count(), 0u) << "no candidate build yet";
}

// Covers the pending-rerank flag across a drain, and the rule that a suspension needs a non-zero
// epoch.
TEST_F(QueueTest, OneRerankAndNoSuspensionWithoutAnEpoch) {
    for (int i = 0; i < 10; ++i) post_rerank_done();
    EXPECT_EQ(drain().size(), 1u);
    post_rerank_done();
    EXPECT_EQ(queued_count(), 1u) << "taken once, a new completion queues again";
    drain();
    post_client_suspended(5, 0);
    EXPECT_EQ(queued_count(), 0u);
    // The epoch is all that differs from the dropped call above.
    post_client_suspended(5, 9);
    const auto tasks = drain();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].request.type, 14);
    EXPECT_EQ(tasks[0].request.body.caret_x, 100);
}

// A cloud result must match the pending query in both input and generation; each mismatch is tried
// alone before the full match.
TEST_F(QueueTest, CloudResultsQueueOnlyForThePendingQuery) {
    cloud_candidates::CloudWorker& worker = workers.cloud;
    // Generations are taken relative to this value, so the test does not depend on where the
    // worker's count starts.
    const std::uint64_t before = worker.current_generation();
    worker.request_cloud_candidates("ni", 7, 3, {});
    worker.request_cloud_candidates("nih", 7, 3, {});
    // Each request moves the generation on by one, so the second query has before + 2.
    const std::uint64_t nih = before + 2;
    post_cloud_result(worker, "你", "ni", before + 1);      // superseded
    post_cloud_result(worker, "你好", "nih", before + 1);   // right text, old generation
    post_cloud_result(worker, "你好", "ni", nih);          // right generation, old text
    EXPECT_EQ(queued_count(), 0u);
    post_cloud_result(worker, "你好", "nih", nih);
    auto tasks = drain();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].type, LifecycleTaskType::CloudResult);
    EXPECT_EQ(tasks[0].client, 7u);
    EXPECT_EQ(tasks[0].epoch, 3u);
    const auto& cloud = std::get<CloudCandidateResult>(tasks[0].result);
    EXPECT_EQ(cloud.candidate, "你好");
    EXPECT_EQ(cloud.input, "nih");
    EXPECT_EQ(cloud.generation, nih);

    // Once the query is withdrawn nothing of it is queued any more.
    worker.cancel_cloud_candidates();
    post_cloud_result(worker, "你好", "nih", nih);
    EXPECT_EQ(queued_count(), 0u);
}

// Contrasts the two kinds of result: English words are checked against a ticket, while glosses are
// queued unconditionally and bound to no client.
TEST_F(QueueTest, EnglishWordsNeedACurrentTicketAndGlossesNone) {
    std::vector<schemes::WordItem> words{schemes::WordItem("he", "he", 1, schemes::CandidateKind::English, "")};
    post_english_words(std::move(words), "he", 4);
    EXPECT_EQ(queued_count(), 0u) << "no query asked for";

    Global::request_english_words(workers, "h", 7, 3, true);
    // Replaces the ticket for "h". Counting from fresh records, the two requests have generations
    // 1 and 2, so only 2 is current below.
    Global::request_english_words(workers, "he", 7, 3, true);
    words = {schemes::WordItem("he", "he", 1, schemes::CandidateKind::English, "")};
    post_english_words(std::move(words), "he", 1);
    EXPECT_EQ(queued_count(), 0u) << "stale generation";
    // Filled again because the vector was passed as an rvalue; the test does not rely on what a
    // dropped post leaves in it.
    words = {schemes::WordItem("he", "he", 1, schemes::CandidateKind::English, "")};
    post_english_words(std::move(words), "he", 2);

    std::vector<english_ime::TranslationResult> glosses{{"水", english_ime::kChineseToEnglish, "water"}};
    post_gloss_results(std::move(glosses), 9, false);
    // The poster swaps in an empty vector, so reading glosses after the move is well defined.
    EXPECT_TRUE(glosses.empty());

    const auto tasks = drain();
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0].type, LifecycleTaskType::EnglishWords);
    EXPECT_EQ(tasks[0].client, 7u);
    EXPECT_EQ(tasks[0].epoch, 3u);
    const auto& english = std::get<EnglishWordsResult>(tasks[0].result);
    ASSERT_EQ(english.words.size(), 1u);
    EXPECT_EQ(english.input, "he");
    EXPECT_EQ(english.generation, 2u);
    EXPECT_EQ(tasks[1].type, LifecycleTaskType::GlossResults);
    // Client 0 marks the task as unbound, although a client is set in the fixture.
    EXPECT_EQ(tasks[1].client, 0u);
    const auto& glossed = std::get<GlossBatchResult>(tasks[1].result);
    ASSERT_EQ(glossed.results.size(), 1u);
    EXPECT_EQ(glossed.results[0].translation, "water");
    EXPECT_EQ(glossed.generation, 9u);
    EXPECT_FALSE(glossed.from_translation);
}

// The English worker wired as at start-up: of two queries in a row only the second reaches
// the lifecycle worker, whether or not the worker answered the first before it was superseded.
// The worker's generations and the tickets' count together from a fresh start, as in the server.
class EnglishWorkerQueue : public QueueTest {};

TEST_F(EnglishWorkerQueue, DeliversOnlyTheLatestQuery) {
    testsupport::TempDir dir;
    const std::string db = (dir / "english.db").string();
    testsupport::build_english_dictionary(db, {{"hello", "hello", 9}, {"help", "help", 5}});
    // The callbacks hand the worker's answers to the posters, so the ticket check decides what is
    // queued.
    workers.english.start(
        db,
        [](std::vector<schemes::WordItem> words, const std::string& input, std::uint64_t generation) {
            post_english_words(std::move(words), input, generation);
        },
        [](std::vector<english_ime::TranslationResult> results, std::uint64_t generation) {
            post_gloss_results(std::move(results), generation, false);
        });
    Global::request_english_words(workers, "h", client, epoch, true);
    // Supersedes "h": an answer to the first query that arrives from now on no longer matches the
    // ticket.
    Global::request_english_words(workers, "hel", client, epoch, true);
    // The answer comes from the worker's own thread, so the test has to wait for it.
    testsupport::poll_until([] { return queued_count() > 0; });
    // Stopped before the drain, so that the queue is examined after the worker's activity has
    // ended.
    workers.english.stop();
    const auto tasks = drain();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].type, LifecycleTaskType::EnglishWords);
    const auto& english = std::get<EnglishWordsResult>(tasks[0].result);
    EXPECT_EQ(english.input, "hel");
    // Both dictionary entries begin with "hel"; "hello", entered with 9 against 5 for "help", is
    // expected first.
    ASSERT_EQ(english.words.size(), 2u);
    EXPECT_EQ(english.words[0].text, "hello");
}

}  // namespace
}  // namespace lifecycle
