#include "platform/desktop/x11_input.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/desktop/x11_desktop.h"
#include "platform/desktop/xcb_reply.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb_server.h"

namespace platform::desktop {
namespace {

// A focused window that counts the key events it gets.
class KeyReceiver {
public:
    explicit KeyReceiver(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        const std::uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 50, 50, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        xcb_map_window(connection_, window_);
        xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }
    ~KeyReceiver() { xcb_disconnect(connection_); }

    // The presses and releases that arrived, as "+code" and "-code".
    std::vector<std::string> events() {
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        std::vector<std::string> out;
        while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_)) {
            const XcbReply<xcb_generic_event_t> event(raw);
            const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
            const std::uint8_t type = event->response_type & 0x7F;
            if (type == XCB_KEY_PRESS) out.push_back("+" + std::to_string(key->detail));
            if (type == XCB_KEY_RELEASE) out.push_back("-" + std::to_string(key->detail));
        }
        return out;
    }

private:
    xcb_connection_t* connection_;
    xcb_window_t window_ = 0;
};

class X11InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (xvfb_.display().empty()) GTEST_SKIP() << "Xvfb is not available";
        input_ = X11Input::open(xvfb_.display());
        ASSERT_NE(input_, nullptr);
        receiver_.emplace(xvfb_.display());
    }
    std::vector<std::string> settled_events() {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return receiver_->events();
    }

    testsupport::XvfbServer xvfb_;
    std::shared_ptr<X11Input> input_;
    std::optional<KeyReceiver> receiver_;
};

TEST_F(X11InputTest, CombosPressModifiersFirstAndReleaseThemLast) {
    struct Case {
        std::string combo;
        bool sent;
        std::size_t presses;
    };
    const Case cases[] = {{"ctrl+shift+alt+r", true, 4}, {"caps_lock", true, 1}, {"R", true, 1},
                          {"ctrl+", false, 0},           {"hyper+x", false, 0},   {"", false, 0},
                          {"no_such_key", false, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(input_->send_key_combo(c.combo), c.sent) << c.combo;
        const std::vector<std::string> events = settled_events();
        ASSERT_EQ(events.size(), 2 * c.presses) << c.combo;
        for (std::size_t i = 0; i < c.presses; ++i) {
            EXPECT_EQ(events[i][0], '+') << c.combo;
            EXPECT_EQ(events[events.size() - 1 - i], "-" + events[i].substr(1)) << c.combo;
        }
    }
}

TEST_F(X11InputTest, SurrogatePairsTypeOneCharacter) {
    struct Case {
        std::u16string units;
        std::size_t keys;  // key strokes typed
    };
    const Case cases[] = {
        {u"a", 1}, {u"中", 1}, {u"\U0001F600", 1}, {u"\xDE00", 0}, {u"\xD83D" u"a", 1},
    };
    for (const Case& c : cases) {
        for (const char16_t unit : c.units) input_->send_unicode_key(unit);
        std::size_t presses = 0;
        for (const std::string& e : settled_events()) presses += e[0] == '+';
        EXPECT_EQ(presses, c.keys) << c.units.size();
    }
}

TEST_F(X11InputTest, TheBoxWithItsCaptionClosesOnEnter) {
    testsupport::ScopedEnv display("DISPLAY", xvfb_.display());
    auto shown = std::async(std::launch::async,
                            [&] { return input_->show_error_message(u"请先运行 prepare-resources.py", u"Tarnwick IME"); });
    const auto desktop = X11Desktop::open(xvfb_.display());
    ASSERT_NE(desktop, nullptr);
    bool seen = false;
    for (int i = 0; i < 250 && !seen; ++i) {
        for (const WindowInfo& w : desktop->top_level_windows()) seen = seen || (w.name == "Tarnwick IME" && w.mapped);
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(seen);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // its focus request
    ASSERT_TRUE(input_->send_key_combo("Return"));
    ASSERT_EQ(shown.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(shown.get(), 1);
}

}  // namespace
}  // namespace platform::desktop
