#include "platform/sound_server.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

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

// A daemon a test holds silent stays silent when something continues the process group that
// runs the tests, as a shell does with a job that it leaves running in the background.
TEST(SoundServerWaits, ASilentServerIsNotWokenByTheTestsProcessGroup) {
    // A group of this test's own, made before the daemon starts: a SIGCONT sent to a group the
    // test runner shares would also reach the tests running beside it, and one that the leak
    // checker is stopping at its exit would wait for ever.
    if (::getpgrp() != ::getpid()) {
        ASSERT_EQ(::setpgid(0, 0), 0);
    }
    testsupport::PulseDaemon daemon;
    ASSERT_TRUE(daemon.running());
    daemon.stop_answering();
    ASSERT_TRUE(daemon.stopped());
    ASSERT_EQ(::kill(0, SIGCONT), 0);
    EXPECT_TRUE(daemon.stopped());
    daemon.answer_again();
    EXPECT_FALSE(daemon.stopped());
}

}  // namespace
}  // namespace platform
