// window candidate: types the input through a real session on the data folder and shows the
// page in the candidate window, on a headless desktop of one 1920 × 1080 monitor at scale 1 or
// with --x11 on the X server of DISPLAY; prints what the window shows and where, flushed line
// by line, and can save the window's pixels as the desktop shows them.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "app/data_paths.h"
#include "catalogues/scheme_type.h"
#include "config/config.h"
#include "config/sections/appearance.h"
#include "config/settings.h"
#include "engine/schemes/typed_keys.h"
#include "platform/desktop/headless_desktop.h"
#include "platform/desktop/x11_desktop.h"
#include "platform/utf16.h"
#include "session/engine_input_session.h"
#include "session/global/global_state.h"
#include "session/global/page_snapshot.h"
#include "session/view/candidate_view.h"
#include "session/view/page_texts.h"
#include "tools/probe/probe.h"
#include "tools/probe/tool_windows.h"
#include "ui/toolkit/controls/candidate_list.h"
#include "ui/toolkit/media/fonts.h"
#include "ui/toolkit/media/image_decoder.h"
#include "ui/toolkit/visuals/window.h"
#include "ui/windows/candidate_window_presenter.h"
#include "ui/windows/desktop_candidate_window.h"

namespace {

constexpr const char* kWindowUsage =
    "window candidate [--scheme S] INPUT [--caret X,Y] [--skin ID] [--theme light|dark] "
    "[--layout horizontal|vertical] [--out PNG] [--x11 [--hold SECONDS]] | window toolbar|menu|indicator …";

struct WindowArgs {
    std::string scheme = "quanpin";
    std::string input;
    orvelui::PixelPoint caret{400, 300};
    std::optional<std::string> skin, theme, layout;
    std::string out;
    bool x11 = false;
    int hold_seconds = 0;
};

std::optional<WindowArgs> parse_window_args(const probe::Args& args) {
    if (args.empty() || args[0] != "candidate") return std::nullopt;
    WindowArgs parsed;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool has_value = i + 1 < args.size();
        if (a == "--scheme" && has_value) {
            parsed.scheme = args[++i];
        } else if (a == "--caret" && has_value) {
            if (!probe::parse_point(args[++i], parsed.caret)) return std::nullopt;
        } else if (a == "--skin" && has_value) {
            parsed.skin = args[++i];
        } else if (a == "--theme" && has_value) {
            parsed.theme = args[++i];
            if (*parsed.theme != "light" && *parsed.theme != "dark") return std::nullopt;
        } else if (a == "--layout" && has_value) {
            parsed.layout = args[++i];
            if (*parsed.layout != "horizontal" && *parsed.layout != "vertical") return std::nullopt;
        } else if (a == "--out" && has_value) {
            parsed.out = args[++i];
        } else if (a == "--x11") {
            parsed.x11 = true;
        } else if (a == "--hold" && has_value) {
            if (!probe::parse_limit(args[++i], parsed.hold_seconds)) return std::nullopt;
        } else if (a.starts_with("--") || !parsed.input.empty()) {
            return std::nullopt;
        } else {
            parsed.input = a;
        }
    }
    if (parsed.input.empty() || (parsed.hold_seconds > 0 && !parsed.x11)) return std::nullopt;
    return parsed;
}

