/*
 * Tests which queries are allowed and when their ticket counts as current, on a worker that is
 * never started, so nothing reaches a network. Each test reads the generation first and checks
 * relative to it, and a client id of 0 in the returned ticket means no match.
 */
#include "engine/candidates/cloud/cloud_ticket.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/settings.h"
#include "engine/candidates/cloud/cloud_candidates.h"
#include "tests/support/fresh_settings.h"

namespace {

class CloudTicketTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::fresh_settings(); }
    void TearDown() override {
        // Cancelling leaves an empty ticket and no pending query before the settings are reset.
        worker.cancel_cloud_candidates();
        testsupport::fresh_settings();
    }
    cloud_candidates::CloudWorker worker;  // never started
};

TEST_F(CloudTicketTest, OnlyTheLatestQueryIsCurrent) {
    const std::uint64_t before = worker.current_generation();
    worker.request_cloud_candidates("ni", 4, 9, {});
    worker.request_cloud_candidates("nih", 4, 9, {});
    EXPECT_EQ(worker.current_generation(), before + 2);
    const cloud_candidates::CloudTicket ticket = worker.cloud_ticket_if_current("nih", before + 2);
    EXPECT_EQ(ticket.client_id, 4u);
    EXPECT_EQ(ticket.epoch, 9u);
    EXPECT_EQ(ticket.generation, before + 2);
    EXPECT_EQ(ticket.text, "nih");
    // Text and generation must both match: the old pair fails, and so does either half of the
    // current pair joined to a stale one.
    EXPECT_EQ(worker.cloud_ticket_if_current("ni", before + 1).client_id, 0u);
    EXPECT_EQ(worker.cloud_ticket_if_current("nih", before + 1).client_id, 0u);
    EXPECT_EQ(worker.cloud_ticket_if_current("ni", before + 2).client_id, 0u);
}

TEST_F(CloudTicketTest, NothingIsSentUnlessAllowed) {
    struct Case {
        const char* name;
        bool setting;
        cloud_candidates::CloudRequestContext context;
        std::uint64_t client;
        bool current;
    };
    for (const Case& c : {
             // The fields are name, setting, context, client and whether a ticket is expected, so
             // {false, true} marks the field private.
             Case{"allowed", true, {}, 4, true},
             Case{"setting off", false, {}, 4, false},
             Case{"private field", true, {false, true}, 4, false},
             Case{"no client", true, {}, 0, false},  // sent, but no result can be applied
         }) {
        // Set before the request, because the setting is read when the query is submitted and not
        // when the ticket is looked up.
        config::update_settings([&](config::Settings& s) { s.general.cloud_candidates = c.setting; });
        const std::uint64_t before = worker.current_generation();
        worker.request_cloud_candidates("nihao", c.client, 9, c.context);
        // A refused query still advances the generation: it cancels whatever was pending.
        EXPECT_EQ(worker.current_generation(), before + 1) << c.name;
        EXPECT_EQ(worker.cloud_ticket_if_current("nihao", before + 1).client_id != 0, c.current) << c.name;
    }
}

}  // namespace
