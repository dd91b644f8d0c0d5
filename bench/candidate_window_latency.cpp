// corvane-candidate-window-latency: how long a published candidate page takes to reach the
// screen. Real sentences are typed letter by letter in full pinyin on the real data folder (with
// IPA transcriptions); after each letter the page is published and shown by the candidate
// window, on the X server of DISPLAY when there is one, else on a headless desktop of one
// 1920 × 1080 monitor at scale 1, and the time from publishing to the presented frame is
// measured, by stage: the appearance check, filling the rows, measuring the card, drawing and
// presenting (handing the frame to the desktop: on X11 the upload to the server).
//
//   corvane-candidate-window-latency [--pages N] [--cpus 0,1] [--data DIR] [--layout horizontal|vertical]
//
// --cpus pins this process to those processors. The last line is the whole time's
// "p50=… p95=… p99=… max=… ms".

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/data_paths.h"
#include "bench/latency_summary.h"
#include "bench/prepared_data.h"
#include "catalogues/scheme_type.h"
#include "config/config.h"
#include "config/settings.h"
#include "engine/schemes/typed_keys.h"
#include "platform/desktop/headless_desktop.h"
#include "platform/desktop/x11_desktop.h"
#include "platform/process.h"
#include "session/engine_input_session.h"
#include "session/global/candidate_build.h"
#include "session/global/global_state.h"
#include "session/view/candidate_view.h"
#include "session/view/page_texts.h"
#include "tests/support/fresh_settings.h"
#include "tests/support/quiet_sides.h"
#include "ui/toolkit/media/fonts.h"
#include "ui/windows/candidate_window_presenter.h"
#include "ui/windows/desktop_candidate_window.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// At one key a letter, a pass over these eight is 200 pages, 20 of them from the first sentence.
// The order matters only for the first, which is typed once unrecorded before the figures start.
const std::vector<std::string> kSentences = {
    "jintiantianqizhenhao", "womenyiqiquchifanba",       "zhegewentixuyaozixiyanjiu",
    "tazaibeijingdaxuexuexiyuyanxue", "guojiyinbiaoshijiluyuyindefuhao", "shurufayinggaiyoukuaiyoukekao",
    "mingtianxiawusandiankaihui",     "qingbawenjianfageiwo",
};

// The data folder's default may come out empty; main checks it before the run. The layout is one
// of the two words the command line accepts and goes into the settings as it stands.
struct Options {
    int pages = 400;
    std::vector<int> cpus;
    fs::path data = bench::prepared_data_folder();
    std::string layout = "vertical";
};

// Parallel series in milliseconds: entry i of each vector belongs to the same recorded page. All
// six grow together, so the size of total also serves as the count of pages recorded so far.
struct Times {
    std::vector<double> total, appearance, fill, measure, render, present;
};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sets up settings, fonts, desktop, window and presenter in that order, since each later piece is
// built on the earlier ones, then types the sentences round and round until enough pages are
// recorded. Setup failures and a frame that was not presented end the run by exception, so a
// returned Times holds presented frames only, exactly options.pages of them.
Times measure_pages(const Options& options) {
    const app::DataPaths data{options.data};
    testsupport::fresh_settings(data);
    config::update_settings([&](config::Settings& s) { s.appearance.candidate_window_layout = options.layout; });
    // A font problem is reported but does not stop the run; the figures then include drawing with
    // the fallback fonts.
    if (const std::string problem = orvelui::Fonts::LoadIpaFonts(data.ipa_folder()); !problem.empty())
        std::cerr << problem << " (IPA drawn in fallback fonts)\n";
    const candidate_view::PageViewServices view_services{data.ipa_folder()};
    // Only the window is measured: nobody else hears of the records.
    const testsupport::QuietSessionSides quiet;

    const char* display = std::getenv("DISPLAY");
    std::shared_ptr<platform::desktop::Desktop> desktop;
    // An empty DISPLAY counts as unset. One that is set but cannot be opened is an error rather
    // than a reason to go headless, so that headless figures are never reported as those of an X
    // server.
    if (display != nullptr && *display != '\0') {
        desktop = platform::desktop::X11Desktop::open(display);
        if (!desktop) throw std::runtime_error(std::string("cannot open the X display ") + display);
    } else {
        desktop = std::make_shared<platform::desktop::HeadlessDesktop>();
    }
    platform::desktop::install_desktop(desktop);
    // The handler answers 0 to every message: nothing in the run depends on input reaching the
    // window. The 32 × 32 rectangle is only a starting size.
    const platform::WindowHandle window = desktop->create_window(
        {.class_name = "tarnwickime_windows", .name = "tanrwickimecandwnd", .rect = {0, 0, 32, 32}},
        [](platform::WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) { return std::intptr_t{0}; });
    if (window == 0) throw std::runtime_error("cannot make the candidate window");
    desktop->show_window(window, true);
    desktop->set_cloaked(window, true);
    windows::DesktopCandidateWindow host(*desktop, window);
    windows::CandidateWindowPresenter presenter;
    if (!presenter.Bind(&host)) throw std::runtime_error("the candidate window cannot bind its renderer");

    Times times;
    bool warm = false;  // the first sentence warms the caches
    // The count is tested only between passes, so the last pass is typed to its end. With 400
    // pages, the first pass records 180 (its first sentence is warm-up), the second brings 380,
    // and the first sentence of the third reaches 400; the other 180 pages of that pass are shown
    // but not recorded.
    while (static_cast<int>(times.total.size()) < options.pages) {
        for (const std::string& sentence : kSentences) {
            // A new session for each sentence, so no typed letters carry over. The global slot
            // must hold it before candidates are built, as they are built from the global state.
            auto input = std::make_shared<session::EngineInputSession>(schemes::SchemeType::Quanpin, data);
            Global::input_session() = input;
            std::string typed;
            for (const schemes::TypedKey& key : schemes::keys_for_text(sentence)) {
                input->on_key(key.virtual_key, 0, key.character);
                typed += key.character;
                // The composition is filled in by hand after each key. The caret goes after the
                // last letter; the letters are ASCII, so the byte count is also the position.
                Global::composition().preedit = input->preedit();
                Global::composition().raw_input = typed;
                Global::composition().caret = typed.size();
                candidate_build::build_candidates(quiet.sides, 1, 1, u"");
                candidate_markup::build_page_texts(view_services);
                // The clock starts only here, which keeps the engine's work, the candidate list
                // and the page texts out of the figures. Moving either build call below this line
                // would change what the total means.
                const auto start = Clock::now();
                candidate_view::publish_page_snapshot(u"");
                presenter.Show({400, 300});
                const double total = ms_since(start);
                // Read after the total is taken, so the check costs nothing in the figures. The
                // stage times belong to the latest Show and must be copied before the next one.
                const auto& shown = presenter.LastShown();
                if (!shown.presented) throw std::runtime_error("a frame was not presented");
                // Skips pages of the warm-up sentence and those past the requested count, after
                // they have been shown like the others.
                if (!warm || static_cast<int>(times.total.size()) >= options.pages) continue;
                times.total.push_back(total);
                times.appearance.push_back(shown.stages.appearance);
                times.fill.push_back(shown.stages.fill);
                times.measure.push_back(shown.stages.measure);
                times.render.push_back(shown.stages.render);
                times.present.push_back(shown.stages.present);
            }
            presenter.Hide();
            Global::reset_composition_state(quiet.sides);
            warm = true;
        }
    }
    // Taken down in reverse: the presenter lets go of the host while the window still exists, then
    // the window goes, and only then is the desktop uninstalled.
    presenter.Bind(nullptr);
    desktop->destroy_window(window);
    platform::desktop::install_desktop(nullptr);
    Global::input_session().reset();
    return times;
}

