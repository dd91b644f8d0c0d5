/*
 * Drives the process-wide registry with fake clients connected over real pipe pairs, and records
 * the suspensions it reports. Most tests activate a client, break or replace one of its
 * connections, then check the current client, the epoch and the reports. Epochs are compared with
 * an earlier token and not with fixed numbers, because the counter runs on from test to test. The
 * last tests cover what the sending functions do with features, long texts and a full pipe.
 */
#include "ipc/clients/client_registry.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/server_running.h"
#include "ipc/clients/client_records.h"
#include "ipc/clients/pipe_endpoint.h"
#include "ipc/clients/tsf_clients.h"
#include "platform/pipe_kinds.h"
#include "tests/support/fake_tsf_client.h"

namespace client_registry {
namespace {

using namespace std::chrono_literals;

using FakeClient = testsupport::FakeTsfClient;

// The fixture is itself the listener. Reports are made directly on the thread that caused them, so
// the tests can read suspended right after a call without waiting or locking.
class RegistryTest : public ::testing::Test, private SuspensionListener {
protected:
    // Every test starts with no client; the epoch goes on from the last test's.
    void SetUp() override {
        // The registry outlives each test, so clients left by an earlier one are removed before
        // reports start.
        disconnect_all();
        start_suspension_reports(*this);
    }
    void TearDown() override {
        stop_suspension_reports(*this);
        disconnect_all();
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> suspended;

private:
    void client_suspended(std::uint64_t client, std::uint64_t epoch) override { suspended.push_back({client, epoch}); }
};

TEST(RegistryRecord, EpochAndTokensSkipZeroWhenTheyWrap) {
    // A registry of its own, so that forcing the counters to their limit does not disturb the
    // shared one.
    Registry reg;
    EXPECT_EQ(reg.epoch, 1u);
    reg.epoch = ~0ULL;
    EXPECT_EQ(reg.advance_epoch(), 1u) << "all ones advances to 1";
    EXPECT_EQ(reg.advance_epoch(), 2u);
    reg.token_counter = ~0ULL;
    EXPECT_EQ(reg.next_token(), 1u);
}

TEST_F(RegistryTest, EpochsAndActivationKeys) {
    FakeClient a(0x100000001);
    const ClientToken first = activate(a.id, a.main_token, false, 5, true);
    EXPECT_TRUE(first.newly_activated);
    EXPECT_NE(first.epoch, 0u);
    const ClientToken same = activate(a.id, a.main_token, false, 5, true);
    EXPECT_FALSE(same.newly_activated);
    EXPECT_EQ(same.epoch, first.epoch);
    // The client is already current, so the changed key alone starts a new epoch.
    const ClientToken other_key = activate(a.id, a.main_token, false, 6, true);
    EXPECT_TRUE(other_key.newly_activated);
    EXPECT_EQ(other_key.epoch, first.epoch + 1);

    FakeClient never(0x200000001);
    // Fully connected, yet it has no key from an earlier activation and offers none, so it is
    // turned away and the current client stays.
    EXPECT_EQ(activate(never.id, never.main_token, false, 0, false).client_id, 0u) << "never activated";
    EXPECT_EQ(current_client().client_id, a.id);
}

TEST_F(RegistryTest, ActivationWaitsForBothPipes) {
    FakeClient a(0x100000001);
    // The endpoint is the right one and only the token is wrong, which must be enough to leave it
    // in place.
    EXPECT_FALSE(remove_endpoint(a.id, ipc::PipeKind::push, a.push_endpoint.get(), 999).removed) << "stale token";
    EXPECT_NE(activate(a.id, a.main_token, true, 5, true).client_id, 0u);
    deactivate_if_current(a.id, a.main_token);
    a.push_endpoint->close();
    EXPECT_FALSE(tsf_clients::send_any_epoch(a.id, platform::kPushCommitText, u"x")) << "a failed write drops the endpoint";
    // Nothing reconnects during the wait, so this call takes the full 100 ms before it gives up.
    EXPECT_EQ(activate(a.id, a.main_token, true, 5, true).client_id, 0u) << "lost push pipe";
    // The probe of the new push endpoint clears the lost mark, and the client can be activated
    // again.
    a.connect_push();
    EXPECT_NE(activate(a.id, a.main_token, true, 5, true).client_id, 0u);
}

TEST_F(RegistryTest, TerminalDeactivationOfThePreviousClient) {
    FakeClient a(0x100000001);
    activate(a.id, a.main_token, false, 5, true);
    const std::uint64_t ended = deactivate_terminal(a.id, 5);
    ASSERT_NE(ended, 0u);
    // The client is no longer current, so this is answered from previous and the saved key 5; key
    // 6 on the next line matches neither.
    EXPECT_EQ(deactivate_terminal(a.id, 5), ended) << "previous client with its saved key: epoch unchanged";
    EXPECT_EQ(deactivate_terminal(a.id, 6), 0u);
    EXPECT_EQ(last_epoch_of(a.id, 0), ended);
}

TEST_F(RegistryTest, ASecondMainConnectionEndsTheFirst) {
    FakeClient a(0x100000001);
    const ClientToken token = activate(a.id, a.main_token, false, 5, true);
    auto [server, client] = platform::PipeConnection::pair();
    const std::uint64_t second = register_main_pipe(a.id, server.control());
    // The time limit only keeps a broken build from hanging; the disconnect was already made
    // inside register_main_pipe.
    EXPECT_TRUE(a.main_end.wait_for_hangup(30s)) << "the older connection was disconnected";
    EXPECT_FALSE(is_connection_current(a.id, ipc::PipeKind::main, a.main_token));
    EXPECT_TRUE(is_connection_current(a.id, ipc::PipeKind::main, second));
    ASSERT_EQ(suspended.size(), 1u);
    EXPECT_EQ(suspended[0].second, token.epoch + 1);
    // The reply and push endpoints are still in place and the token is the new one, so only the
    // cleared key can make this fail.
    EXPECT_EQ(activate(a.id, second, false, 0, false).client_id, 0u) << "activation was reset";
}

// The failed write must end the currency and report it with the epoch it started, one above the
// activation's. Exactly one report is expected, even after another client's pipe fails too.
TEST_F(RegistryTest, FailedWritesEndTheCurrencyOnce) {
    FakeClient a(0x100000001);
    FakeClient b(0x200000001);
    const ClientToken token = activate(a.id, a.main_token, false, 5, true);
    // Closed behind the registry's back: it still takes the client for current until the next
    // write fails.
    a.push_endpoint->close();
    EXPECT_FALSE(tsf_clients::send(a.id, token.epoch, platform::kPushCommitText, u"x"));
    EXPECT_EQ(current_client().client_id, 0u);
    ASSERT_EQ(suspended.size(), 1u);
    EXPECT_EQ(suspended[0], (std::pair<std::uint64_t, std::uint64_t>{a.id, token.epoch + 1}));
    // A broadcast to a client that is not current drops its endpoint but reports nothing.
    b.push_endpoint->close();
    tsf_clients::broadcast(platform::kPushSmartPunctuation, u"1", 0);
    EXPECT_FALSE(is_connection_current(b.id, ipc::PipeKind::push, 2));
    EXPECT_EQ(suspended.size(), 1u);
    EXPECT_FALSE(tsf_clients::send_reply(a.id, 0, 0, 1, u"x")) << "epoch 0 is never written";
}

TEST_F(RegistryTest, ModeStateOnlyToClientsThatAskForIt) {
    FakeClient legacy(0x100000001, 0);
    // True although nothing is written: a client without the feature is skipped, which must not
    // look like a failed write and cost it its endpoint.
    EXPECT_TRUE(tsf_clients::send_any_epoch(legacy.id, platform::kPushModeState, u"1"));
    EXPECT_TRUE(legacy.pushes().empty());
    FakeClient modern(0x200000001);
    EXPECT_TRUE(tsf_clients::send_any_epoch(modern.id, platform::kPushModeState, u"1"));
    EXPECT_EQ(modern.pushes().size(), 1u);
}

TEST_F(RegistryTest, ChunkedMessagesThroughASocket) {
    FakeClient a(0x100000001);
    const ClientToken token = activate(a.id, a.main_token, false, 5, true);
    a.drain();
    struct Case {
        std::size_t units;
        // The expected first unit of each piece: 1 marks the first, 2 the last, 0 those between. A
        // text that fits in one piece is both, so it carries 3.
        std::vector<char16_t> flags;
    };
    for (const Case& c : {Case{394, {1, 2}}, Case{197, {3}}, Case{3000, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}}}) {
        ASSERT_TRUE(tsf_clients::send_chunked(a.id, token.epoch, platform::kPushFinalVoice, std::u16string(c.units, u'z')));
        const auto pushes = a.pushes();
        ASSERT_EQ(pushes.size(), c.flags.size()) << c.units;
        for (std::size_t i = 0; i < pushes.size(); ++i) {
            EXPECT_EQ(pushes[i].kind, platform::kPushFinalVoice);
            EXPECT_EQ(pushes[i].text[0], c.flags[i]) << c.units << " piece " << i;
            // The second unit ties the pieces together, so it has to be the same in all of them.
            EXPECT_EQ(pushes[i].text[1], pushes[0].text[1]) << "one sequence number per message";
        }
    }
}

TEST_F(RegistryTest, AClientThatNeverReadsLosesItsPushPipeWhenItIsFull) {
    FakeClient a(0x100000001);
    // Room for 32 messages is set aside, so the first 32 writes must succeed though nobody reads.
    // The loop's limit of 1000 ends the test if the pipe never fills.
    a.push_endpoint->connection().reserve_send_room(sizeof(ipc::TsfPush), 32);
    std::size_t sent = 0;
    while (sent < 1000 && tsf_clients::send_any_epoch(a.id, platform::kPushCommitText, u"text")) ++sent;
    EXPECT_GE(sent, 32u);
    EXPECT_LT(sent, 1000u) << "a full pipe fails the write instead of blocking";
    // The failed write did more than return false: the endpoint was closed as well.
    EXPECT_TRUE(a.push_endpoint->closed());
}

}  // namespace
}  // namespace client_registry
