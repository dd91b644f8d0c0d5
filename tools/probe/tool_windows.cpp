/*
 * Shows the toolbar, the menu or the caret indicator in a window of its own, on a headless or an
 * X11 desktop, and prints where its parts lie. tool_window_command parses the arguments, loads the
 * settings, installs the desktop and makes the window, then hands all of it as a ToolScreen to the
 * function for that kind. That function draws through the shared host, prints its geometry, saves
 * a picture if asked and may hold the window open. The desktop has to be installed before the
 * window is made, and both are undone when the command returns. Opening a desktop, saving a
 * picture and parsing points are offered outside this file as well.
 */
#include "tools/probe/tool_windows.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>

#include "config/config.h"
#include "config/settings.h"
#include "platform/desktop/headless_desktop.h"
#include "platform/desktop/x11_desktop.h"
#include "platform/utf16.h"
#include "session/view/window_requests.h"
#include "ui/toolkit/media/image_decoder.h"
#include "ui/toolkit/visuals/menu_item.h"
#include "ui/windows/desktop_candidate_window.h"
#include "ui/windows/ime_windows.h"
#include "ui/windows/caret_state_indicator.h"
#include "ui/windows/window_presenters.h"

namespace probe {

namespace {

struct ToolArgs {
    std::string kind;
    bool ipa = false, caps = false, chooser = false;
    std::optional<orvelui::PixelPoint> point;  // --anchor or --caret
    std::string text;                           // the indicator's
    std::u16string side;
    // Empty leaves the indicator position from the loaded settings in force.
    std::string position;
    std::string out;
    bool x11 = false;
    int hold_seconds = 0;  // with x11: how long the window stays up after it is drawn
};

// Needs at least one argument, the kind, which the caller ensures. Anything that does not fit
// gives nullopt, and the caller prints the usage.
std::optional<ToolArgs> parse(const Args& args) {
    ToolArgs p;
    p.kind = args.at(0);
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool has_value = i + 1 < args.size();
        // Most options are tied to a kind, so "--ipa" given for the menu matches no branch and is
        // refused at the end of the chain. An option whose value is missing ends there too.
        const bool toolbar = p.kind == "toolbar", menu = p.kind == "menu", indicator = p.kind == "indicator";
        if (toolbar && a == "--ipa") {
            p.ipa = true;
        } else if (toolbar && a == "--caps") {
            p.caps = true;
        } else if (toolbar && a == "--chooser") {
            p.chooser = true;
        } else if (((menu && a == "--anchor") || (indicator && a == "--caret")) && has_value) {
            orvelui::PixelPoint point;
            if (!parse_point(args[++i], point)) return std::nullopt;
            p.point = point;
        } else if (indicator && a == "--side" && has_value) {
            p.side = platform::utf8_to_utf16(args[++i]);
            // The side becomes the indicator message's single mark, so it must be exactly one
            // UTF-16 unit. A character outside the Basic Multilingual Plane takes two and is
            // refused.
            if (p.side.size() != 1) return std::nullopt;
        } else if (indicator && a == "--position" && has_value) {
            p.position = args[++i];
        } else if (a == "--x11") {
            p.x11 = true;
        } else if (a == "--hold" && has_value) {
            if (!parse_limit(args[++i], p.hold_seconds)) return std::nullopt;
        } else if (a == "--out" && has_value) {
            p.out = args[++i];
        } else if (indicator && !a.starts_with("--") && p.text.empty()) {
            // Only the first plain word becomes the text. A second one finds it already filled and
            // is refused, so a text with spaces has to arrive as one argument.
            p.text = a;
        } else {
            return std::nullopt;
        }
    }
    if (p.kind == "indicator" && p.text.empty()) return std::nullopt;
    // Checked after the loop so that --hold may come before --x11.
    if (p.hold_seconds > 0 && !p.x11) return std::nullopt;
    return p;
}

// Writes x, y, width and height, with the fractions cut off and not rounded: 12.9 becomes 12.
std::string dips_text(const orvelui::RectF& r) {
    return std::to_string(static_cast<int>(r.x)) + " " + std::to_string(static_cast<int>(r.y)) + " " +
           std::to_string(static_cast<int>(r.width)) + " " + std::to_string(static_cast<int>(r.height));
}

// Any kind other than toolbar and menu counts as the indicator, just as in the last branch of
// tool_window_command. The two have to agree, or a window would carry the name of another kind.
std::string_view window_name(const std::string& kind) {
    if (kind == "toolbar") return windows::kToolbarWindowName;
    if (kind == "menu") return windows::kMenuWindowName;
    return windows::kCaretStateWindowName;
}

}  // namespace

