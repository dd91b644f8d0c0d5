#include "platform/sound_server.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/pulse_daemon.h"

namespace platform {
namespace {

// Shut-down cuts every later wait short, however long each may be.
TEST(SoundServerWaits, ACutOffEndsTheWaitsThatFollowIt) {
    testsupport::PulseDaemon daemon;
    ASSERT_TRUE(daemon.running());
    const auto waits = std::make_shared<SoundServerWaits>(std::chrono::minutes(10));
    waits->cut_off(SoundServerWaits::Clock::now());
    std::unique_ptr<PulseConnection> connection;
    EXPECT_TRUE(daemon.returns_while_silent([&] { connection = PulseConnection::open("cut off", waits); }));
    EXPECT_EQ(connection, nullptr);
    // A healthy server still answers a connection with the standard limit.
    EXPECT_NE(PulseConnection::open("answered"), nullptr);
}

}  // namespace
}  // namespace platform
