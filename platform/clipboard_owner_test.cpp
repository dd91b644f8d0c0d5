#include "platform/clipboard_owner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>
#include <optional>

#include "platform/clipboard_listener.h"
#include "tests/support/copied_texts.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb_server.h"

namespace platform {
namespace {

TEST(ClipboardOwnerTest, NoDisplayNoOwner) { EXPECT_EQ(ClipboardOwner::open("unix:/nonexistent/socket:9"), nullptr); }

// The owner's text reaches a program that reads the clipboard, and a second owner takes over.
TEST(ClipboardOwnerTest, OwnsTheClipboardUntilAnotherTakesIt) {
    testsupport::XvfbServer xvfb;
    std::optional<testsupport::ScopedEnv> display;
    if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb is not available";
    display.emplace("DISPLAY", xvfb.display());
    testsupport::CopiedTexts read;
    std::string error;
    auto listener = ClipboardListener::start(read, error);
    ASSERT_TRUE(listener) << error;
    const auto next = [&](std::size_t count) { return read.wait_for(count); };
    auto first = ClipboardOwner::open();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->copy_text("你好世界"));
    EXPECT_EQ(next(1), "你好世界");
    auto second = ClipboardOwner::open();
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->copy_text("second"));
    EXPECT_EQ(next(2), "second");
    EXPECT_TRUE(first->copy_text("again"));
    EXPECT_EQ(next(3), "again");
}

}  // namespace
}  // namespace platform
