// corvane-client: speaks the client's side of the server's pipes, step by step, and prints every
// reply and push it receives. Fault switches let tests play a broken client.
//
//   corvane-client [options] step...
//   steps:  pipes | reply-pipe | push-pipe | main | hello | legacy-hello | activate:KEY
//           key:VK[:CHAR[:FLAGS]] | caret:X:Y | packet:TYPE[:REQUEST[:FLAGS]] | raw:BYTES | read:MS
//           until-reply:KIND | until-push:KIND[:TEXT] | pushes:N | wait-closed | die
//           until-file:PATH (reads on until PATH exists: the caller says when to go on or end;
//             fails once the caller is gone)
//           aux:TEXT | aux-size:BYTES | log:TEXT
//           stats:EVENT[,EVENT...] (one statistics frame; EVENT is
//             unix-ms/cjk/latin/digit/punct/other)
//           type:TEXT (each key of TEXT, each sent once the one before is answered)
//           page (the candidate page that answers this client's last request, waiting for it;
//             right after another page, the next one; its generation first, unless --quiet)
//           interactive (lines from standard input typed as keys, the page shown after each)
//   options: --client-id=N --foreign-pid --token=N --supported=N --required=N --no-read-push --hex
//            --folder=DIR (the pipes' folder, without the runtime folder's owner check)
//            --wait-server=MS (keep trying the first connection while the server starts)
//            --quiet-pushes (read every push, print only those that commit text)
//            --source-pid=N (the process id a statistics frame claims; default this process's)
//            --quiet (also no connections, probes or replies: pages, committed text and failures)
//            --caret=X,Y (the caret every request carries; else the packet's default)
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/text.h"
#include "engine/schemes/typed_keys.h"
#include "ipc/protocol/stats_frame.h"
#include "platform/pipe_kinds.h"
#include "platform/utf16.h"
#include "tools/client/candidate_page.h"
#include "tools/client/pipe_client.h"
#include "tools/client/typing.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a step waits for what it expects from the server: far above the usual time, so that
// a busy machine never fails a step whose answer is merely late.
constexpr std::chrono::seconds kStepLimit{30};

struct Options {
    std::uint64_t client_id = client::PipeClient::default_client_id();
    std::uint64_t token = 0x0102030405060708ULL;
    std::uint32_t supported = 0x1FF;
    std::uint32_t required = 0;
    bool read_push = true;
    bool quiet_pushes = false;
    bool quiet = false;
    bool hex = false;
    std::string folder;
    std::chrono::milliseconds wait_server{0};
    std::optional<std::uint32_t> source_pid;
    std::optional<std::pair<std::int32_t, std::int32_t>> caret;
    bool reads_pages = false;  // a page or interactive step follows: requests mark the page
};

bool commits_text(const client::Message& push) {
    return push.kind == platform::kPushCommitText || push.kind == platform::kPushCommitWithCount;
}

std::uint64_t number(const std::string& text) { return std::stoull(text, nullptr, 0); }

std::vector<std::string> fields(const std::string& step) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t bar = step.find(':', at);
        out.push_back(step.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
        if (bar == std::string::npos) return out;
        at = bar + 1;
    }
}

std::string hex(const std::string& bytes) {
    std::string out;
    char digits[3];
    for (const char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
        out += digits;
    }
    return out;
}

class Runner {
public:
    explicit Runner(const Options& options) : options_(options), pipes_(options.client_id, options.folder) {}

    // A request of this client carrying the caret the options give and its composition.
    ipc::ClientRequestPacket request(std::int32_t type, std::uint64_t request_id) const {
        ipc::ClientRequestPacket packet = pipes_.request(type, request_id);
        if (options_.caret) {
            packet.body.caret_x = options_.caret->first;
            packet.body.caret_y = options_.caret->second;
        }
        ipc::set_body_text(packet.body, composition_.text());
        return packet;
    }

