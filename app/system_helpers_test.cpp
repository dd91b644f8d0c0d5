/*
 * Checks typing and the error box against a recording desktop put in place of the platform's one.
 * The fixture swaps the fake in before its tests and the earlier desktop back afterwards, so the
 * free functions under test reach it although they take only text. Accepted calls append to one
 * string, so a single comparison checks kind, unit and order together.
 */
#include "app/system_helpers.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/desktop_input.h"

namespace app {

namespace {

// Records what it receives: 'P' + unit for a posted char, 'K' + unit for an injected key.
class FakeDesktop : public platform::DesktopInput {
public:
    std::u16string events;
    std::u16string refused;  // units it refuses

    bool post_char_to_foreground(char16_t unit) override { return take(u'P', unit); }
    bool send_unicode_key(char16_t unit) override { return take(u'K', unit); }
    std::optional<int> show_error_message(const std::u16string& text, const std::u16string&,
                                          std::stop_token, platform::MessageBoxIcon) override {
        // The box is logged as 'E' and its text; the other arguments are dropped, so no test here
        // checks them.
        events += u'E';
        events += text;
        return 1;
    }

private:
    bool take(char16_t kind, char16_t unit) {
        // A refused unit leaves no trace, so the log holds only what was delivered.
        if (refused.find(unit) != std::u16string::npos) return false;
        events += kind;
        events += unit;
        return true;
    }
};

class SystemHelpersTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    std::shared_ptr<platform::DesktopInput> previous;
    void SetUp() override { previous = platform::set_desktop_input(desktop); }
    // The desktop is shared state: without this, later tests would still type into this fixture's
    // fake.
    void TearDown() override { platform::set_desktop_input(previous); }
};

TEST_F(SystemHelpersTest, LettersArePostedEverythingElseInjected) {
    EXPECT_TRUE(send_text_input(u"a1"));
    EXPECT_EQ(desktop->events, u"PaK1");

    desktop->events.clear();
    // '@', '[', '`' and '{' border the letter ranges; a surrogate pair is two keys.
    EXPECT_TRUE(send_text_input(u"Zz@[`{\u00E9\U0001F600"));
    // U+1F600 arrives as the units D83D and DE00, each with its own 'K'; U+00E9 is a letter but
    // not an ASCII one, so it is injected too.
    EXPECT_EQ(desktop->events, u"PZPzK@K[K`K{K\u00E9K\xD83DK\xDE00");
}

// A unit the desktop refuses costs only itself: the units after it are typed all the same.
TEST_F(SystemHelpersTest, TypesEveryUnitPastARefusedOne) {
    struct Case {
        const char16_t* refused;
        const char16_t* text;
        const char16_t* typed;
        bool all_delivered;
    };
    const Case cases[] = {
        {u"", u"ab1", u"PaPbK1", true},
        {u"b", u"ab1", u"PaK1", false},
        {u"1", u"1a2", u"PaK2", false},
        {u"ab12", u"ab1", u"", false},
    };
    for (const Case& c : cases) {
        // One desktop serves all the cases, so the log must be emptied or a case would also see
        // the units of those before it.
        desktop->events.clear();
        desktop->refused = c.refused;
        const std::string shown = testing::PrintToString(std::u16string(c.text));
        EXPECT_EQ(send_text_input(c.text), c.all_delivered) << shown;
        EXPECT_EQ(desktop->events, c.typed) << shown;
    }
}

TEST_F(SystemHelpersTest, ForwardsSingleUnitsAndErrorBox) {
    EXPECT_TRUE(post_char_to_foreground(u'x'));
    EXPECT_TRUE(send_unicode_key(u'2'));
    EXPECT_EQ(show_error_message(u"bad"), 1);
    EXPECT_EQ(desktop->events, u"PxK2Ebad");
}

TEST(SystemHelpersNoDesktop, ReportsFailure) {
    // There is no fixture here, so the test restores the earlier desktop itself; a failed EXPECT
    // does not stop it from getting there.
    const auto previous = platform::set_desktop_input(nullptr);
    EXPECT_FALSE(send_text_input(u"a"));
    EXPECT_FALSE(send_unicode_key(u'1'));
    platform::set_desktop_input(previous);
}

}  // namespace

}  // namespace app
