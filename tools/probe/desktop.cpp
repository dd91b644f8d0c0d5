// corvane-probe desktop monitors|foreground|windows|key COMBO: the X display as the server sees
// it (DISPLAY names it), and a key combination typed into it.
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>

#include <fmt/format.h>

#include "app/text.h"
#include "platform/desktop/x11_desktop.h"
#include "platform/desktop/x11_input.h"
#include "tools/probe/probe.h"

namespace {

using platform::desktop::Rect;
using platform::desktop::WindowInfo;

std::string rect_text(const Rect& r) { return fmt::format("{},{},{}x{}", r.left, r.top, r.width(), r.height()); }

// Window names come from other programs: shown on one line, quoted when they hold a space.
std::string field(const std::string& text) {
    // Works on the first 200 bytes at most. Newlines, carriage returns and tabs each become one
    // space, so the length of what is left does not change and the name cannot break the line it
    // is printed on.
    std::string shown;
    for (const char c : text.substr(0, 200)) shown += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    // The test runs on the cleaned text, so a name that held only a tab is quoted too: a, tab, b
    // comes out as "a b" in quotes. An empty name becomes a pair of quotes, which keeps a visible
    // value after class= or name=.
    return shown.find(' ') == std::string::npos && !shown.empty() ? shown : "\"" + shown + "\"";
}

// One line of space-separated key=value pairs, with the id in hexadecimal. Both free-text values
// go through field(), because a bare space inside them would read as the start of the next pair.
std::string window_line(const WindowInfo& w) {
    return fmt::format("0x{:x} class={} name={} pid={} override_redirect={} rect={} mapped={} cloaked={}", w.id,
                       field(w.class_name), field(w.name), w.pid, app::bool_text(w.override_redirect), rect_text(w.rect),
                       app::bool_text(w.mapped), app::bool_text(w.cloaked));
}

const char* edge_name(platform::desktop::Edge edge) {
    switch (edge) {
        case platform::desktop::Edge::left: return "left";
        case platform::desktop::Edge::top: return "top";
        case platform::desktop::Edge::right: return "right";
        case platform::desktop::Edge::bottom: return "bottom";
        // Leaves the switch for the shared return below, which also answers for a value outside
        // the listed edges.
        case platform::desktop::Edge::none: break;
    }
    return "none";
}

int desktop_command(const probe::Args& args, const app::DataPaths&, std::ostream& out, std::ostream& err) {
    const std::string what = args.empty() ? "" : args[0];
    const bool key = what == "key";
    // key COMBO [--hold-ms N]: released after N ms (at most a minute).
    long hold_ms = 0;
    // True only for the full form with four arguments, such as "key ctrl+c --hold-ms 500". In
    // every other case hold_ms keeps its 0.
    const bool held = key && args.size() == 4 && args[2] == "--hold-ms";
    if (held) {
        const std::string& value = args[3];
        if (!probe::parse_hold_ms(value, hold_ms)) {
            err << "--hold-ms takes milliseconds from 0 to 60000, not " << value << '\n';
            return 2;
        }
    }
    // Without a hold, key needs exactly two arguments and the other words exactly one; held has
    // already checked its own count of four. So "key a --hold-ms" with three arguments ends here,
    // as does a call with no arguments, where what is empty.
    if (!(what == "monitors" || what == "foreground" || what == "windows" || key) ||
        (args.size() != (key ? 2U : 1U) && !held)) {
        err << "usage: corvane-probe desktop monitors|foreground|windows|key COMBO [--hold-ms N]\n";
        return 2;
    }
    // Looked up only after the arguments have passed, so a usage mistake returns 2 even where no
    // display exists. A variable that is set but empty counts as not set.
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        err << "no X display (DISPLAY is not set)\n";
        return 1;
    }
    // Typing needs only the input connection, so this branch returns before the desktop is opened.
    // From here on, what is one of the three listing words.
    if (key) {
        const auto input = platform::desktop::X11Input::open(display);
        if (!input) {
            err << "cannot open the X display " << display << " with XTest\n";
            return 1;
        }
        if (!input->hold_key_combo(args[1], std::chrono::milliseconds(hold_ms))) {
            err << "cannot type " << args[1] << '\n';
            return 1;
        }
        out << "typed " << args[1] << '\n';
        return 0;
    }
    const auto desktop = platform::desktop::X11Desktop::open(display);
    if (!desktop) {
        err << "cannot open the X display " << display << '\n';
        return 1;
    }
    if (what == "monitors") {
        int index = 0;
        for (const auto& m : desktop->monitors())
            out << fmt::format("{} rect={} work={} primary={}\n", index++, rect_text(m.bounds), rect_text(m.work_area),
                               app::bool_text(m.primary));
        // Follows the monitor lines as one closing line for the whole display, with the taskbar's
        // edge and then its thickness.
        const auto taskbar = desktop->taskbar();
        out << fmt::format("scale={} taskbar={} {}\n", desktop->scale(), edge_name(taskbar.edge), taskbar.thickness);
    } else if (what == "foreground") {
        // When there is no information for the foreground window the answer is "none", still with
        // status 0.
        const auto info = desktop->window_info(desktop->foreground_window());
        out << (info ? window_line(*info) : std::string("none")) << '\n';
    } else {
        // Reached only for "windows", since the usage check has refused every other word. An empty
        // list prints nothing and still succeeds.
        for (const WindowInfo& w : desktop->top_level_windows()) out << window_line(w) << '\n';
    }
    return 0;
}

}  // namespace

PROBE_COMMAND(desktop, "desktop monitors|foreground|windows|key COMBO [--hold-ms N]", desktop_command);