// Returns the exit status for a bad command line, 2, which main also uses for a missing data
// folder or failed pinning; a run that fails midway gives 1.
int usage() {
    std::cerr << "usage: corvane-candidate-window-latency [--pages N] [--cpus 0,1] [--data DIR] "
                 "[--layout horizontal|vertical]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            // Each option takes a value, so an option standing last, even an unknown one such as
            // --help, ends in the usage text.
            if (i + 1 >= argc) return usage();
            const std::string value = argv[++i];
            if (arg == "--pages") {
                // Zero and negative counts become 1, so the summaries have at least one page. Text
                // that is not a number makes stoi throw, which the catch below turns into the
                // usage text.
                options.pages = std::max(1, std::stoi(value));
            } else if (arg == "--cpus") {
                std::istringstream in(value);
                // "0,1" gives {0, 1}. An empty part, as in "0,,1", makes stoi throw, and a second
                // --cpus adds to the first.
                for (std::string part; std::getline(in, part, ',');) options.cpus.push_back(std::stoi(part));
            } else if (arg == "--data") {
                options.data = value;
            } else if (arg == "--layout" && (value == "horizontal" || value == "vertical")) {
                options.layout = value;
            } else {
                return usage();
            }
        }
    } catch (const std::exception&) {
        return usage();
    }
    if (options.data.empty() || !fs::exists(options.data / "orvel.db")) {
        std::cerr << "no prepared data folder: run tools/prepare-resources.py, or give --data\n";
        return 2;
    }
    // Done before measure_pages, so setup and warm-up already run under the pinning. Without
    // --cpus the processors are left as they were.
    if (!options.cpus.empty() && !platform::pin_to_processors(options.cpus)) {
        std::cerr << "cannot pin to the processors given with --cpus\n";
        return 2;
    }
    try {
        const Times times = measure_pages(options);
        const char* display = std::getenv("DISPLAY");
        std::printf("candidate window: %zu pages shown (%s layout) on %s, data %s\n", times.total.size(),
                    options.layout.c_str(), display != nullptr && *display != '\0' ? display : "a headless desktop",
                    options.data.c_str());
        std::printf("  %-34s %6s  %7s  %7s  %7s  %7s\n", "ms", "pages", "p50", "p95", "p99", "max");
        // The indented rows below are stages of this one. Each row is summarised on its own, so
        // the stages' percentiles need not add up to the total's.
        bench::print_row("publish to presented frame", times.total.size(), bench::summarize(times.total));
        bench::print_row("  appearance", times.appearance.size(), bench::summarize(times.appearance));
        bench::print_row("  fill", times.fill.size(), bench::summarize(times.fill));
        bench::print_row("  measure", times.measure.size(), bench::summarize(times.measure));
        bench::print_row("  render", times.render.size(), bench::summarize(times.render));
        bench::print_row("  present", times.present.size(), bench::summarize(times.present));
        const bench::Summary all = bench::summarize(times.total);
        std::printf("p50=%.3f p95=%.3f p99=%.3f max=%.3f ms\n", all.p50, all.p95, all.p99, all.max);
    } catch (const std::exception& e) {
        std::cerr << "corvane-candidate-window-latency: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
