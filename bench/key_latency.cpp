// corvane-key-latency: how long one key stroke takes through the real server. It starts
// CorvaneServer --pipe-probe on the real data folder in a private runtime folder, connects as a
// text-services client from this process (one that draws its own candidates, so every letter is
// answered with the page, built with its IPA transcriptions), types fixed sentences letter by
// letter in full and double pinyin, and prints p50/p95/p99/max of the time from sending a key
// to its reply. It also prints how long the server took to serve its first hello, its resident
// memory after typing, and, for the same keys run in this process without the pipes, the time
// of each stage of a key, up to the published page presented by the candidate window on a
// headless desktop (the real presenter), and the key through the pipes plus that window stage.
// With an X server in DISPLAY it also times how soon a font size written into config.toml by
// another program reaches the candidate window the server shows there, at its new size.
//
//   corvane-key-latency [--cpus 0,1] [--rounds N] [--data DIR] [--server PATH]
//                       [--services off|unreachable]
//
// --cpus pins this process and the server it starts to those processors. --services runs the
// server outside probe mode, with its background services and page glosses: "off" with AI
// candidates off and no usable translation provider, "unreachable" with both aimed at a
// loopback port nothing listens on, so the two runs show whether typing waits on the network.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/data_paths.h"
#include "bench/latency_summary.h"
#include "bench/prepared_data.h"
#include "catalogues/custom_layout_check.h"
#include "catalogues/scheme_type.h"
#include "catalogues/shuangpin_layout.h"
#include "config/config.h"
#include "engine/schemes/typed_keys.h"
#include "engine/schemes/virtual_keys.h"
#include "engine/userdict/user_database.h"
#include "ipc/protocol/pipe_messages.h"
#include "platform/desktop/headless_desktop.h"
#include "platform/desktop/x11_desktop.h"
#include "platform/pipe_kinds.h"
#include "platform/process.h"
#include "session/engine_input_session.h"
#include "session/global/candidate_build.h"
#include "session/global/global_state.h"
#include "session/view/candidate_view.h"
#include "session/view/page_texts.h"
#include "tests/support/fresh_settings.h"
#include "tests/support/quiet_sides.h"
#include "tools/client/pipe_client.h"
#include "ui/toolkit/media/fonts.h"
#include "ui/windows/candidate_window_presenter.h"
#include "ui/windows/desktop_candidate_window.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Real sentences as their syllables.
const std::vector<std::vector<std::string>> kSentences = {
    {"jin", "tian", "tian", "qi", "zhen", "hao"},
    {"wo", "men", "yi", "qi", "qu", "chi", "fan", "ba"},
    {"zhe", "ge", "wen", "ti", "xu", "yao", "zi", "xi", "yan", "jiu"},
    {"ta", "zai", "bei", "jing", "da", "xue", "xue", "xi", "yu", "yan", "xue"},
    {"guo", "ji", "yin", "biao", "shi", "ji", "lu", "yu", "yin", "de", "fu", "hao"},
    {"shu", "ru", "fa", "ying", "gai", "you", "kuai", "you", "ke", "kao"},
    {"ming", "tian", "xia", "wu", "san", "dian", "kai", "hui"},
    {"qing", "ba", "wen", "jian", "fa", "gei", "wo"},
};

// A loopback address where nothing listens: every request to it fails at once.
constexpr const char* kUnreachable = "https://127.0.0.1:9";

struct Options {
    std::vector<int> cpus;
    std::string services;  // "", "off" or "unreachable"
    int rounds = 3;
    fs::path data = bench::prepared_data_folder();
    fs::path server;
};

struct Scheme {
    const char* name;  // the settings' name
    schemes::SchemeType type;
};
constexpr Scheme kSchemes[] = {{"quanpin", schemes::SchemeType::Quanpin},
                               {"shuangpin", schemes::SchemeType::Shuangpin}};

