#include "platform/desktop/message_box.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/x11_desktop.h"
#include "platform/desktop/x11_input.h"
#include "platform/utf16.h"
#include "platform/xcb_reply.h"
#include "tests/support/test_support.h"
#include "tests/support/x11_compositor.h"
#include "tests/support/x11_focused_target.h"
#include "tests/support/x11_input_fixture.h"
#include "tests/support/x11_other_program.h"
#include "tests/support/x11_pointer.h"
#include "tests/support/xvfb_server.h"

namespace platform::desktop {
namespace {

// The mapped top-level window of that name, when there is one.
std::optional<WindowInfo> mapped_window(X11Desktop& desktop, std::string_view name) {
    std::optional<WindowInfo> found;
    for (const WindowInfo& w : desktop.top_level_windows())
        if (w.name == name && w.mapped) found = w;
    return found;
}

bool no_window_named(X11Desktop& desktop, std::string_view name) {
    for (const WindowInfo& w : desktop.top_level_windows())
        if (w.name == name) return false;
    return true;
}

// Whether the box at `box` on the screen is drawn: its OK button, the last thing it draws, shows at
// its bottom right (inside its corner, clear of its label). `scale`: the box's, from Xft.dpi.
bool box_drawn(testsupport::OtherXProgram& screen, const Rect& box, double scale = 1) {
    const std::uint32_t button = screen.screen_pixel(box.right - static_cast<int>(20 * scale) - 4,
                                                     box.bottom - static_cast<int>(16 * scale) - 4);
    return (button >> 16 & 0xFF) >= 0xD5 && (button >> 16 & 0xFF) <= 0xDC && (button & 0xFF) >= 0xE3 &&
           (button & 0xFF) <= 0xE8;
}

// The centre of the OK button of the box at `box` on the screen.
Point ok_button(const Rect& box) { return {box.right - 20 - 44, box.bottom - 16 - 15}; }

// A row of text the box shows, right of its icon and above its button: the screen rows its dark
// pixels span, and the longest run of dark pixels in one row. `scale`: the box's, from Xft.dpi.
struct TextRow {
    int top = 0;
    int bottom = 0;
    int longest_run = 0;
};
std::vector<TextRow> text_rows(testsupport::OtherXProgram& screen, const Rect& box, double scale = 1) {
    const auto px = [scale](int size) { return static_cast<int>(size * scale); };
    const Rect text{box.left + px(66), box.top, box.right - px(20), box.bottom - px(46)};
    const std::vector<std::uint32_t> pixels = screen.screen_pixels(text);
    std::vector<TextRow> rows;
    bool in_row = false;
    for (int y = 0; y < text.height() && !pixels.empty(); ++y) {
        int longest = 0;
        int run = 0;
        for (int x = 0; x < text.width(); ++x) {
            const std::uint32_t p = pixels[static_cast<std::size_t>(y * text.width() + x)];
            const bool dark = (p >> 16 & 0xFF) < 0x80 && (p >> 8 & 0xFF) < 0x80 && (p & 0xFF) < 0x80;
            run = dark ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        if (longest > 0 && !in_row) rows.push_back({text.top + y, text.top + y + 1, 0});
        if (longest > 0) {
            rows.back().bottom = text.top + y + 1;
            rows.back().longest_run = std::max(rows.back().longest_run, longest);
        }
        in_row = longest > 0;
    }
    return rows;
}

// Where the box's frame is on the screen: the box's own place and size with the sides the window
// manager says in _NET_FRAME_EXTENTS that its frame adds; nullopt until it says.
std::optional<Rect> frame_on_screen(const std::string& display, xcb_window_t box) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> owned(c, &xcb_disconnect);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const platform::XcbReply<xcb_translate_coordinates_reply_t> at(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, box, root, 0, 0), nullptr));
    const platform::XcbReply<xcb_get_geometry_reply_t> size(xcb_get_geometry_reply(c, xcb_get_geometry(c, box), nullptr));
    const platform::XcbReply<xcb_get_property_reply_t> extents(xcb_get_property_reply(
        c, xcb_get_property(c, 0, box, platform::intern_atom(c, "_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 0, 4),
        nullptr));
    if (!at || !size || !extents || xcb_get_property_value_length(extents.get()) != 16) return std::nullopt;
    const auto* sides = static_cast<const std::uint32_t*>(xcb_get_property_value(extents.get()));
    return Rect{at->dst_x - static_cast<int>(sides[0]), at->dst_y - static_cast<int>(sides[2]),
                at->dst_x + size->width + static_cast<int>(sides[1]),
                at->dst_y + size->height + static_cast<int>(sides[3])};
}

// Asks a box to close when it goes, so that the box's thread can be joined whatever the test did.
struct StopOnExit {
    std::stop_source& owner;
    ~StopOnExit() { owner.request_stop(); }
};

class MessageBoxTest : public testsupport::X11InputFixture {};

TEST_F(MessageBoxTest, TheBoxWithItsCaptionClosesOnEnter) {
    testsupport::ScopedEnv display("DISPLAY", xvfb_.display());
    auto shown = std::async(std::launch::async,
                            [&] { return input_->show_error_message(u"请先运行 prepare-resources.py", u"Tarnwick IME", {}, MessageBoxIcon::information); });
    const auto desktop = X11Desktop::open(xvfb_.display());
    ASSERT_NE(desktop, nullptr);
    WindowHandle box = 0;
    ASSERT_TRUE(testsupport::poll_until([&] {
        for (const WindowInfo& w : desktop->top_level_windows())
            if (w.name == "Tarnwick IME" && w.mapped) box = w.id;
        return box != 0;
    }));
    // The box takes the focus once it is mapped.
    ASSERT_TRUE(testsupport::poll_until([&] { return receiver_->input_focus() == box; }));
    ASSERT_TRUE(input_->send_key_combo("Return"));
    ASSERT_EQ(shown.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(shown.get(), 1);
}

// Each box shows its icon left of the text: a blue disc for information, a red one for an error,
// none when asked for none; its text and button look the same in all three.
TEST_F(MessageBoxTest, TheBoxShowsItsIcon) {
    testsupport::ScopedEnv display("DISPLAY", xvfb_.display());
    testsupport::OtherXProgram screen(xvfb_.display());
    ASSERT_TRUE(screen.connected());
    const auto desktop = X11Desktop::open(xvfb_.display());
    ASSERT_NE(desktop, nullptr);
    struct Case {
        MessageBoxIcon icon;
        bool blue;
        bool red;
    };
    const Case cases[] = {
        {MessageBoxIcon::information, true, false}, {MessageBoxIcon::error, false, true}, {MessageBoxIcon::none, false, false}};
    for (const Case& c : cases) {
        const std::u16string caption = u"Icon " + std::u16string(1, static_cast<char16_t>(u'0' + static_cast<int>(c.icon) % 10));
        std::stop_source owner;
        auto shown = std::async(std::launch::async, [&] {
            return input_->show_error_message(u"无法启动麦克风。", caption, owner.get_token(), c.icon);
        });
        std::optional<Rect> box;
        const auto counts = [&] {
            // The icon's corner of the box: left of the text, above the button.
            const std::vector<std::uint32_t> pixels =
                screen.screen_pixels(Rect{box->left, box->top, box->left + 60, box->top + 70});
            std::pair<int, int> blue_red{0, 0};
            for (const std::uint32_t p : pixels) {
                const int r = static_cast<int>(p >> 16 & 0xFF), g = static_cast<int>(p >> 8 & 0xFF),
                          b = static_cast<int>(p & 0xFF);
                if (b > r + 80 && b > g + 40) ++blue_red.first;
                if (r > b + 80 && r > g + 80) ++blue_red.second;
            }
            return blue_red;
        };
        ASSERT_TRUE(testsupport::poll_until([&] {
            for (const WindowInfo& w : desktop->top_level_windows())
                if (w.name == platform::utf16_to_utf8(caption) && w.mapped) box = w.rect;
            if (!box) return false;
            // Drawn once its button, the last thing it draws, is there.
            const std::uint32_t button = screen.screen_pixel(box->left + 260, box->top + 110);
            return (button >> 16 & 0xFF) >= 0xD5 && (button >> 16 & 0xFF) <= 0xDC && (button & 0xFF) >= 0xE3 &&
                   (button & 0xFF) <= 0xE8;
        }));
        const auto [blue, red] = counts();
        EXPECT_EQ(blue > 300, c.blue) << blue;
        EXPECT_EQ(red > 300, c.red) << red;
        EXPECT_EQ(blue == 0 && red == 0, !c.blue && !c.red) << blue << " " << red;
        owner.request_stop();
        ASSERT_EQ(shown.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }
}

// Its owner going away closes a box nobody answered, so the thread showing it can be joined.
TEST_F(MessageBoxTest, TheBoxClosesWhenItsOwnerStops) {
    testsupport::ScopedEnv display("DISPLAY", xvfb_.display());
    std::stop_source owner;
    auto shown = std::async(std::launch::async,
                            [&] { return input_->show_error_message(u"无法启动麦克风。", u"Owner", owner.get_token(), MessageBoxIcon::error); });
    const auto desktop = X11Desktop::open(xvfb_.display());
    ASSERT_NE(desktop, nullptr);
    ASSERT_TRUE(testsupport::poll_until([&] { return mapped_window(*desktop, "Owner").has_value(); }));
    owner.request_stop();
    ASSERT_EQ(shown.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(shown.get(), 0);
    EXPECT_TRUE(testsupport::poll_until([&] { return no_window_named(*desktop, "Owner"); }));
}

// A box that another program destroys is closed for good: its wait ends, so that the thread
// showing it and its connection go too.
TEST_F(MessageBoxTest, TheBoxClosesWhenAnotherProgramDestroysIt) {
    testsupport::ScopedEnv display("DISPLAY", xvfb_.display());
    testsupport::OtherXProgram other(xvfb_.display());
    ASSERT_TRUE(other.connected());
    const auto desktop = X11Desktop::open(xvfb_.display());
    ASSERT_NE(desktop, nullptr);
    std::stop_source owner;
    auto shown = std::async(std::launch::async, [&] {
        return show_error_box(u"无法启动麦克风。", u"Destroyed", owner.get_token(), MessageBoxIcon::error);
    });
    const StopOnExit stop_on_exit{owner};
    std::optional<WindowInfo> box;
    ASSERT_TRUE(testsupport::poll_until([&] { return (box = mapped_window(*desktop, "Destroyed")).has_value(); }));
    other.destroy(static_cast<xcb_window_t>(box->id));
    ASSERT_EQ(shown.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(shown.get(), 0);
}

// Under a window manager the box tells its class and that its size is fixed, so its frame offers
// no maximising or resizing; its close button answers the box as its OK button does, and a program
// that closes the box's connection instead (as xkill does) closes it unanswered: either way the box
// was shown, so the message is not printed again.
TEST_F(MessageBoxTest, TheWindowManagerClosesTheBoxItShowed) {
    testsupport::CompositingManager openbox(xvfb_.display(), {"openbox"}, "WM_S0");
    if (!openbox.running()) GTEST_SKIP() << "openbox is not available";
    testsupport::ScopedEnv display("DISPLAY", xvfb_.display());
    testsupport::OtherXProgram other(xvfb_.display());
    ASSERT_TRUE(other.connected());
    const auto desktop = X11Desktop::open(xvfb_.display());
    ASSERT_NE(desktop, nullptr);
    struct Case {
        bool close_button;
        std::optional<int> result;
    };
    for (const Case& c : {Case{true, 1}, Case{false, 0}}) {
        std::stop_source owner;
        auto shown = std::async(std::launch::async, [&] {
            return show_error_box(u"无法启动麦克风。", u"Managed", owner.get_token(),
                                  MessageBoxIcon::error);
        });
        const StopOnExit stop_on_exit{owner};
        std::optional<WindowInfo> box;
        ASSERT_TRUE(testsupport::poll_until([&] { return (box = mapped_window(*desktop, "Managed")).has_value(); }))
            << c.close_button;
        EXPECT_EQ(box->class_name, "CorvaneMessageBox");
        const auto window = static_cast<xcb_window_t>(box->id);
        // What the frame offers, as the window manager lists it once it manages the box.
        std::vector<xcb_atom_t> actions;
        ASSERT_TRUE(testsupport::poll_until([&] {
            actions = other.atoms_of(window, "_NET_WM_ALLOWED_ACTIONS");
            return !actions.empty();
        }));
        const auto offers = [&](const char* action) {
            return std::find(actions.begin(), actions.end(), other.atom(action)) != actions.end();
        };
        EXPECT_TRUE(offers("_NET_WM_ACTION_CLOSE"));
        for (const char* action : {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT",
                                   "_NET_WM_ACTION_RESIZE"})
            EXPECT_FALSE(offers(action)) << action;
        if (c.close_button)
            other.close_window(window);
        else
            other.kill_client(window);
        ASSERT_EQ(shown.wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << c.close_button;
        EXPECT_EQ(shown.get(), c.result) << c.close_button;
        EXPECT_TRUE(testsupport::poll_until([&] { return no_window_named(*desktop, "Managed"); }));
    }
}

// Box after box, each on a connection of its own and closed with Return as a user closes them
// while the microphone is away, in a process whose allocator hands a freed connection's address
// to the next connection at once (a release build's does so at times): the process lives on.
TEST_F(MessageBoxTest, BoxAfterBoxOnConnectionsAtReusedAddresses) {
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    testsupport::ScopedEnv reuse("ASAN_OPTIONS",
                                 std::string(sanitizer != nullptr ? sanitizer : "") + ":quarantine_size_mb=0");
    testsupport::ScopedEnv display("DISPLAY", xvfb_.display());
    const testsupport::ProgramRun run =
        testsupport::run_program(testsupport::build_dir() / "tests" / "corvane-error-boxes", {"30"});
    EXPECT_EQ(run.status, 0) << run.err;
}

// Two boxes at once, each showing some 150 different glyphs (letters and digits, each with another
// combining accent), closed one after the other as a user closes them: the sanitizer build's
// process ends with every allocation given back.
TEST_F(MessageBoxTest, BoxesShownTogetherLoseNothing) {
    testsupport::ScopedEnv display("DISPLAY", xvfb_.display());
    const std::u16string bases = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::u16string text;
    for (char16_t mark = 0x300; mark < 0x370; ++mark)
        text += {bases[(mark - 0x300) % bases.size()], mark};
    const testsupport::ProgramRun run =
        testsupport::run_program(testsupport::build_dir() / "tests" / "corvane-error-boxes",
                                 {"2", "2", platform::utf16_to_utf8(text)});
    EXPECT_EQ(run.status, 0) << run.err;
}

// The box shows its whole text, however long a folder it names or however many lines it has,
// growing within the screen; a text not even the whole screen holds fills it. The last row of the
// long folder is the rule it ends with; a name longer than a line is broken with nothing added.
TEST_F(MessageBoxTest, TheBoxShowsItsWholeTextWithinTheScreen) {
    testsupport::ScopedEnv display("DISPLAY", xvfb_.display());
    testsupport::OtherXProgram screen(xvfb_.display());
    ASSERT_TRUE(screen.connected());
    const auto desktop = X11Desktop::open(xvfb_.display());
    ASSERT_NE(desktop, nullptr);
    std::u16string many_lines;
    for (int i = 1; i <= 60; ++i) many_lines += u"line " + platform::utf8_to_utf16(std::to_string(i)) + u"\n";
    struct Case {
        std::u16string text;
        std::size_t rows;  // the rows it shows; 0: any number
        bool ends_with_rule;
        bool fills_screen;
        bool strokes_only = false;  // no row has a dark run across of 4 pixels or more
    };
    const Case cases[] = {
        {u"line 1\nline 2\nline 3\nline 4\nline 5\nline 6", 6, false, false},
        {u"请先运行 prepare-resources.py 准备音标字表（读取的文件夹：/home/ann/.local/share/corvane-quennel/ipa━━━━━━━━━━━━━━━━━━━━",
         0, true, false},
        {many_lines, 0, false, true},
        // A name longer than a line, of letters that are upright strokes (2 pixels wide): it is
        // broken between them with no hyphen, which would be a run across (4 pixels).
        {std::u16string(150, u'l'), 3, false, false, true},
    };
    for (const Case& c : cases) {
        const std::string caption = "Whole " + std::to_string(&c - cases);
        std::stop_source owner;
        auto shown = std::async(std::launch::async, [&] {
            return show_error_box(c.text, platform::utf8_to_utf16(caption), owner.get_token(), MessageBoxIcon::error);
        });
        const StopOnExit stop_on_exit{owner};
        std::optional<WindowInfo> box;
        ASSERT_TRUE(testsupport::poll_until(
            [&] { return (box = mapped_window(*desktop, caption)).has_value() && box_drawn(screen, box->rect); }))
            << caption;
        EXPECT_GE(box->rect.left, 0) << caption;
        EXPECT_GE(box->rect.top, 0) << caption;
        EXPECT_LE(box->rect.right, 1280) << caption;
        EXPECT_LE(box->rect.bottom, 800) << caption;
        const std::vector<TextRow> rows = text_rows(screen, box->rect);
        ASSERT_FALSE(rows.empty()) << caption;
        if (c.rows != 0) {
            EXPECT_EQ(rows.size(), c.rows) << caption;
        }
        // A rule is one long dark run; no letter is.
        EXPECT_EQ(rows.back().longest_run >= 60, c.ends_with_rule) << caption << " " << rows.back().longest_run;
        if (c.strokes_only) {
            for (const TextRow& row : rows) EXPECT_LT(row.longest_run, 4) << caption << " row " << row.top;
        }
        if (c.fills_screen) {
            EXPECT_GE(box->rect.height(), 700) << caption;
            EXPECT_GE(rows.size(), 30u) << caption;
            EXPECT_LT(rows.size(), 60u) << caption;
        }
        owner.request_stop();
        ASSERT_EQ(shown.wait_for(std::chrono::seconds(30)), std::future_status::ready) << caption;
    }
}

// Under a window manager the box's frame stays on the monitor, the tallest box's too: the box
// leaves room for the frame the window manager puts around it.
TEST_F(MessageBoxTest, UnderAWindowManagerTheFrameStaysOnTheMonitor) {
    testsupport::CompositingManager openbox(xvfb_.display(), {"openbox"}, "WM_S0");
    if (!openbox.running()) GTEST_SKIP() << "openbox is not available";
    testsupport::ScopedEnv display("DISPLAY", xvfb_.display());
    const auto desktop = X11Desktop::open(xvfb_.display());
    ASSERT_NE(desktop, nullptr);
    std::u16string many_lines;
    for (int i = 1; i <= 60; ++i) many_lines += u"line " + platform::utf8_to_utf16(std::to_string(i)) + u"\n";
    for (const std::u16string& text : {std::u16string(u"无法启动麦克风。"), many_lines}) {
        const std::string caption = "Framed " + std::to_string(text.size());
        std::stop_source owner;
        auto shown = std::async(std::launch::async, [&] {
            return show_error_box(text, platform::utf8_to_utf16(caption), owner.get_token(), MessageBoxIcon::error);
        });
        const StopOnExit stop_on_exit{owner};
        std::optional<WindowInfo> box;
        std::optional<Rect> frame;
        ASSERT_TRUE(testsupport::poll_until([&] {
            return (box = mapped_window(*desktop, caption)).has_value() &&
                   (frame = frame_on_screen(xvfb_.display(), static_cast<xcb_window_t>(box->id))).has_value();
        })) << caption;
        EXPECT_GE(frame->left, 0) << caption;
        EXPECT_GE(frame->top, 0) << caption;
        EXPECT_LE(frame->right, 1280) << caption;
        EXPECT_LE(frame->bottom, 800) << caption;
        if (text == many_lines) {
            EXPECT_GE(frame->height(), 700) << caption << ": as tall as the monitor holds";
        }
        owner.request_stop();
        ASSERT_EQ(shown.wait_for(std::chrono::seconds(30)), std::future_status::ready) << caption;
    }
}

// The box follows Xft.dpi as the other windows do: at 144 dpi it and its text are half as large
// again, at 192 twice as large.
TEST_F(MessageBoxTest, TheBoxFollowsXftDpi) {
    testsupport::ScopedEnv display("DISPLAY", xvfb_.display());
    testsupport::OtherXProgram screen(xvfb_.display());
    ASSERT_TRUE(screen.connected());
    const auto desktop = X11Desktop::open(xvfb_.display());
    ASSERT_NE(desktop, nullptr);
    struct Case {
        const char* resources;
        double scale;
    };
    int first_row = 0;  // the height of the first row of text at 96 dpi
    for (const Case& c : {Case{"", 1.0}, Case{"Xft.dpi:\t144\n", 1.5}, Case{"Xft.dpi:\t192\n", 2.0}}) {
        const std::string caption = "Dpi " + std::to_string(c.scale);
        screen.text(screen.root(), XCB_ATOM_RESOURCE_MANAGER, c.resources);
        std::stop_source owner;
        auto shown = std::async(std::launch::async, [&] {
            return show_error_box(u"无法启动麦克风。", platform::utf8_to_utf16(caption), owner.get_token(),
                                  MessageBoxIcon::error);
        });
        const StopOnExit stop_on_exit{owner};
        std::optional<WindowInfo> box;
        ASSERT_TRUE(testsupport::poll_until(
            [&] { return (box = mapped_window(*desktop, caption)).has_value() && box_drawn(screen, box->rect, c.scale); }))
            << caption;
        EXPECT_EQ(box->rect.width(), static_cast<int>(360 * c.scale)) << caption;
        EXPECT_EQ(box->rect.height(), static_cast<int>(150 * c.scale)) << caption;
        const std::vector<TextRow> rows = text_rows(screen, box->rect, c.scale);
        ASSERT_EQ(rows.size(), 1u) << caption;
        const int height = rows.front().bottom - rows.front().top;
        if (c.scale == 1.0) first_row = height;
        EXPECT_GE(height, static_cast<int>(first_row * (c.scale - 0.2))) << caption;
        EXPECT_LE(height, static_cast<int>(first_row * (c.scale + 0.2))) << caption;
        owner.request_stop();
        ASSERT_EQ(shown.wait_for(std::chrono::seconds(30)), std::future_status::ready) << caption;
    }
}

// How the box lays out its text: the whole of it, on as many lines as it needs, in a box as
// narrow as it can be; wider only when the monitor is too short; as much as fits and "…" when
// not even that holds it.
TEST(MessageBoxLayoutTest, HoldsTheWholeTextOrShowsWhereItIsCut) {
    const std::u16string path =
        u"请先运行 prepare-resources.py 准备音标字表（读取的文件夹：/home/ann/.local/share/corvane-quennel/ipa）。";
    std::u16string paragraph;
    for (int i = 0; i < 60; ++i) paragraph += u"word ";
    paragraph += u"end";
    std::u16string many_lines;
    for (int i = 1; i <= 100; ++i) many_lines += u"line " + platform::utf8_to_utf16(std::to_string(i)) + u"\n";
    const Rect screen{0, 0, 1280, 800};
    const Rect short_monitor{0, 0, 1280, 220};
    struct Case {
        std::u16string text;
        Rect area;
        int width;
        bool whole;
        std::size_t lines;  // at least
    };
    const Case cases[] = {
        {u"无法启动麦克风。", screen, 360, true, 1},
        {path, screen, 360, true, 3},
        {u"line 1\nline 2\nline 3\nline 4\nline 5\nline 6", screen, 360, true, 6},
        {paragraph, screen, 360, true, 5},
        {paragraph, short_monitor, 640, true, 3},
        {many_lines, screen, 640, false, 30},
        {many_lines, Rect{0, 0, 300, 100}, 360, false, 1},
    };
    for (const Case& c : cases) {
        const std::string text = platform::utf16_to_utf8(c.text);
        const std::string at = text.substr(0, 20) + " in " + std::to_string(c.area.width()) + "x" +
                               std::to_string(c.area.height());
        const MessageBoxLayout box = message_box_layout(c.text, MessageBoxIcon::error, c.area);
        EXPECT_EQ(box.width, c.width) << at;
        EXPECT_GE(box.height, 150) << at;
        EXPECT_LE(box.height, std::max(150, c.area.height())) << at;
        EXPECT_GE(box.lines.size(), c.lines) << at;
        // The lines are the text shown, in order, less the line breaks between them.
        std::string joined;
        for (const std::string& line : box.lines) joined += line;
        std::string shown = box.text;
        std::erase(shown, '\n');
        EXPECT_EQ(joined, shown) << at;
        if (c.whole) {
            EXPECT_EQ(box.text, text) << at;
        } else {
            const std::string ellipsis = "…";
            ASSERT_TRUE(box.text.ends_with(ellipsis)) << at;
            EXPECT_TRUE(box.lines.back().ends_with(ellipsis)) << at;
            const std::string kept = box.text.substr(0, box.text.size() - ellipsis.size());
            EXPECT_TRUE(text.starts_with(kept)) << at;
            EXPECT_GT(kept.size(), 0u) << at;
        }
    }
}

// On two monitors the box is centred on the one the pointer is on, within its work area.
TEST_F(MessageBoxTest, TheBoxIsCentredOnTheMonitorOfThePointer) {
    testsupport::ScopedEnv display("DISPLAY", xvfb_.display());
    testsupport::OtherXProgram screen(xvfb_.display());
    ASSERT_TRUE(screen.connected());
    testsupport::XPointer pointer(xvfb_.display());
    screen.set_monitor("LEFT", {0, 0, 640, 800}, true);
    screen.set_monitor("RIGHT", {640, 0, 1280, 800}, false);
    const auto desktop = X11Desktop::open(xvfb_.display());
    ASSERT_NE(desktop, nullptr);
    ASSERT_EQ(desktop->monitors().size(), 2u);
    struct Case {
        Point pointer;
        std::vector<std::uint32_t> work_area;  // _NET_WORKAREA
        Rect box;
    };
    const Case cases[] = {
        {{100, 100}, {0, 0, 1280, 800}, {140, 325, 500, 475}},
        {{1000, 700}, {0, 0, 1280, 800}, {780, 325, 1140, 475}},
        {{639, 0}, {0, 0, 1280, 800}, {140, 325, 500, 475}},
        {{1000, 700}, {0, 40, 1280, 760}, {780, 345, 1140, 495}},
    };
    for (const Case& c : cases) {
        const std::string caption = "Centred " + std::to_string(&c - cases);
        screen.cardinals(screen.root(), "_NET_WORKAREA", XCB_ATOM_CARDINAL, c.work_area);
        pointer.move(c.pointer.x, c.pointer.y);
        std::stop_source owner;
        auto shown = std::async(std::launch::async, [&] {
            return show_error_box(u"无法启动麦克风。", platform::utf8_to_utf16(caption), owner.get_token(),
                                  MessageBoxIcon::error);
        });
        const StopOnExit stop_on_exit{owner};
        std::optional<WindowInfo> box;
        ASSERT_TRUE(testsupport::poll_until([&] { return (box = mapped_window(*desktop, caption)).has_value(); }))
            << caption;
        EXPECT_EQ(box->rect, c.box) << caption << ": " << box->rect.left << "," << box->rect.top;
        owner.request_stop();
        ASSERT_EQ(shown.wait_for(std::chrono::seconds(30)), std::future_status::ready) << caption;
    }
}

// Only the left button on OK answers the box, and the keys that answer a dialog: Enter, the
// keypad's Enter too, Escape and Space. Whatever does not answer leaves the box open until another
// program destroys it.
TEST_F(MessageBoxTest, OnlyTheLeftButtonAndTheAnsweringKeysAnswerTheBox) {
    testsupport::ScopedEnv display("DISPLAY", xvfb_.display());
    testsupport::OtherXProgram other(xvfb_.display());
    ASSERT_TRUE(other.connected());
    testsupport::XPointer pointer(xvfb_.display());
    const auto desktop = X11Desktop::open(xvfb_.display());
    ASSERT_NE(desktop, nullptr);
    struct Case {
        std::uint8_t button;  // 0: a key
        bool on_ok;           // where the button is pressed: on OK, or on the text
        xcb_keysym_t key;
        bool answers;
    };
    const Case cases[] = {
        {1, true, 0, true},         {2, true, 0, false},        {3, true, 0, false},
        {4, true, 0, false},        {5, true, 0, false},        {1, false, 0, false},
        {0, false, 0xff0d, true},   {0, false, 0xff8d, true},   {0, false, 0xff1b, true},
        {0, false, ' ', true},      {0, false, 'a', false},     {0, false, 0xff09, false},
    };
    for (const Case& c : cases) {
        const std::string caption = "Answer " + std::to_string(&c - cases);
        std::stop_source owner;
        auto shown = std::async(std::launch::async, [&] {
            return show_error_box(u"无法启动麦克风。", platform::utf8_to_utf16(caption), owner.get_token(),
                                  MessageBoxIcon::error);
        });
        const StopOnExit stop_on_exit{owner};
        std::optional<WindowInfo> box;
        ASSERT_TRUE(testsupport::poll_until([&] {
            return (box = mapped_window(*desktop, caption)).has_value() && box_drawn(other, box->rect) &&
                   receiver_->input_focus() == box->id;
        })) << caption;
        if (c.button != 0) {
            const Point at = c.on_ok ? ok_button(box->rect) : Point{box->rect.left + 100, box->rect.top + 30};
            pointer.move(at.x, at.y);
            pointer.press(c.button);
            pointer.release(c.button);
        } else {
            const xcb_keycode_t code = receiver_->code_of(c.key);
            ASSERT_NE(code, 0) << caption;
            receiver_->key(code, true);
            receiver_->key(code, false);
        }
        // The box hears of its window's end after the press: 0 tells that the press left it open.
        other.destroy(static_cast<xcb_window_t>(box->id));
        ASSERT_EQ(shown.wait_for(std::chrono::seconds(30)), std::future_status::ready) << caption;
        EXPECT_EQ(shown.get(), c.answers ? 1 : 0) << caption;
    }
}

// Without a window manager, the box left when another closes takes the focus, so that Enter
// answers it wherever the pointer is.
TEST_F(MessageBoxTest, TheBoxLeftTakesTheFocusWhenAnotherCloses) {
    testsupport::ScopedEnv display("DISPLAY", xvfb_.display());
    testsupport::XPointer pointer(xvfb_.display());
    // Over the other program's window, away from where the boxes show.
    pointer.move(100, 100);
    const auto desktop = X11Desktop::open(xvfb_.display());
    ASSERT_NE(desktop, nullptr);
    std::stop_source owner;
    std::vector<std::future<std::optional<int>>> shown;
    const StopOnExit stop_on_exit{owner};
    std::vector<WindowHandle> boxes;
    for (const char16_t* caption : {u"First", u"Second"}) {
        shown.push_back(std::async(std::launch::async, [&, caption] {
            return show_error_box(u"无法启动麦克风。", caption, owner.get_token(), MessageBoxIcon::error);
        }));
        std::optional<WindowInfo> box;
        ASSERT_TRUE(testsupport::poll_until([&] {
            return (box = mapped_window(*desktop, platform::utf16_to_utf8(caption))).has_value() &&
                   receiver_->input_focus() == box->id;
        }));
        boxes.push_back(box->id);
    }
    const xcb_keycode_t enter = receiver_->code_of(0xff0d);
    for (int i = 1; i >= 0; --i) {
        ASSERT_TRUE(testsupport::poll_until([&] { return receiver_->input_focus() == boxes[static_cast<std::size_t>(i)]; }))
            << i;
        receiver_->key(enter, true);
        receiver_->key(enter, false);
        ASSERT_EQ(shown[static_cast<std::size_t>(i)].wait_for(std::chrono::seconds(30)), std::future_status::ready) << i;
        EXPECT_EQ(shown[static_cast<std::size_t>(i)].get(), 1) << i;
    }
    EXPECT_TRUE(receiver_->keys().empty());
}

}  // namespace
}  // namespace platform::desktop
