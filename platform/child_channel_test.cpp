/*
 * Runs real shell children to check the channel from start to reaping. Each script uses descriptor
 * 3 as its side of the stream or just ends, and the tests follow the order a caller needs: start,
 * exchange bytes, see the stream close, then collect the status. Long limits of 30 seconds are for
 * events that must come; short ones are for silence.
 */
#include "platform/child_channel.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// A shell child that reads its channel (descriptor 3) and answers on it.
std::optional<ChannelChild> shell(const std::string& script, std::string& error) {
    return spawn_with_channel("/bin/sh", {"-c", script}, error);
}

TEST(ChildChannelTest, ChildAnswersOnItsChannel) {
    std::string error;
    auto child = shell("read line <&3; printf 'got:%s' \"$line\" >&3", error);
    ASSERT_TRUE(child) << error;
    // The child is still blocked in read, so nothing can have arrived.
    EXPECT_FALSE(channel_readable(child->channel, std::chrono::milliseconds(0))) << "nothing was asked yet";
    ASSERT_TRUE(channel_send(child->channel, "hello\n"));
    EXPECT_TRUE(channel_readable(child->channel, std::chrono::seconds(30)));
    char reply[9] = {};
    // The answer has no newline: "got:" and "hello" make exactly 9 bytes.
    ASSERT_EQ(channel_receive(child->channel, reply, 9, std::chrono::seconds(30)), ChannelRead::ok);
    EXPECT_EQ(std::string(reply, 9), "got:hello");
    EXPECT_TRUE(channel_readable(child->channel, std::chrono::seconds(30))) << "the child's end";
    EXPECT_EQ(channel_receive(child->channel, reply, 1, std::chrono::seconds(30)), ChannelRead::closed);
    // The script had finished by itself, so its own exit status 0 comes back in spite of the kill.
    EXPECT_EQ(end_child(child->pid), 0);
}

TEST(ChildChannelTest, FaultsAndKillsAreToldApart) {
    std::string error;
    auto aborting = shell("kill -ABRT $$", error);
    ASSERT_TRUE(aborting) << error;
    char byte = 0;
    // Waits for the stream to close first, so that the kill in end_child cannot overtake the
    // abort.
    EXPECT_EQ(channel_receive(aborting->channel, &byte, 1, std::chrono::seconds(30)), ChannelRead::closed);
    const auto aborted = end_child(aborting->pid);
    ASSERT_TRUE(aborted);
    EXPECT_TRUE(status_is_fault(*aborted));

    // No line is ever sent, so this child stays in read until it is killed.
    auto sleeping = shell("read line <&3", error);
    ASSERT_TRUE(sleeping) << error;
    EXPECT_EQ(channel_receive(sleeping->channel, &byte, 1, std::chrono::milliseconds(1)), ChannelRead::timed_out);
    kill_now(sleeping->pid);
    // Seeing the end here makes sure the peer is gone before the send below.
    EXPECT_EQ(channel_receive(sleeping->channel, &byte, 1, std::chrono::seconds(30)), ChannelRead::closed);
    EXPECT_FALSE(channel_send(sleeping->channel, "late")) << "the peer is gone; no signal is raised";
    const auto killed = end_child(sleeping->pid);
    ASSERT_TRUE(killed);
    // SIGKILL gives 128 + 9 = 137, which is not among the fault signals.
    EXPECT_FALSE(status_is_fault(*killed));
}

TEST(ChildChannelTest, MissingProgramIsReported) {
    std::string error;
    // A program that cannot be started gives no child at all, so there is nothing to reap.
    EXPECT_FALSE(spawn_with_channel("/nonexistent/program", {}, error));
    EXPECT_NE(error.find("cannot start"), std::string::npos);
}

}  // namespace
}  // namespace platform