    // Sends a request; the next page is the one that answers it.
    client::KeyAnswers::Ticket send(const ipc::ClientRequestPacket& packet, bool& ok) {
        pages_.sent(packet);
        // A client with a candidate window learns of its page by the generation the section's
        // page carries: its page comes after the page that stands when its last show request goes
        // out, or, before any, its first request since the last page. The server answers keys
        // before it has handled them, so a show request waits for the page of the one before it.
        const bool shows = packet.type == platform::kRequestShowCandidate;
        if ((shows || !request_since_page_) && options_.reads_pages) {
            if (const platform::SharedSection* section = page_section()) {
                if (shows && show_floor_ && !pages_.windowless()) wait_for_page_after(*section, *show_floor_);
                page_floor_ = std::max(page_floor_, client::read_published_page(*section).generation);
                if (shows) show_floor_ = page_floor_;
            }
        }
        request_since_page_ = true;
        const client::KeyAnswers::Ticket ticket = answers_.sent(packet);
        ok = sent(pipes_.send_packet(packet));
        return ticket;
    }
    bool send(const ipc::ClientRequestPacket& packet) {
        bool ok = false;
        send(packet, ok);
        return ok;
    }

    // A key as the user types it: the composition the client shows changes first.
    ipc::ClientRequestPacket key_request(std::uint32_t virtual_key, char16_t character) {
        composition_.key(virtual_key, character);
        ipc::ClientRequestPacket packet = request(platform::kRequestKeyEvent, ++request_id_);
        packet.body.key_code = virtual_key;
        packet.body.character = character;
        return packet;
    }

    // Whether the options let `m` be printed.
    bool shown(const client::Message& m) const {
        if (m.is_reply) return !options_.quiet;
        return (!options_.quiet && !options_.quiet_pushes) || commits_text(m);
    }

    void print(const client::Message& m) {
        std::cout << (m.is_reply ? "reply" : "push") << " kind=" << m.kind;
        if (m.is_reply) std::cout << " request=" << m.request_id;
        std::cout << " text=" << platform::utf16_to_utf8(ipc::escape_control_characters(m.text));
        if (options_.hex) std::cout << " hex=" << hex(m.bytes);
        std::cout << std::endl;
    }

    // A client that reads its pushes reads them as they come, whatever step it is at.
    bool connect_push_pipe() {
        if (!pipes_.connect_push_pipe()) return false;
        if (options_.read_push) pipes_.read_pushes_in_background();
        return true;
    }

    // Reads and prints until `done` says so or `wait` passes; true when done.
    template <typename Done>
    bool read_until(std::chrono::milliseconds wait, Done done) {
        const auto deadline = Clock::now() + wait;
        while (Clock::now() < deadline) {
            if (auto reply = pipes_.next_reply(5ms)) {
                if (take(*reply, done)) return true;
            }
            if (options_.read_push) {
                if (auto push = pipes_.next_push(5ms)) {
                    if (take(*push, done)) return true;
                }
            }
        }
        return false;
    }

    // Every message read: printed as the options allow, then judged by `done`.
    template <typename Done>
    bool take(const client::Message& m, Done& done) {
        answers_.read(m);
        composition_.read(m);
        pages_.read(m);
        if (shown(m)) print(m);
        return done(m);
    }

