#include "ipc/lifecycle/global_sources.h"

#include <gtest/gtest.h>

#include "app/server_running.h"
#include "ipc/lifecycle/lifecycle_queue.h"
#include "session/global/async_requests.h"
#include "session/global/global_state.h"
#include "tests/support/global_state_fixture.h"

namespace lifecycle {
namespace {

class GlobalSources : public ::testing::Test {
protected:
    GlobalSources() {
        reset_for_testing();
        Global::reset_for_testing();
        app::server_running().store(true);
        install_global_state_sources();
    }
    ~GlobalSources() override {
        reset_for_testing();
        Global::reset_for_testing();
        app::server_running().store(false);
    }
};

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

TEST_F(GlobalSources, EnglishWordsGoToTheClientOfTheirTicket) {
    Global::request_english_words("hello", 4, 5, true);
    post_english_words({schemes::WordItem("hello", "hello", 0, schemes::CandidateKind::English, "")}, "hell", 1);
    post_english_words({}, "hello", 2);
    EXPECT_EQ(queued_count(), 0u) << "another text or generation is stale";
    post_english_words({schemes::WordItem("hello", "hello", 0, schemes::CandidateKind::English, "")}, "hello", 1);
    const auto task = last_queued_task();
    ASSERT_TRUE(task.has_value());
    EXPECT_EQ(task->type, LifecycleTaskType::EnglishWords);
    EXPECT_EQ(task->client, 4u);
    EXPECT_EQ(task->epoch, 5u);
    EXPECT_EQ(task->english_words.size(), 1u);
}

TEST_F(GlobalSources, MixedResultsGoToTheClientOfTheirTicketWhileCurrent) {
    mixed_query::Query query;
    query.text = "riqi";
    Global::request_mixed_candidates(query, 4, 5);
    const auto result = [] {
        mixed_query::Result r;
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
    EXPECT_EQ(task->mixed_result.emoji.size(), 1u);
    EXPECT_EQ(task->mixed_generation, 1u);

    query.text.clear();
    Global::request_mixed_candidates(query, 4, 5);  // a reset withdraws the ticket
    post_mixed_result(result(), "riqi", 1);
    EXPECT_EQ(queued_count(), 1u);
}

class AiResultPosts : public testsupport::GlobalStateTest {
protected:
    AiResultPosts() {
        reset_for_testing();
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
        reset_for_testing();
        app::server_running().store(false);
    }
};

TEST_F(AiResultPosts, QueueForTheClientAndSessionStateOfTheCurrentTicketOnly) {
    Global::request_ai_candidates("nihao", 4, 5);
    post_ai_result("你好", "niha", 1);
    post_ai_result("你好", "nihao", 2);
    EXPECT_EQ(queued_count(), 0u) << "another text or generation is stale";
    post_ai_result("你好", "nihao", 1);
    const auto task = last_queued_task();
    ASSERT_TRUE(task.has_value());
    EXPECT_EQ(task->type, LifecycleTaskType::AiResult);
    EXPECT_EQ(task->client, 4u);
    EXPECT_EQ(task->epoch, 5u);
    EXPECT_EQ(task->ai_candidate, "你好");
    EXPECT_EQ(task->ai_input, "nihao");
    EXPECT_EQ(task->ai_generation, 1u);
    ASSERT_TRUE(task->state_token.has_value());
    EXPECT_EQ(task->state_token->revision, 3u);

    Global::request_ai_candidates("nihao", 4, 5);
    post_ai_result("你好", "nihao", 1);
    EXPECT_EQ(queued_count(), 1u) << "a newer request makes the first answer stale";
}

}  // namespace
}  // namespace lifecycle