std::shared_ptr<platform::desktop::Desktop> open_probe_desktop(bool x11, std::ostream& err) {
    if (!x11) return std::make_shared<platform::desktop::HeadlessDesktop>();  // one 1920 × 1080 monitor at scale 1
    // An unset DISPLAY and a display that cannot be opened both leave the desktop null and give
    // the same message, so callers need only test the result.
    const char* display = std::getenv("DISPLAY");
    std::shared_ptr<platform::desktop::Desktop> desktop =
        display != nullptr ? platform::desktop::X11Desktop::open(display) : nullptr;
    if (!desktop) err << "cannot open the X display\n";
    return desktop;
}

bool save_window_png(platform::desktop::Desktop& desktop, platform::WindowHandle window, const std::string& path,
                     std::ostream& out, std::ostream& err) {
    const std::optional<platform::desktop::Frame> frame = desktop.window_frame(window);
    orvelui::DecodedImage image;
    if (frame) {
        image.width = frame->width;
        image.height = frame->height;
        // Each pixel is a 32-bit value copied as its four bytes in memory order. On a
        // little-endian machine 0xFF112233 becomes 33 22 11 FF.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(frame->pixels.data());
        image.frames.emplace_back(bytes, bytes + frame->pixels.size() * 4);
    }
    // A missing frame is tested first, so the empty image is never passed on for saving. Past this
    // check the frame can be read freely.
    if (!frame || !orvelui::SaveFramePng(image, 0, path)) {
        err << "cannot write " << path << '\n';
        return false;
    }
    // These totals let a caller judge the picture without opening it: a pixel is opaque when its
    // top byte is 0xFF, and a window filled with a single value gives colours=1.
    std::size_t opaque = 0;
    std::set<std::uint32_t> colours;
    for (const std::uint32_t pixel : frame->pixels) {
        if (pixel >> 24 == 0xFF) ++opaque;
        colours.insert(pixel);
    }
    out << "png " << path << ' ' << frame->width << 'x' << frame->height << " opaque=" << opaque
        << " colours=" << colours.size() << std::endl;
    return true;
}

bool parse_point(const std::string& text, orvelui::PixelPoint& point) {
    const auto comma = text.find(',');
    if (comma == std::string::npos) return false;
    try {
        std::size_t used_x = 0, used_y = 0;
        const std::string x = text.substr(0, comma), y = text.substr(comma + 1);
        // stoi stops at the first character it cannot use, so the used counts must cover the whole
        // of each part: "12px" uses 2 of 4 characters and is refused. The point is written before
        // that test, so it may have changed even when the result is false.
        point = {std::stoi(x, &used_x), std::stoi(y, &used_y)};
        return used_x == x.size() && used_y == y.size();
    } catch (const std::exception&) {
        // stoi throws for an empty or non-numeric part and for a number too large for an int, and
        // each counts as a malformed point.
        return false;
    }
}

// Turns edges into position and size: left 10, top 20, right 110 and bottom 60 give "10 20 100
// 40".
std::string rect_text(const orvelui::PixelRect& r) {
    return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + " " +
           std::to_string(r.bottom - r.top);
}

bool is_tool_window(std::string_view name) { return name == "toolbar" || name == "menu" || name == "indicator"; }

namespace {

// What each kind of tool window reports draws on: the parsed arguments, the desktop, the window
// and the host that draws into it.
struct ToolScreen {
    // The members are references, so a ToolScreen may only be used while the locals of
    // tool_window_command that it refers to are alive.
    const ToolArgs& args;
    platform::desktop::Desktop& desktop;
    platform::WindowHandle window;
    windows::DesktopCandidateWindow& host;
    std::ostream& out;
    std::ostream& err;