    bool run(const std::string& step) {
        const std::vector<std::string> f = fields(step);
        const std::string& verb = f[0];
        const auto arg = [&](std::size_t i) { return i < f.size() ? f[i] : std::string(); };
        if (verb == "pipes") return connect("reply-pipe", connect_reply_pipe()) &&
                                   connect("push-pipe", connect_push_pipe());
        if (verb == "reply-pipe") return connect(verb, connect_reply_pipe());
        if (verb == "push-pipe") return connect(verb, connect_push_pipe());
        if (verb == "main") return connect(verb, pipes_.connect_main_pipe());
        if (verb == "hello") return sent(pipes_.send_hello(options_.token, options_.supported, options_.required));
        if (verb == "legacy-hello") {
            ipc::ClientRequestPacket hello = request(platform::kRequestHello, 0);
            hello.body = ipc::InputEventBody{};
            return sent(pipes_.send_packet(hello));
        }
        if (verb == "activate") return send(request(platform::kRequestActivation, number(arg(1))));
        if (verb == "key") {
            const std::u16string ch = platform::utf8_to_utf16(arg(2));
            ipc::ClientRequestPacket packet =
                key_request(static_cast<std::uint32_t>(number(arg(1))), ch.empty() ? 0 : ch[0]);
            if (!arg(3).empty()) packet.body.flags = static_cast<std::uint32_t>(number(arg(3)));
            return send(packet);
        }
        if (verb == "caret") {
            ipc::ClientRequestPacket packet = request(platform::kRequestCaretMoved, 0);
            packet.body.caret_x = static_cast<std::int32_t>(std::stol(arg(1)));
            packet.body.caret_y = static_cast<std::int32_t>(std::stol(arg(2)));
            return send(packet);
        }
        if (verb == "packet") {
            ipc::ClientRequestPacket packet =
                request(static_cast<std::int32_t>(std::stol(arg(1))), arg(2).empty() ? 0 : number(arg(2)));
            if (!arg(3).empty()) packet.body.flags = static_cast<std::uint32_t>(number(arg(3)));
            return send(packet);
        }
        if (verb == "raw") {
            std::string bytes(ipc::record_bytes(request(platform::kRequestHello, options_.token)));
            bytes.resize(number(arg(1)), '\0');
            return sent(pipes_.send_bytes(bytes));
        }
        if (verb == "read") {
            read_until(std::chrono::milliseconds(number(arg(1))), [](const client::Message&) { return false; });
            return true;
        }
        if (verb == "until-reply" || verb == "until-push") return until_message(step, f);
        if (verb == "pushes") {
            std::size_t seen = 0;
            const std::size_t wanted = number(arg(1));
            return expect(read_until(kStepLimit, [&](const client::Message& m) { return !m.is_reply && ++seen == wanted; }),
                          step);
        }
        if (verb == "until-file") return until_file(step);
        if (verb == "wait-closed") {
            const bool closed = pipes_.main_closed(kStepLimit);
            if (closed) std::cout << "main-pipe closed" << std::endl;
            return expect(closed, step);
        }
        if (verb == "die") {
            std::cout.flush();
            ::kill(::getpid(), SIGKILL);
        }
        if (verb == "aux" || verb == "aux-size") {
            const std::u16string text = verb == "aux" ? platform::utf8_to_utf16(step.substr(4))
                                                      : std::u16string(number(arg(1)) / 2, u'A');
            const auto answer = client::send_aux_bytes(
                std::string_view(reinterpret_cast<const char*>(text.data()), text.size() * 2), 500ms, options_.folder);
            if (!answer) return expect(false, step);
            std::cout << "aux answer=" << platform::utf16_to_utf8(std::u16string(
                                                 reinterpret_cast<const char16_t*>(answer->data()), answer->size() / 2))
                      << std::endl;
            return true;
        }
        if (verb == "type") return type(step.substr(5));
        if (verb == "page") return page();
        if (verb == "interactive") return interactive();
        if (verb == "stats") return send_stats(step.substr(6));
        if (verb == "log") return sent(client::send_log_record(platform::utf8_to_utf16(step.substr(4)), 0));
        std::cerr << "unknown step: " << step << "\n";
        return false;
    }

private:
    // "until-reply:KIND" or "until-push:KIND[:TEXT]": reads until that message comes.
    bool until_message(const std::string& step, const std::vector<std::string>& f) {
        const bool reply = f[0] == "until-reply";
        const auto kind = static_cast<std::int32_t>(number(f.size() > 1 ? f[1] : std::string()));
        // A push may also be asked for by its text (all after the kind, colons included).
        const std::size_t text_at = f[0].size() + 1 + (f.size() > 1 ? f[1].size() : 0) + 1;
        const std::optional<std::u16string> text =
            !reply && f.size() > 2 ? std::optional(platform::utf8_to_utf16(step.substr(text_at))) : std::nullopt;
        return expect(read_until(kStepLimit,
                                 [&](const client::Message& m) {
                                     return m.is_reply == reply && m.kind == kind && (!text || m.text == *text);
                                 }),
                      step);
    }

    // No limit of its own: the caller that names the file makes it, or ends this process. A
    // caller that died without doing either left this process to another parent: it ends too
    // rather than wait for ever.
    bool until_file(const std::string& step) {
        const std::filesystem::path file = step.substr(std::string_view("until-file:").size());
        while (!std::filesystem::exists(file)) {
            if (::getppid() != caller_) return expect(false, step);
            read_until(50ms, [](const client::Message&) { return false; });
        }
        return true;
    }

    bool send_stats(const std::string& list) {
        std::vector<stats::StatsEvent> events;
        std::size_t at = 0;
        while (at < list.size()) {
            const std::size_t comma = std::min(list.find(',', at), list.size());
            std::vector<std::uint64_t> v;
            std::size_t from = at;
            while (from <= comma) {
                const std::size_t slash = std::min(list.find('/', from), comma);
                v.push_back(number(list.substr(from, slash - from)));
                from = slash + 1;
            }
            if (v.size() != 6) throw std::invalid_argument("an event has six fields");
            events.push_back({stats::file_time_from_unix_ms(v[0]), static_cast<std::uint16_t>(v[1]),
                              static_cast<std::uint16_t>(v[2]), static_cast<std::uint16_t>(v[3]),
                              static_cast<std::uint16_t>(v[4]), static_cast<std::uint16_t>(v[5])});
            at = comma + 1;
        }
        const auto pid = options_.source_pid.value_or(static_cast<std::uint32_t>(::getpid()));
        const bool ok = client::send_stats_frame(stats::encode_frame(events, pid));
        if (ok && !options_.quiet) std::cout << "stats sent events=" << events.size() << std::endl;
        return sent(ok);
    }

