/*
 * Checks posts and window queries without a channel and with a recording one, then the numbering
 * of names. The channel and the name table are process-wide and can outlast a single test. The
 * first test therefore clears the channel itself, and the last checks range and equality, not
 * exact numbers.
 */
#include "platform/window_channel.h"

#include <gtest/gtest.h>

#include "platform/window_messages.h"
#include "tests/support/recording_window_channel.h"

namespace {

TEST(WindowChannel, WithoutAChannelNothingIsPostedAndNoWindowExists) {
    platform::set_window_channel(nullptr);
    EXPECT_FALSE(platform::post_window_message(7, platform::kToolbarModeStateMessage, 1, 0));
    EXPECT_FALSE(platform::is_window(7));
}

TEST(WindowChannel, PostsReachTheInstalledChannelExceptToHandleZero) {
    testsupport::RecordingWindowChannel channel;
    channel->add_window(7);
    EXPECT_TRUE(platform::post_window_message(7, platform::kToolbarModeStateMessage, 3, 0));
    EXPECT_FALSE(platform::post_window_message(0, platform::kToolbarModeStateMessage, 3, 0));
    EXPECT_FALSE(platform::post_window_message(8, platform::kToolbarModeStateMessage, 3, 0));  // not a live window
    EXPECT_TRUE(platform::is_window(7));
    EXPECT_FALSE(platform::is_window(0));
    EXPECT_FALSE(platform::is_window(8));
    // Only the post to window 7 is recorded: handle 0 is refused before the channel is asked.
    // ASSERT stops the test here, since the next line indexes the list.
    ASSERT_EQ(channel->posts().size(), 1u);
    EXPECT_EQ(channel->posts()[0], (testsupport::PostedMessage{7, platform::kToolbarModeStateMessage, 3, 0}));
}

TEST(WindowChannel, RegisteredMessagesKeepTheirNumberPerName) {
    const std::uint32_t show = platform::register_window_message(platform::kShowMainWindowMessageName);
    const std::uint32_t hide = platform::register_window_message(platform::kHideMainWindowMessageName);
    EXPECT_GE(show, 0xC000u);
    EXPECT_LE(show, 0xFFFFu);
    EXPECT_GE(hide, 0xC000u);
    EXPECT_NE(show, hide);
    // A repeated name is found in the table and adds no entry, so its first number comes back.
    EXPECT_EQ(platform::register_window_message(platform::kShowMainWindowMessageName), show);
    EXPECT_NE(platform::register_window_message("wm_show_main_window"),
              show);  // names compare exactly
    EXPECT_EQ(platform::register_window_message(""), 0u);
}

}  // namespace
