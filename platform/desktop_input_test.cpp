/*
 * Checks the calls that go through the installed desktop, both with none and with a fake that
 * records what it is given. The fixture empties the shared slot before each test and puts its
 * former content back afterwards, so the tests do not affect each other. Messages that should fall
 * back are read from captured stderr.
 */
#include "platform/desktop_input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace platform {
namespace {

// Keeps posted characters and injected keys in separate strings, so that a call sent to the wrong
// method shows up. It does not override send_key_combo or type_text.
class FakeDesktop : public DesktopInput {
public:
    bool post_char_to_foreground(char16_t unit) override {
        typed += unit;
        return true;
    }
    bool send_unicode_key(char16_t unit) override {
        keyed += unit;
        return true;
    }
    std::optional<int> show_error_message(const std::u16string& text, const std::u16string& caption,
                                          std::stop_token, MessageBoxIcon) override {
        shown = text;
        shown_caption = caption;
        // With can_show false it still records the text, but returns nullopt, which sends the
        // caller to stderr.
        return can_show ? std::optional<int>(1) : std::nullopt;
    }
    std::u16string typed, keyed, shown, shown_caption;
    bool can_show = true;
};

// Leaves no desktop installed for the next test.
class DesktopInputTest : public ::testing::Test {
protected:
    void SetUp() override { previous = set_desktop_input(nullptr); }
    void TearDown() override { set_desktop_input(previous); }
    std::shared_ptr<DesktopInput> previous;
};

TEST_F(DesktopInputTest, WithoutDesktopTypingFails) {
    EXPECT_FALSE(post_char_to_foreground(u'a'));
    EXPECT_FALSE(send_unicode_key(u'中'));
    EXPECT_FALSE(send_key_combo("ctrl+v"));
}

TEST_F(DesktopInputTest, WithoutDesktopErrorGoesToStderrAsUtf8) {
    ::testing::internal::CaptureStderr();
    const int result = show_error_message(u"请先运行 \xDC00x");  // a lone surrogate is dropped
    // The text is followed by a newline that the fallback adds.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "请先运行 x\n");
    EXPECT_EQ(result, 1);
}

TEST_F(DesktopInputTest, InstalledDesktopReceivesTheCalls) {
    auto desktop = std::make_shared<FakeDesktop>();
    // The test keeps its own pointer to the fake, to read the records and to change can_show while
    // it is installed.
    set_desktop_input(desktop);
    EXPECT_TRUE(post_char_to_foreground(u'a'));
    EXPECT_TRUE(send_unicode_key(u'中'));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(show_error_message(u"boom"), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(desktop->typed, u"a");
    EXPECT_EQ(desktop->keyed, u"中");
    EXPECT_EQ(desktop->shown, u"boom");
    // No caption was passed, so this is the default one.
    EXPECT_EQ(desktop->shown_caption, u"Error");
    EXPECT_EQ(show_error_message(u"boom", u"Tarnwick IME"), 1);
    EXPECT_EQ(desktop->shown_caption, u"Tarnwick IME");

    // A desktop that cannot show the box falls back to stderr.
    desktop->can_show = false;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(show_error_message(u"boom"), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "boom\n");
}

}  // namespace
}  // namespace platform