    // The first connection waits up to --wait-server for a server that is still starting.
    bool connect_reply_pipe() {
        const auto deadline = Clock::now() + options_.wait_server;
        while (!pipes_.connect_reply_pipe()) {
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    // Sends every key of `text` as a key event, each once the one before is answered: by its
    // reply, or by the push the server writes for every key of a client activated with a key (a
    // letter in raw preedit mode gets no reply). Without that push, a key the server answers
    // with nothing passes after a moment.
    bool type(const std::string& text) {
        for (const schemes::TypedKey& key : schemes::keys_for_text(text)) {
            bool ok = false;
            const client::KeyAnswers::Ticket ticket =
                send(key_request(key.virtual_key, key.character), ok);
            if (!ok) return false;
            const bool push_comes = ticket.pushes != 0 && options_.read_push;
            read_until(push_comes ? std::chrono::milliseconds(kStepLimit) : 300ms,
                       [&](const client::Message& m) { return answers_.answers(m, ticket); });
        }
        return true;
    }

    // The section the server publishes its page in, mapped once; null when it cannot be.
    const platform::SharedSection* page_section() {
        if (!section_ && page_error_.empty()) section_ = client::open_published_page(page_error_);
        return section_.get();
    }

    // Waits up to `wait` for the page that answers this client's last request, then prints its
    // generation and its rows. A client without a candidate window knows it by the page state
    // that answered the request, or a later one; a client with a window (whose page the show
    // request builds) by a generation newer than the page that stood when it asked. Right
    // after another page, the next one: a newer page state or generation. At the limit, the page
    // that stands.
    bool page(std::chrono::milliseconds wait = kStepLimit) {
        const platform::SharedSection* section = page_section();
        if (section == nullptr) {
            std::cout << "no candidate page: " << page_error_ << std::endl;
            return false;
        }
        shared_memory::PublishedPage shown;
        for (const auto deadline = Clock::now() + wait;;) {
            if (const std::optional<client::PageState> state = pages_.take()) {
                shown = state->generation == 0 ? shared_memory::PublishedPage{}
                                               : client::read_published_page(*section);
                shown.generation = state->generation;
                break;
            }
            shown = client::read_published_page(*section);
            if ((!pages_.windowless() && shown.generation > page_floor_) || Clock::now() >= deadline) break;
            read_until(10ms, [](const client::Message&) { return false; });
        }
        page_floor_ = std::max(page_floor_, shown.generation);
        request_since_page_ = false;
        show_floor_.reset();
        if (!options_.quiet) std::cout << "page generation=" << shown.generation << std::endl;
        const std::vector<client::PageRow> rows = client::page_rows(shown.text);
        if (rows.empty()) std::cout << "page empty" << std::endl;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            std::cout << i + 1 << ". " << rows[i].text;
            if (!rows[i].gloss.empty()) std::cout << "  (" << rows[i].gloss << ")";
            if (!rows[i].ipa.empty()) std::cout << "  " << rows[i].ipa;
            std::cout << std::endl;
        }
        return true;
    }

    // Reads what comes until the section holds a page newer than `generation`, or the step limit.
    void wait_for_page_after(const platform::SharedSection& section, std::uint64_t generation) {
        for (const auto deadline = Clock::now() + kStepLimit;
             client::read_published_page(section).generation <= generation && Clock::now() < deadline;)
            read_until(10ms, [](const client::Message&) { return false; });
    }

    // Each line is typed key by key ("{bs}", "{enter}" and "{esc}" name those keys), then the
    // candidate window is asked for and the page it would show is printed. "{caps}" reports Caps
    // Lock going on or off, as the client's state report does: with it off a digit commits the
    // candidate's IPA, with it on the Chinese text.
    bool interactive() {
        std::cout << "type letters and Enter; digits or space select; {bs} {esc} {enter} {caps}; Ctrl+D ends"
                  << std::endl;
        bool caps_lock = false;
        for (std::string line; std::cout << "> " << std::flush, std::getline(std::cin, line);) {
            if (line == "{caps}") {
                caps_lock = !caps_lock;
                ipc::ClientRequestPacket report = request(platform::kRequestStateIndicator, 0);
                report.body.flags = ipc::kStateCapsLockReported | (caps_lock ? ipc::kStateCapsLockOn : 0);
                if (!send(report)) return false;
                std::cout << "Caps Lock " << (caps_lock ? "on" : "off") << std::endl;
                continue;
            }
            if (!type(line.empty() ? std::string("{enter}") : line)) return false;
            if (!send(request(platform::kRequestShowCandidate, 0))) return false;
            read_until(150ms, [](const client::Message&) { return false; });  // a commit's push
            page(2s);
        }
        std::cout << std::endl;
        return true;
    }

    bool connect(const std::string& what, bool ok) {
        if (!ok || !options_.quiet) std::cout << (ok ? "connected " : "cannot connect ") << what << std::endl;
        if (ok && what != "main") {
            // Each to-client pipe answers with its probe first.
            auto probe = what == "reply-pipe" ? pipes_.next_reply(2s)
                                              : (options_.read_push ? pipes_.next_push(2s) : std::nullopt);
            if (probe && shown(*probe)) print(*probe);
        }
        return ok;
    }
    static bool sent(bool ok) {
        if (!ok) std::cout << "send failed" << std::endl;
        return ok;
    }
    static bool expect(bool ok, const std::string& step) {
        if (!ok) std::cout << "step failed: " << step << std::endl;
        return ok;
    }

    Options options_;
    // The process that started this one, as it was at the start.
    const pid_t caller_ = ::getppid();
    client::PipeClient pipes_;
    std::uint64_t request_id_ = 0;
    client::ClientComposition composition_;
    client::KeyAnswers answers_;
    std::unique_ptr<platform::SharedSection> section_;
    std::string page_error_;
    client::RequestPage pages_;
    // The generation a page shown to a client with a window must pass.
    std::uint64_t page_floor_ = 0;
    // The one its last show request since the last page must pass.
    std::optional<std::uint64_t> show_floor_;
    bool request_since_page_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::vector<std::string> steps;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            const auto value = [&] { return a.substr(a.find('=') + 1); };
            if (a.rfind("--client-id=", 0) == 0) options.client_id = number(value());
            else if (a == "--foreign-pid") options.client_id += std::uint64_t{1} << 32;
            else if (a.rfind("--token=", 0) == 0) options.token = number(value());
            else if (a.rfind("--supported=", 0) == 0) options.supported = static_cast<std::uint32_t>(number(value()));
            else if (a.rfind("--required=", 0) == 0) options.required = static_cast<std::uint32_t>(number(value()));
            else if (a == "--no-read-push") options.read_push = false;
            else if (a == "--quiet-pushes") options.quiet_pushes = true;
            else if (a == "--quiet") options.quiet = true;
            else if (a == "--hex") options.hex = true;
            else if (a.rfind("--source-pid=", 0) == 0) options.source_pid = static_cast<std::uint32_t>(number(value()));
            else if (a.rfind("--folder=", 0) == 0) options.folder = value();
            else if (a.rfind("--caret=", 0) == 0) {
                const std::string v = value();
                const auto comma = v.find(',');
                if (comma == std::string::npos) throw std::invalid_argument("--caret=X,Y");
                options.caret = std::make_pair(static_cast<std::int32_t>(std::stol(v.substr(0, comma))),
                                               static_cast<std::int32_t>(std::stol(v.substr(comma + 1))));
            }
            else if (a.rfind("--wait-server=", 0) == 0) options.wait_server = std::chrono::milliseconds(number(value()));
            else if (a.rfind("--", 0) == 0) {
                std::cerr << "unknown option: " << a << "\n";
                return 2;
            } else steps.push_back(a);
        }
    } catch (const std::exception&) {
        std::cerr << "bad number in the options\n";
        return 2;
    }
    if (steps.empty()) {
        std::cerr << "usage: corvane-client [options] step...\n";
        return 2;
    }
    options.reads_pages = std::any_of(steps.begin(), steps.end(), [](const std::string& step) {
        return step == "page" || step == "interactive";
    });
    Runner runner(options);
    for (const std::string& step : steps) {
        try {
            if (!runner.run(step)) return 1;
        } catch (const std::exception&) {
            std::cerr << "bad step: " << step << "\n";
            return 2;
        }
    }
    return 0;
}