// The letters that type a sentence: the syllables themselves, or their double-pinyin pairs under
// the default layout.
std::string keys_of(const std::vector<std::string>& syllables, const Scheme& scheme) {
    std::string keys;
    for (const std::string& syllable : syllables) {
        if (scheme.type != schemes::SchemeType::Shuangpin) {
            keys += syllable;
            continue;
        }
        const std::string code = custom_scheme::syllable_code(syllable, shuangpin::xiaohe_layout());
        if (code.empty()) throw std::runtime_error("no double-pinyin code for " + syllable);
        keys += code;
    }
    return keys;
}

using bench::print_row;
using bench::summarize;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A private runtime and settings folder for one server; removed at the end.
class Folders {
public:
    Folders(const Scheme& scheme, const std::string& services) {
        std::string pattern = (fs::temp_directory_path() / "corvane-key-latency-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a private folder");
        root_ = pattern;
        fs::create_directories(root_ / "config");
        std::ofstream config(root_ / "config" / "config.toml");
        config << "[input]\nschema = \"" << scheme.name << "\"\n";
        if (!services.empty()) {
            // Page glosses on in both runs, so that only the services differ.
            const bool on = services == "unreachable";
            config << "[general]\ncandidate_translations = true\n[network]\nproxy_mode = \"none\"\n"
                   << "[ai_assistant]\nenabled = " << (on ? "true" : "false")
                   << "\nprovider = \"custom\"\nmodel = \"m\"\ntoken = \"t\"\n"
                   << "endpoint = \"" << kUnreachable << "/v1/chat/completions\"\n"
                   << "[translation]\nprovider = \"" << (on ? "custom" : "niutrans")
                   << "\"\n[custom_translation]\nendpoint = \"" << kUnreachable << "/translate\"\n";
        }
        ::setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
        ::setenv("TARNWICK_IME_CONFIG_DIR", (root_ / "config").c_str(), 1);
    }
    ~Folders() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

struct SocketRun {
    double ready_ms = 0;
    std::vector<double> key_ms;
    std::size_t unanswered = 0;
    std::optional<std::uint64_t> resident_bytes;
    int exit_status = -1;
};

// Sends one key and waits for the reply to it; nothing after two seconds.
std::optional<double> timed_key(client::PipeClient& pipes, std::uint64_t request, const schemes::TypedKey& key) {
    ipc::ClientRequestPacket packet = pipes.request(platform::kRequestKeyEvent, request);
    packet.body.key_code = key.virtual_key;
    packet.body.character = key.character;
    const auto start = Clock::now();
    if (!pipes.send_packet(packet)) return std::nullopt;
    while (Clock::now() - start < 2s) {
        if (auto reply = pipes.next_reply(100ms); reply && reply->request_id == request) return ms_since(start);
    }
    return std::nullopt;
}

void drain_replies(client::PipeClient& pipes, std::chrono::milliseconds wait) {
    const auto end = Clock::now() + wait;
    while (Clock::now() < end) pipes.next_reply(5ms);
}

// A server started in `mode` with its output in the folders, and this process connected to it as
// a client whose hello it accepted; stopped at the end.
class ServerConnection {
public:
    ServerConnection(const Options& options, const Folders& folders, const char* mode)
        : pipes(client::PipeClient::default_client_id()) {
        const auto start = Clock::now();
        const auto out = (folders.root() / "server.out").string();
        const auto spawned = platform::spawn_process(
            "/bin/sh", {"-c", "o=$1; shift; exec \"$@\" >\"$o\" 2>&1", "sh", out, options.server.string(), mode});
        if (!spawned.started) throw std::runtime_error("cannot start the server: " + spawned.error);
        pid = spawned.pid;
        bool connected = false;
        while (!(connected = pipes.connect_reply_pipe()) && Clock::now() - start < 20s)
            std::this_thread::sleep_for(1ms);
        if (!connected || !pipes.next_reply(2s) || !pipes.connect_push_pipe() || !pipes.next_push(2s) ||
            !pipes.connect_main_pipe() || !pipes.send_hello(0x0102030405060708ULL, 0x1FF, 0)) {
            stop();
            std::ifstream log(out);
            throw std::runtime_error("the server did not serve: " + std::string(std::istreambuf_iterator<char>(log), {}));
        }
        for (auto reply = pipes.next_reply(5s); reply; reply = pipes.next_reply(5s)) {
            if (reply->kind == platform::kReplyHelloAccepted) break;
        }
        ready_ms = ms_since(start);
        // The pushes are read as they come, as a client does: a push pipe left full ends the
        // connection.
        push_reader = std::thread([this] {
            while (reading.load()) pipes.next_push(20ms);
        });
    }
    ~ServerConnection() { stop(); }
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    // Activates this client, one that draws its own candidates (the key code says so), with
    // its caret at (400, 300).
    void activate() {
        ipc::ClientRequestPacket activation = request(platform::kRequestActivation, 1);
        activation.body.key_code = 1;
        pipes.send_packet(activation);
        drain_replies(pipes, 200ms);
    }
    ipc::ClientRequestPacket request(std::int32_t type, std::uint64_t id) {
        ipc::ClientRequestPacket packet = pipes.request(type, id);
        packet.body.caret_x = 400;
        packet.body.caret_y = 300;
        return packet;
    }
    // Ends the server; its exit status.
    int stop() {
        reading.store(false);
        if (push_reader.joinable()) push_reader.join();
        if (pid > 0) {
            const int stopping = std::exchange(pid, -1);
            platform::request_process_stop(stopping);
            exit_status_ = platform::wait_process(stopping).value_or(-1);
        }
        return exit_status_;
    }