int window_command(const probe::Args& args, const app::DataPaths& data, std::ostream& out,
                   std::ostream& err) {
    if (!args.empty() && probe::is_tool_window(args[0])) return probe::tool_window_command(args, data, out, err);
    const std::optional<WindowArgs> parsed = parse_window_args(args);
    const auto type = parsed ? schemes::scheme_type_from_name(parsed->scheme) : std::nullopt;
    if (!parsed || !type) {
        err << "usage: " << kWindowUsage << '\n';
        return 2;
    }
    probe::load_settings(data);
    config::update_settings([&](config::Settings& s) {
        if (parsed->skin) s.appearance.candidate_skin = *parsed->skin;
        if (parsed->theme) s.appearance.theme_cand = *parsed->theme;
        if (parsed->layout) s.appearance.candidate_window_layout = *parsed->layout;
    });
    const std::string font_problem = orvelui::Fonts::LoadIpaFonts(data.ipa_folder());
    if (!font_problem.empty()) err << font_problem << '\n';

    auto input = std::make_shared<session::EngineInputSession>(*type, data);
    for (const auto& key : schemes::keys_for_text(parsed->input))
        input->on_key(key.virtual_key, 0, key.character);
    Global::input_session() = input;
    Global::composition().preedit = input->preedit();
    Global::composition().raw_input = parsed->input;
    Global::composition().caret = parsed->input.size();
    Global::candidate_list().page_size = config::page_size();  // as the server pages
    Global::candidate_list().replace_candidates(
        std::vector<schemes::WordItem>(input->candidates()));
    const candidate_view::PageViewServices view_services{data.ipa_folder()};
    candidate_markup::build_page_texts(view_services);
    candidate_view::publish_page_snapshot(u"");
    const Global::PageSnapshotPtr page = Global::load_page_snapshot();
    out << "page generation=" << page->generation << " rows=" << page->items.size() << std::endl;

    const std::shared_ptr<platform::desktop::Desktop> desktop = probe::open_probe_desktop(parsed->x11, err);
    if (!desktop) return 1;
    platform::desktop::install_desktop(desktop);
    const platform::WindowHandle window = desktop->create_window(
        {.class_name = "tarnwickime_windows", .name = "tanrwickimecandwnd", .rect = {0, 0, 32, 32}},
        [](platform::WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) {
            return std::intptr_t{0};
        });
    if (window == 0) {
        err << "cannot make the candidate window\n";
        platform::desktop::install_desktop(nullptr);
        return 1;
    }
    desktop->show_window(window, true);
    desktop->set_cloaked(window, true);  // made shown and cloaked, as the server makes it
    windows::DesktopCandidateWindow host(*desktop, window);
    windows::CandidateWindowPresenter presenter;
    if (!presenter.Bind(&host)) {
        err << "the candidate window could not bind its renderer\n";
        platform::desktop::install_desktop(nullptr);
        return 1;
    }
    presenter.Show(parsed->caret);
    const orvelui::CandidateList& list = *presenter.View()->MainList();
    for (std::size_t i = 0; i < list.ItemCount(); ++i) {
        const orvelui::CandidateListItem& row = *list.ItemAt(i);
        out << "row " << i + 1 << ' ' << platform::utf16_to_utf8(row.Text) << " | "
            << platform::utf16_to_utf8(row.Annotation) << std::endl;
    }
    const auto& shown = presenter.LastShown();
    // Each row's box on the screen, for tests that point at one.
    if (const orvelui::Window* toolkit = presenter.ToolkitWindow()) {
        for (std::size_t i = 0; i < list.ItemCount(); ++i) {
            orvelui::PixelRect box = toolkit->DipsRectToPixels(list.ItemRect(i));
            box.left += shown.window.left;
            box.right += shown.window.left;
            box.top += shown.window.top;
            box.bottom += shown.window.top;
            out << "row-box " << i + 1 << ' ' << probe::rect_text(box) << std::endl;
        }
    }
    out << "card " << probe::rect_text(shown.card) << std::endl;
    out << "window " << probe::rect_text(shown.window) << std::endl;
    {
        std::lock_guard lock(Global::render_sync().mutex);
        out << "rendered generation=" << Global::render_sync().painted_generation << std::endl;
    }
    int status = 0;
    if (!parsed->out.empty() && !probe::save_window_png(*desktop, window, parsed->out, out, err)) status = 1;
    if (parsed->hold_seconds > 0)
        std::this_thread::sleep_for(std::chrono::seconds(parsed->hold_seconds));
    presenter.Bind(nullptr);
    desktop->destroy_window(window);
    platform::desktop::install_desktop(nullptr);
    Global::input_session().reset();
    return status;
}

}  // namespace

PROBE_COMMAND(window, kWindowUsage, window_command);