    // With --out the window's picture; false when it could not be written.
    bool save() const { return args.out.empty() || save_window_png(desktop, window, args.out, out, err); }
    // With --hold the window stays up a while after it is drawn, for a look at it.
    void hold() const {
        if (args.hold_seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(args.hold_seconds));
    }
};

int show_toolbar(const ToolScreen& s) {
    s.host.SetCloaked(false);
    windows::WindowPresenters presenters{std::filesystem::path{}};
    floating_toolbar::ToolbarPresenter& toolbar = presenters.toolbar;
    if (!toolbar.Bind(&s.host)) {
        s.err << "the toolbar could not bind its renderer\n";
        return 1;
    }
    floating_toolbar::ToolbarInputState state;
    state.ipa_mode = s.args.ipa ? 1 : 0;
    state.caps_lock = s.args.caps ? 1 : 0;
    toolbar.SetChooserOpen(s.args.chooser);
    toolbar.SetInputState(state);
    // Where the server first puts it.
    presenters.toolbar_window.AttachToolbarWindow(&s.desktop, s.window);
    presenters.toolbar_window.Place(true);
    for (const std::u16string& label : toolbar.Labels())
        s.out << "button " << platform::utf16_to_utf8(label) << std::endl;
    s.out << "card " << dips_text(toolbar.CardBounds()) << std::endl;
    s.out << "drag " << dips_text(toolbar.DragArea()) << std::endl;
    s.out << "window " << rect_text(s.host.ScreenRect().value_or(orvelui::PixelRect{})) << std::endl;
    // The picture is taken before the hold, and a failed save still lets the window stay up before
    // the status is returned.
    const int status = s.save() ? 0 : 1;
    s.hold();
    // Detaches the toolbar from the host, which belongs to the caller and outlives the presenters
    // declared here.
    toolbar.Bind(nullptr);
    return status;
}

// Where each row and the switch are on the screen, and the scheme rows once the submenu is open,
// as a pointer finds them.
void print_menu_boxes(const ToolScreen& s, windows::MenuPresenter& menu) {
    // Turns a box in window dips into screen pixels. At 144 DPI the scale is 1.5, so x = 10 in a
    // window whose left edge is 600 lands on 615. The edges are rounded, not the sizes, so boxes
    // that touch in dips still touch in pixels.
    const auto screen_box = [&](const orvelui::RectF& r) {
        const orvelui::PixelRect w = s.host.ScreenRect().value_or(orvelui::PixelRect{});
        const float scale = s.host.Surface().Dpi() / 96.0F;
        const auto px = [scale](float dips) { return static_cast<std::int32_t>(std::lround(dips * scale)); };
        return rect_text({w.left + px(r.x), w.top + px(r.y), w.left + px(r.x + r.width), w.top + px(r.y + r.height)});
    };
    for (const char16_t* label : {u"悬浮工具栏", u"输入方案", u"表情/符号面板", u"设置", u"关于"}) {
        if (const orvelui::MenuFlyoutItem* item = menu.Item(label))
            s.out << "item-box " << platform::utf16_to_utf8(label) << ' ' << screen_box(item->Bounds()) << std::endl;
    }
    if (const orvelui::MenuFlyoutItem* item = menu.Item(u"悬浮工具栏"))
        s.out << "switch-box " << screen_box(item->ToggleTrack()) << std::endl;
    // Scheme rows are looked up only after the submenu is opened, and each is printed only if it
    // exists and the submenu really is open.
    menu.OpenSubmenu();
    for (const char16_t* label : {u"全拼", u"双拼", u"五笔"}) {
        if (const orvelui::MenuFlyoutItem* item = menu.Item(label); item != nullptr && menu.SubmenuOpen())
            s.out << "scheme-box " << platform::utf16_to_utf8(label) << ' ' << screen_box(item->Bounds()) << std::endl;
    }
    // Closed again because show_menu takes its picture after this call, and the picture should
    // show the menu alone.
    menu.CloseSubmenu();
}

int show_menu(const ToolScreen& s) {
    windows::WindowPresenters presenters{std::filesystem::path{}};
    windows::MenuPresenter& menu = presenters.menu;
    if (!menu.Bind(&s.host)) {
        s.err << "the menu could not bind its renderer\n";
        return 1;
    }
    const orvelui::PixelPoint p = s.args.point.value_or(orvelui::PixelPoint{600, 400});
    // The anchor is a rectangle of no size, with both corners on the same point.
    menu.Show({p.x, p.y, p.x, p.y});
    for (const char16_t* label : {u"悬浮工具栏", u"输入方案", u"表情/符号面板", u"设置", u"关于"}) {
        // A row that the menu lacks is still listed here, without on or off, whereas
        // print_menu_boxes leaves it out.
        const orvelui::MenuFlyoutItem* item = menu.Item(label);
        s.out << "item " << platform::utf16_to_utf8(label)
              << (item != nullptr && item->ShowsToggle() ? (item->IsChecked() ? " on" : " off") : "") << std::endl;
    }
    s.out << "card " << dips_text(menu.CardBounds()) << std::endl;
    s.out << "window " << rect_text(s.host.ScreenRect().value_or(orvelui::PixelRect{})) << std::endl;
    print_menu_boxes(s, menu);
    const int status = s.save() ? 0 : 1;
    s.hold();
    menu.Bind(nullptr);
    return status;
}

int show_indicator(const ToolScreen& s) {
    caret_state::CaretIndicator indicator(s.host);
    Global::CaretIndicatorMessage message;
    message.text = platform::utf8_to_utf16(s.args.text);
    message.mark = s.args.side.empty() ? 0 : s.args.side[0];
    const orvelui::PixelPoint caret = s.args.point.value_or(orvelui::PixelPoint{600, 400});
    // An indicator that decides not to show is a valid result: "hidden" is printed with status 0,
    // and no picture is written even with --out.
    if (!indicator.Show(message, {caret.x, caret.y}, false)) {
        s.out << "hidden" << std::endl;
        return 0;
    }
    s.out << "window " << rect_text(s.host.ScreenRect().value_or(orvelui::PixelRect{})) << std::endl;
    const int status = s.save() ? 0 : 1;
    s.hold();
    return status;
}

}  // namespace