    client::PipeClient pipes;
    int pid = -1;
    double ready_ms = 0;

private:
    std::atomic<bool> reading{true};
    std::thread push_reader;
    int exit_status_ = -1;
};

SocketRun run_through_server(const Options& options, const Scheme& scheme, const Folders& folders) {
    SocketRun run;
    ServerConnection server(options, folders, options.services.empty() ? "--pipe-probe" : "--watchdog-managed");
    client::PipeClient& pipes = server.pipes;
    run.ready_ms = server.ready_ms;
    server.activate();

    std::uint64_t request = 10;
    for (int round = 0; round <= options.rounds; ++round) {  // round 0 warms the caches
        for (const auto& sentence : kSentences) {
            for (const schemes::TypedKey& key : schemes::keys_for_text(keys_of(sentence, scheme))) {
                const auto ms = timed_key(pipes, ++request, key);
                if (round == 0) continue;
                if (ms) run.key_ms.push_back(*ms);
                else ++run.unanswered;
            }
            ipc::ClientRequestPacket escape = pipes.request(platform::kRequestKeyEvent, ++request);
            escape.body.key_code = schemes::vk::escape;
            pipes.send_packet(escape);
            drain_replies(pipes, 20ms);
        }
    }
    run.resident_bytes = platform::resident_memory_bytes(server.pid);
    run.exit_status = server.stop();
    return run;
}

// How soon a setting that another program writes reaches the shown candidate window: the font
// size changed in config.toml, timed until the window on the X display of DISPLAY has its new
// size. Empty without an X display.
std::vector<double> run_settings_to_window(const Options& options, const Scheme& scheme, const Folders& folders) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return {};
    const auto desktop = platform::desktop::X11Desktop::open(display);
    if (!desktop) throw std::runtime_error(std::string("cannot open the X display ") + display);
    const auto window = [&]() -> std::optional<platform::desktop::WindowInfo> {
        for (auto& w : desktop->top_level_windows())
            if (w.name == "tanrwickimecandwnd" && w.mapped && !w.cloaked) return w;
        return std::nullopt;
    };
    const auto until = [](const std::function<bool()>& done) {
        const auto end = Clock::now() + 10s;
        while (!done()) {
            if (Clock::now() > end) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    };

    ServerConnection server(options, folders, "--watchdog-managed");
    server.activate();
    std::uint64_t request = 10;
    for (const schemes::TypedKey& key : schemes::keys_for_text(keys_of(kSentences[0], scheme))) {
        ipc::ClientRequestPacket packet = server.request(platform::kRequestKeyEvent, ++request);
        packet.body.key_code = key.virtual_key;
        packet.body.character = key.character;
        server.pipes.send_packet(packet);
        drain_replies(server.pipes, 20ms);
    }
    server.pipes.send_packet(server.request(platform::kRequestShowCandidate, 0));
    if (!until([&] { return window().has_value(); })) throw std::runtime_error("the candidate window did not show");

    std::vector<double> ms;
    const fs::path config = folders.root() / "config" / "config.toml";
    for (int change = 0; change <= 4 * options.rounds; ++change) {  // the first warms up
        const platform::desktop::Rect before = window().value_or(platform::desktop::WindowInfo{}).rect;
        {
            std::ofstream out(config);
            out << "[input]\nschema = \"" << scheme.name << "\"\n[appearance]\nfont_size = "
                << (change % 2 == 0 ? 24 : 16) << "\n";
        }
        const auto written = Clock::now();
        const bool resized = until([&] {
            const auto now = window();
            return now && (now->rect.width() != before.width() || now->rect.height() != before.height());
        });
        if (!resized) throw std::runtime_error("the candidate window kept its size after a font size change");
        if (change > 0) ms.push_back(ms_since(written));
    }
    server.stop();
    return ms;
}

// The stages of a key in this process, on the same data and keys: the session's key handling,
// building the candidate list, and the page texts with their IPA that the reply carries.
struct StageRun {
    std::vector<double> engine, candidates, page, window;
};

StageRun run_stages(const Options& options, const Scheme& scheme) {
    const app::DataPaths data(options.data);
    StageRun run;
    const candidate_view::PageViewServices view_services{data.ipa_folder()};
    // The window and the workers are not part of these stages: nobody hears of the records.
    const testsupport::QuietSessionSides quiet;
    testsupport::fresh_settings(data);
    user_dictionary::set_user_database_path(user_dictionary::user_database_path(data));
    Global::candidate_list().page_size = 9;
    Global::input_session() = std::make_shared<session::EngineInputSession>(scheme.type, data);
    if (const std::string problem = orvelui::Fonts::LoadIpaFonts(data.ipa_folder()); !problem.empty())
        std::cerr << problem << " (IPA drawn in fallback fonts)\n";
    // The candidate window on a desktop without a display: the real presenter, frames kept.
    const auto desktop = std::make_shared<platform::desktop::HeadlessDesktop>();
    platform::desktop::install_desktop(desktop);
    const platform::WindowHandle window = desktop->create_window(
        {.class_name = "tarnwickime_windows", .name = "tanrwickimecandwnd", .rect = {0, 0, 32, 32}},
        [](platform::WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) { return std::intptr_t{0}; });
    desktop->show_window(window, true);
    desktop->set_cloaked(window, true);
    windows::DesktopCandidateWindow host(*desktop, window);
    windows::CandidateWindowPresenter presenter;
    if (!presenter.Bind(&host)) throw std::runtime_error("the candidate window cannot bind its renderer");
    std::string typed;
    for (int round = 0; round <= options.rounds; ++round) {
        for (const auto& sentence : kSentences) {
            for (const schemes::TypedKey& key : schemes::keys_for_text(keys_of(sentence, scheme))) {
                auto t = Clock::now();
                Global::input_session()->on_key(key.virtual_key, 0, key.character);
                const double engine = ms_since(t);
                t = Clock::now();
                candidate_build::build_candidates(quiet.sides, 1, 1, u"");
                const double candidates = ms_since(t);
                t = Clock::now();
                candidate_markup::build_page_texts(view_services);
                const double page = ms_since(t);
                typed += key.character;
                Global::composition().preedit = Global::input_session()->preedit();
                Global::composition().raw_input = typed;
                Global::composition().caret = typed.size();
                t = Clock::now();
                candidate_view::publish_page_snapshot(u"");
                presenter.Show({400, 300});
                const double shown = ms_since(t);
                if (round == 0) continue;
                run.engine.push_back(engine);
                run.candidates.push_back(candidates);
                run.page.push_back(page);
                run.window.push_back(shown);
            }
            presenter.Hide();
            typed.clear();
            Global::reset_composition_state(quiet.sides);
        }
    }
    presenter.Bind(nullptr);
    platform::desktop::install_desktop(nullptr);
    Global::input_session().reset();
    return run;
}

std::vector<int> parse_cpus(const std::string& text) {
    std::vector<int> cpus;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');) cpus.push_back(std::stoi(part));
    return cpus;
}

int usage() {
    std::cerr << "usage: corvane-key-latency [--cpus 0,1] [--rounds N] [--data DIR] [--server PATH]"
                 " [--services off|unreachable]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    options.server = platform::current_executable_path().parent_path() / "CorvaneServer";
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (i + 1 >= argc) return usage();
            const std::string value = argv[++i];
            if (arg == "--cpus") options.cpus = parse_cpus(value);
            else if (arg == "--rounds") options.rounds = std::max(1, std::stoi(value));
            else if (arg == "--data") options.data = value;
            else if (arg == "--server") options.server = value;
            else if (arg == "--services" && (value == "off" || value == "unreachable")) options.services = value;
            else return usage();
        }
    } catch (const std::exception&) {
        return usage();
    }
    if (!options.data.empty()) options.data = fs::absolute(options.data);  // the server takes only an absolute data folder
    if (options.data.empty() || !fs::exists(options.data / "ipa")) {
        std::cerr << "no prepared data folder: run tools/prepare-resources.py, or give --data\n";
        return 2;
    }
    if (!options.cpus.empty() && !platform::pin_to_processors(options.cpus)) {
        std::cerr << "cannot pin to the processors given with --cpus\n";
        return 2;
    }
    ::setenv("TARNWICK_IME_DATA_DIR", options.data.c_str(), 1);

    std::printf("key latency: %zu sentences, %d rounds after one warm-up, data %s\n", kSentences.size(),
                options.rounds, options.data.c_str());
    try {
        for (const Scheme& scheme : kSchemes) {
            const Folders folders(scheme, options.services);
            const SocketRun sockets = run_through_server(options, scheme, folders);
            std::printf("%s\n", scheme.name);
            std::printf("  server ready after %.0f ms; resident memory after typing %.1f MB; exit status %d\n",
                        sockets.ready_ms,
                        sockets.resident_bytes ? static_cast<double>(*sockets.resident_bytes) / (1024.0 * 1024.0) : -1.0,
                        sockets.exit_status);
            std::printf("  %-34s %6s  %7s  %7s  %7s  %7s\n", "ms", "keys", "p50", "p95", "p99", "max");
            print_row("key through the pipes", sockets.key_ms.size(), summarize(sockets.key_ms));
            if (const auto settings = run_settings_to_window(options, scheme, folders); !settings.empty())
                print_row("font size written to resized window", settings.size(), summarize(settings));
            if (sockets.unanswered) std::printf("  %zu keys got no reply\n", sockets.unanswered);
            const StageRun stages = run_stages(options, scheme);
            print_row("  session key (in process)", stages.engine.size(), summarize(stages.engine));
            print_row("  candidate list (in process)", stages.candidates.size(), summarize(stages.candidates));
            print_row("  page texts with IPA (in process)", stages.page.size(), summarize(stages.page));
            print_row("  page to window (in process)", stages.window.size(), summarize(stages.window));
            // The same keys in the same order: each key's reply time plus its window stage.
            if (sockets.key_ms.size() == stages.window.size()) {
                std::vector<double> with_window(sockets.key_ms.size());
                for (std::size_t i = 0; i < with_window.size(); ++i)
                    with_window[i] = sockets.key_ms[i] + stages.window[i];
                print_row("key + window", with_window.size(), summarize(with_window));
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "corvane-key-latency: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