int tool_window_command(const Args& args, const app::DataPaths& data, std::ostream& out, std::ostream& err) {
    const std::optional<ToolArgs> parsed = args.empty() ? std::nullopt : parse(args);
    if (!parsed) {
        err << "usage: " << kToolWindowsUsage << '\n';
        return 2;
    }
    // Comes before the position is set below, so that loading the settings cannot replace the
    // position given on the command line.
    load_settings(data);
    if (!parsed->position.empty())
        config::update_settings(
            [&](config::Settings& s) { s.general.caret_state_indicator_position = parsed->position; });
    const std::shared_ptr<platform::desktop::Desktop> desktop = open_probe_desktop(parsed->x11, err);
    if (!desktop) return 1;
    // The desktop and the window, for as long as the command runs.
    struct Screen {
        std::shared_ptr<platform::desktop::Desktop> desktop;
        platform::WindowHandle window = 0;
        // Runs on every return after the window screen is set up, including a failed window
        // creation, where the handle is still 0 and only the installed desktop is withdrawn. The
        // window goes first, while its desktop is still installed.
        ~Screen() {
            if (window != 0) desktop->destroy_window(window);
            platform::desktop::install_desktop(nullptr);
        }
    } screen{desktop};
    platform::desktop::install_desktop(desktop);
    // The window starts as a single pixel, since its real place and size are known only once the
    // content is shown. Its handler answers 0 to every message, so input has no effect, and only
    // the indicator lets clicks through.
    screen.window = desktop->create_window(
        {.class_name = std::string(windows::kWindowClass), .name = std::string(window_name(parsed->kind)),
         .rect = {0, 0, 1, 1}, .click_through = parsed->kind == "indicator"},
        [](platform::WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) { return std::intptr_t{0}; });
    if (screen.window == 0) {
        err << "cannot make the window\n";
        return 1;
    }
    // As the server makes it: the indicator, which shows by being mapped, starts hidden; a window
    // made shown and cloaked for it would stay cloaked and show nothing.
    windows::ShowAsMade(*desktop, window_name(parsed->kind), screen.window);
    // Declared after screen and therefore destroyed before it, so the host is gone by the time the
    // window is destroyed.
    windows::DesktopCandidateWindow host(*desktop, screen.window);
    const ToolScreen tool{.args = *parsed, .desktop = *desktop, .window = screen.window, .host = host, .out = out,
                          .err = err};
    if (parsed->kind == "toolbar") return show_toolbar(tool);
    if (parsed->kind == "menu") return show_menu(tool);
    return show_indicator(tool);
}

}  // namespace probe
