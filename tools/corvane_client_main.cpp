// corvane-client: speaks the client's side of the server's pipes, step by step, and prints every
// reply and push it receives. Fault switches let tests play a broken client.
//
//   corvane-client [options] step...
//
// tools/client/usage.h lists the options and the steps, and `corvane-client --help` prints them.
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
#include "platform/process.h"
#include "platform/utf16.h"
#include "tools/client/candidate_page.h"
#include "tools/client/pipe_client.h"
#include "tools/client/typing.h"
#include "tools/client/usage.h"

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
    std::optional<int> server_pid;  // the server that --wait-server waits for
    std::optional<std::uint32_t> source_pid;
    std::optional<std::pair<std::int32_t, std::int32_t>> caret;
    bool reads_pages = false;  // a page or interactive step follows: requests mark the page
};

bool commits_text(const client::Message& push) {
    return push.kind == platform::kPushCommitText || push.kind == platform::kPushCommitWithCount;
}

std::uint64_t number(const std::string& text) { return std::stoull(text, nullptr, 0); }

// A step as written, and its fields split at the colons; the first names it.
struct Step {
    explicit Step(std::string written) : text(std::move(written)) {
        for (std::size_t at = 0;;) {
            const std::size_t colon = text.find(':', at);
            fields.push_back(text.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
            if (colon == std::string::npos) break;
            at = colon + 1;
        }
    }
    std::string arg(std::size_t i) const { return i < fields.size() ? fields[i] : std::string(); }
    // All after the first colon, colons included.
    std::string rest() const {
        const std::size_t colon = text.find(':');
        return colon == std::string::npos ? std::string() : text.substr(colon + 1);
    }

    std::string text;
    std::vector<std::string> fields;
};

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
    explicit Runner(const Options& options) : options_(options), pipes_(options.client_id, options.folder) {
        // Held from the start: a pid is never taken for a later process of the same number.
        if (options.server_pid) server_ = platform::ProcessHandle::open(*options.server_pid);
    }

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
        if (shows) {
            window_asked_ = true;
            composition_ended_ = false;
            pages_turned_ = 0;
            show_sent_at_ = Clock::now();
        }
        if ((shows || !request_since_page_) && options_.reads_pages) {
            if (const platform::SharedSection* section = page_section()) {
                if (shows && show_floor_ && !pages_.windowless()) wait_for_page_after(*section, *show_floor_, kStepLimit);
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

    // A key as the user types it: the composition the client shows changes first, and what the
    // client commits itself on that key goes to `committed`.
    ipc::ClientRequestPacket key_request(std::uint32_t virtual_key, char16_t character,
                                         std::u16string* committed = nullptr) {
        const bool composed = !composition_.text().empty();
        std::u16string own = composition_.key(virtual_key, character);
        note_composition(composed);
        if (committed != nullptr) *committed = std::move(own);
        ipc::ClientRequestPacket packet = request(platform::kRequestKeyEvent, ++request_id_);
        packet.body.key_code = virtual_key;
        packet.body.character = character;
        return packet;
    }

    // Prints `m` as the options allow (with --quiet, none), then the text it commits.
    void show(const client::Message& m) {
        if (!options_.quiet && (m.is_reply || !options_.quiet_pushes || commits_text(m))) print(m);
        if (const std::optional<std::u16string> text = client::committed_text(m)) print_commit(*text);
    }

    static void print_commit(const std::u16string& text) {
        std::cout << "commit text=" << platform::utf16_to_utf8(ipc::escape_control_characters(text)) << std::endl;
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

    // Reads and prints until `done` says so or `wait` passes; true when done. Once the server has
    // closed every pipe read, nothing can come: false at once, and pipes_closed_ says so. With
    // no pipe to read, the time passes without reading.
    template <typename Done>
    bool read_until(std::chrono::milliseconds wait, Done done) {
        const auto deadline = Clock::now() + wait;
        while (Clock::now() < deadline) {
            switch (pipes_.reading(options_.read_push)) {
                case client::PipeClient::Reading::open:
                    break;
                case client::PipeClient::Reading::ended:
                    pipes_closed_ = true;
                    return false;
                case client::PipeClient::Reading::none:
                    std::this_thread::sleep_until(deadline);
                    return false;
            }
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
        if (!m.is_reply && m.kind == platform::kPushJapaneseActive) japanese_ = m.text == u"1";
        const bool composed = !composition_.text().empty();
        composition_.read(m);
        note_composition(composed);
        pages_.read(m);
        show(m);
        return done(m);
    }

    // Runs one step; false when it failed, which ends the run.
    bool run(const std::string& written);

    // The steps, by the names the step table of the usage gives them.
    bool pipes(const Step&) {
        return connect("reply-pipe", connect_reply_pipe()) && connect("push-pipe", connect_push_pipe());
    }
    bool reply_pipe(const Step& step) { return connect(step.text, connect_reply_pipe()); }
    bool push_pipe(const Step& step) { return connect(step.text, connect_push_pipe()); }
    bool main_pipe(const Step&) { return connect("main", pipes_.connect_main_pipe()); }
    bool hello(const Step&) { return sent(pipes_.send_hello(options_.token, options_.supported, options_.required)); }
    bool legacy_hello(const Step&) {
        ipc::ClientRequestPacket hello = request(platform::kRequestHello, 0);
        hello.body = ipc::InputEventBody{};
        return sent(pipes_.send_packet(hello));
    }
    bool activate(const Step& step) { return send(request(platform::kRequestActivation, number(step.arg(1)))); }
    bool key(const Step& step) {
        const std::u16string ch = platform::utf8_to_utf16(step.arg(2));
        ipc::ClientRequestPacket packet =
            key_request(static_cast<std::uint32_t>(number(step.arg(1))), ch.empty() ? 0 : ch[0]);
        if (!step.arg(3).empty()) packet.body.flags = static_cast<std::uint32_t>(number(step.arg(3)));
        return send(packet);
    }
    bool caret(const Step& step) {
        ipc::ClientRequestPacket packet = request(platform::kRequestCaretMoved, 0);
        packet.body.caret_x = static_cast<std::int32_t>(std::stol(step.arg(1)));
        packet.body.caret_y = static_cast<std::int32_t>(std::stol(step.arg(2)));
        return send(packet);
    }
    bool packet(const Step& step) {
        ipc::ClientRequestPacket packet = request(static_cast<std::int32_t>(std::stol(step.arg(1))),
                                                  step.arg(2).empty() ? 0 : number(step.arg(2)));
        if (!step.arg(3).empty()) packet.body.flags = static_cast<std::uint32_t>(number(step.arg(3)));
        return send(packet);
    }
    bool raw(const Step& step) {
        std::string bytes(ipc::record_bytes(request(platform::kRequestHello, options_.token)));
        bytes.resize(number(step.arg(1)), '\0');
        return sent(pipes_.send_bytes(bytes));
    }
    bool read(const Step& step) {
        read_until(std::chrono::milliseconds(number(step.arg(1))), [](const client::Message&) { return false; });
        return expect(!pipes_closed_, step.text);
    }
    // "until-reply:KIND" or "until-push:KIND[:TEXT]": reads until that message comes.
    bool until_message(const Step& step) {
        const bool reply = step.fields[0] == "until-reply";
        const auto kind = static_cast<std::int32_t>(number(step.arg(1)));
        // A push may also be asked for by its text (all after the kind, colons included).
        const std::optional<std::u16string> text =
            !reply && step.fields.size() > 2
                ? std::optional(platform::utf8_to_utf16(step.rest().substr(step.arg(1).size() + 1)))
                : std::nullopt;
        return expect(read_until(kStepLimit,
                                 [&](const client::Message& m) {
                                     return m.is_reply == reply && m.kind == kind && (!text || m.text == *text);
                                 }),
                      step.text);
    }
    bool pushes(const Step& step) {
        std::size_t seen = 0;
        const std::size_t wanted = number(step.arg(1));
        return expect(
            read_until(kStepLimit, [&](const client::Message& m) { return !m.is_reply && ++seen == wanted; }),
            step.text);
    }
    bool wait_closed(const Step& step) {
        const bool closed = pipes_.main_closed(kStepLimit);
        if (closed) std::cout << "main-pipe closed" << std::endl;
        return expect(closed, step.text);
    }
    bool die(const Step&) {
        std::cout.flush();
        ::kill(::getpid(), SIGKILL);
        return false;
    }
    // No limit of its own: the caller that names the file makes it, or ends this process. A
    // caller that died without doing either left this process to another parent: it ends too
    // rather than wait for ever.
    bool until_file(const Step& step) {
        const std::filesystem::path file = step.rest();
        while (!std::filesystem::exists(file)) {
            if (::getppid() != caller_) return expect(false, step.text, "");
            // Once the server has closed the pipes there is nothing to read: the file alone is waited for.
            if (pipes_closed_) std::this_thread::sleep_for(50ms);
            else read_until(50ms, [](const client::Message&) { return false; });
        }
        return true;
    }
    // "aux:TEXT" or "aux-size:BYTES".
    bool aux(const Step& step) {
        const std::u16string text = step.fields[0] == "aux" ? platform::utf8_to_utf16(step.rest())
                                                            : std::u16string(number(step.arg(1)) / 2, u'A');
        const auto answer = client::send_aux_bytes(
            std::string_view(reinterpret_cast<const char*>(text.data()), text.size() * 2), 500ms, options_.folder);
        if (!answer) return expect(false, step.text);
        std::cout << "aux answer="
                  << platform::utf16_to_utf8(std::u16string(reinterpret_cast<const char16_t*>(answer->data()),
                                                            answer->size() / 2))
                  << std::endl;
        return true;
    }
    bool log(const Step& step) { return sent(client::send_log_record(platform::utf8_to_utf16(step.rest()), 0)); }
    bool stats(const Step& step) { return send_stats(step.rest()); }
    bool type(const Step& step) { return type_keys(step.rest()); }
    bool page(const Step&) { return print_page(kStepLimit); }

private:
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

    // The first connection waits up to --wait-server for a server that is still starting, and no
    // longer than the server named by --server-pid runs.
    bool connect_reply_pipe() {
        const auto deadline = Clock::now() + options_.wait_server;
        while (!pipes_.connect_reply_pipe()) {
            if (options_.server_pid && !(server_ && server_->running())) {
                server_ended_ = true;
                return false;
            }
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    // Sends every key of `text` as a key event, each once the one before is answered: by its
    // reply, or by the push the server writes for every key of a client activated with a key (a
    // letter in raw preedit mode gets no reply). Without that push, a key the server answers
    // with nothing passes after a moment. "{caps}" between keys reports Caps Lock pressed.
    // As a client with a candidate window does, it asks for the window after each key that
    // leaves a composition, and sends the next key once that page came: the server takes a digit
    // or Space as a choice only from a page it has shown. A key the server turned the page with
    // is the exception: the server shows that page itself. The step ends once what the last key
    // committed has been read: a choice is replied to after the IPA it pushes.
    bool type_keys(const std::string& text) {
        const std::vector<std::string> runs = client::split_at_caps_lock(text);
        for (std::size_t run = 0; run < runs.size(); ++run) {
            // Caps Lock too is pressed once the page before it came, after what the key before
            // committed.
            if (run > 0 && (!follow_window() || !press_caps_lock())) return false;
            for (const schemes::TypedKey& key : schemes::keys_for_text(runs[run])) {
                if (!follow_window()) return false;
                const bool composed = !composition_.text().empty();
                const std::uint64_t standing = published_generation();
                bool ok = false;
                std::u16string committed;
                const client::KeyAnswers::Ticket ticket =
                    send(key_request(key.virtual_key, key.character, &committed), ok);
                if (!ok) return false;
                if (!committed.empty()) print_commit(committed);
                std::optional<std::int32_t> replied;
                const auto reply_to_key = [&](const client::Message& m) {
                    if (m.is_reply && m.request_id == ticket.request_id) replied = m.kind;
                    return replied.has_value();
                };
                const bool push_comes = ticket.pushes != 0 && options_.read_push;
                read_until(push_comes ? std::chrono::milliseconds(kStepLimit) : 300ms,
                           [&](const client::Message& m) { return reply_to_key(m) || answers_.answers(m, ticket); });
                // The reply, which comes after the push that answers the key, says whether the
                // server turned the page, or that it has made a choice (and pushed what that
                // commits). None comes where such a key joins the composition (a sum, a date):
                // the wait for it ends then.
                if (!replied && composed &&
                    (client::may_choose(key.virtual_key) || (!japanese_ && client::may_turn_page(key.virtual_key))))
                    read_until(worker_moment(), reply_to_key);
                if (replied && turned_page(*replied, standing)) continue;
                if (!composition_.text().empty() && !pages_.windowless() &&
                    !send(request(platform::kRequestShowCandidate, 0)))
                    return false;
            }
        }
        // What the server pushed before its last reply, such as the IPA a digit commits.
        read_written();
        return true;
    }

    // The server turned the page with the key and shows the new one itself, right after its
    // reply: a show request would build the first page again. At either end of the list the
    // reply is the same but no page comes, and the one that stood before the key stays: a turn
    // back is known to move only after a turn forward, a turn forward not at all.
    bool turned_page(std::int32_t reply_kind, std::uint64_t standing) {
        const bool forward = reply_kind == platform::kReplyPageNext;
        if (!forward && reply_kind != platform::kReplyPagePrevious) return false;
        const bool moves = !forward && pages_turned_ > 0;
        if (forward || moves) {
            if (const platform::SharedSection* section = options_.reads_pages ? page_section() : nullptr)
                wait_for_page_after(*section, standing, moves ? std::chrono::milliseconds(kStepLimit) : worker_moment());
        }
        const std::uint64_t shown = published_generation();
        if (shown > standing) pages_turned_ += forward ? 1 : -1;
        // The page that stands now answers the key.
        if (shown > 0) page_floor_ = std::min(page_floor_, shown - 1);
        return true;
    }

    // How long the server may take for what it does on its worker right after a reply, or for a
    // reply that may not come: far above the time its pages take on this machine.
    std::chrono::milliseconds worker_moment() const {
        return std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(slowest_page_ * 4),
                          std::chrono::milliseconds(1s), std::chrono::milliseconds(kStepLimit));
    }

    // The generation of the page the section holds now; 0 when no page is read.
    std::uint64_t published_generation() {
        if (!options_.reads_pages) return 0;
        const platform::SharedSection* section = page_section();
        return section != nullptr ? client::read_published_page(*section).generation : 0;
    }

    // The page of the window asked for last has come, and with it all that the server wrote
    // before it, such as what the key before committed. A composition that ended meanwhile
    // hides the window, as a client with one does.
    bool follow_window() {
        if (show_floor_ && options_.reads_pages && !pages_.windowless()) {
            if (const platform::SharedSection* section = page_section()) {
                // Timed only when it is still to come: the time since the request is its own then.
                const bool to_come = client::read_published_page(*section).generation <= *show_floor_;
                if (wait_for_page_after(*section, *show_floor_, kStepLimit) && to_come)
                    slowest_page_ = std::max(slowest_page_, Clock::now() - show_sent_at_);
                read_written();
            }
        }
        return hide_ended_window();
    }

    bool hide_ended_window() {
        if (!composition_ended_ || !window_asked_) return true;
        window_asked_ = false;
        return send(request(platform::kRequestHideCandidate, 0));
    }

    // The composition the client shows ended (by a commit, an edit or a key) or began again.
    void note_composition(bool composed_before) {
        if (composed_before != composition_.text().empty()) return;
        composition_ended_ = composed_before;
    }

    // Caps Lock goes on or off, as the client's state report says: with it off a digit commits
    // the candidate's IPA, with it on the Chinese text.
    bool press_caps_lock() {
        caps_lock_ = !caps_lock_;
        ipc::ClientRequestPacket report = request(platform::kRequestStateIndicator, 0);
        report.body.flags = ipc::kStateCapsLockReported | (caps_lock_ ? ipc::kStateCapsLockOn : 0);
        if (!send(report)) return false;
        std::cout << "Caps Lock " << (caps_lock_ ? "on" : "off") << std::endl;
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
    bool print_page(std::chrono::milliseconds wait) {
        const platform::SharedSection* section = page_section();
        if (section == nullptr) {
            std::cout << "no candidate page: " << page_error_ << std::endl;
            return false;
        }
        shared_memory::PublishedPage shown;
        // A client with a window that shows no composition and asked for none has no window.
        const bool no_window = !pages_.windowless() && composition_.text().empty() && !show_floor_;
        for (const auto deadline = Clock::now() + wait; !no_window;) {
            if (const std::optional<client::PageState> state = pages_.take()) {
                shown = state->generation == 0 ? shared_memory::PublishedPage{}
                                               : client::read_published_page(*section);
                shown.generation = state->generation;
                break;
            }
            shown = client::read_published_page(*section);
            if ((!pages_.windowless() && shown.generation > page_floor_) || Clock::now() >= deadline) break;
            read_until(10ms, [](const client::Message&) { return false; });
            if (pipes_closed_) return expect(false, "page");
        }
        page_floor_ = std::max(page_floor_, shown.generation);
        request_since_page_ = false;
        show_floor_.reset();
        // What the server wrote before the page, such as the commit that answered a key, comes first.
        read_written();
        // A commit read only now may have ended the composition that asked for the page: a window
        // shows nothing then.
        if (!pages_.windowless() && composition_ended_) {
            shown = {};
            if (!hide_ended_window()) return false;
        }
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

    // Reads and prints what the server has written by now.
    void read_written() {
        pipes_.take_written_pushes();
        read_waiting();
    }

    // Reads and prints what has come and waits to be read.
    void read_waiting() {
        const auto more = [](const client::Message&) { return false; };
        for (bool read = true; read;) {
            read = false;
            if (auto reply = pipes_.next_reply(0ms)) {
                take(*reply, more);
                read = true;
            }
            if (auto push = options_.read_push ? pipes_.next_push(0ms) : std::nullopt) {
                take(*push, more);
                read = true;
            }
        }
    }

    // Reads what comes until the section holds a page newer than `generation` (true), or `wait`
    // passes.
    bool wait_for_page_after(const platform::SharedSection& section, std::uint64_t generation,
                             std::chrono::milliseconds wait) {
        for (const auto deadline = Clock::now() + wait; Clock::now() < deadline && !pipes_closed_;) {
            if (client::read_published_page(section).generation > generation) return true;
            read_until(10ms, [](const client::Message&) { return false; });
        }
        return client::read_published_page(section).generation > generation;
    }

public:
    // Each line is typed as the type step types it, then the page the candidate window shows is
    // printed. A line of Caps Lock presses alone prints no page.
    bool interactive(const Step&) {
        std::cout << "type letters and Enter; digits or space select: the IPA, or with {caps} on the Chinese text "
                     "(Japanese commits only with {caps} on); {bs} {esc} {enter} {tab} {pgup} {pgdn} {caps} anywhere "
                     "in a line; Ctrl+D ends"
                  << std::endl;
        for (std::string line; std::cout << "> " << std::flush, std::getline(std::cin, line);) {
            const std::string keys = line.empty() ? std::string("{enter}") : line;
            if (!type_keys(keys)) return false;
            const std::vector<std::string> runs = client::split_at_caps_lock(keys);
            if (std::all_of(runs.begin(), runs.end(), [](const std::string& run) { return run.empty(); })) continue;
            print_page(kStepLimit);
        }
        std::cout << std::endl;
        return true;
    }

private:
    bool connect(const std::string& what, bool ok) {
        if (!ok || !options_.quiet)
            std::cout << (ok ? "connected " : "cannot connect ") << what << (server_ended_ ? ": the server has ended" : "")
                      << std::endl;
        if (ok && what != "main") {
            // Each to-client pipe answers with its probe first, once the server has taken it. A
            // hello or an activation sent before that is refused or dropped, so a busy server is
            // waited for as long as a step waits.
            auto probe = what == "reply-pipe" ? pipes_.reply_to(0, kStepLimit)
                                              : (options_.read_push ? pipes_.next_push(kStepLimit) : std::nullopt);
            if (probe) show(*probe);
        }
        return ok;
    }
    static bool sent(bool ok) {
        if (!ok) std::cout << "send failed" << std::endl;
        return ok;
    }
    // A failed step says so, and why when the server closed the pipes.
    bool expect(bool ok, const std::string& step) const {
        return expect(ok, step, pipes_closed_ ? "the server closed the pipes" : "");
    }
    static bool expect(bool ok, const std::string& step, const std::string& why) {
        if (!ok) std::cout << "step failed: " << step << (why.empty() ? "" : ": " + why) << std::endl;
        return ok;
    }

    Options options_;
    std::optional<platform::ProcessHandle> server_;
    bool server_ended_ = false;
    // Every to-client pipe read has ended: the server closed them or died.
    bool pipes_closed_ = false;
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
    // A show request went out since the last hide; the composition ended since the last show.
    bool window_asked_ = false;
    bool composition_ended_ = false;
    bool caps_lock_ = false;
    // Pages the server turned forward since the last show request, which shows the first.
    int pages_turned_ = 0;
    // When the last show request went out, and the longest a show request took to show its page.
    Clock::time_point show_sent_at_;
    Clock::duration slowest_page_{};
    // The server said Japanese input is active: there '-' is part of the composition.
    bool japanese_ = false;
};

// Each step's handler, in the order and under the names of the usage's step table.
struct StepHandler {
    std::string_view name;
    bool (Runner::*run)(const Step&);
};

constexpr StepHandler kStepHandlers[] = {
    {"pipes", &Runner::pipes},
    {"reply-pipe", &Runner::reply_pipe},
    {"push-pipe", &Runner::push_pipe},
    {"main", &Runner::main_pipe},
    {"hello", &Runner::hello},
    {"legacy-hello", &Runner::legacy_hello},
    {"activate", &Runner::activate},
    {"key", &Runner::key},
    {"caret", &Runner::caret},
    {"packet", &Runner::packet},
    {"raw", &Runner::raw},
    {"read", &Runner::read},
    {"until-reply", &Runner::until_message},
    {"until-push", &Runner::until_message},
    {"pushes", &Runner::pushes},
    {"wait-closed", &Runner::wait_closed},
    {"die", &Runner::die},
    {"until-file", &Runner::until_file},
    {"aux", &Runner::aux},
    {"aux-size", &Runner::aux},
    {"log", &Runner::log},
    {"stats", &Runner::stats},
    {"type", &Runner::type},
    {"page", &Runner::page},
    {"interactive", &Runner::interactive},
};

// A step without its line in --help, or a line without a step, does not build.
constexpr bool every_step_has_its_usage() {
    if (std::size(kStepHandlers) != std::size(client::kClientSteps)) return false;
    for (std::size_t i = 0; i < std::size(kStepHandlers); ++i)
        if (kStepHandlers[i].name != client::kClientSteps[i].name) return false;
    return true;
}
static_assert(every_step_has_its_usage());

bool Runner::run(const std::string& written) {
    const Step step(written);
    for (const StepHandler& handler : kStepHandlers)
        if (handler.name == step.fields[0]) return (this->*handler.run)(step);
    std::cerr << "unknown step: " << written << "\n";
    return false;
}

// Refused words, each pointing at the list.
int refuse(std::string_view what, std::string_view word) {
    std::cerr << "corvane-client: unknown " << what << " '" << word << "'; corvane-client --help lists the "
              << what << "s\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::vector<std::string> steps;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            const auto value = [&] { return a.substr(a.find('=') + 1); };
            if (a == "--help" || a == "-h") {
                std::cout << client::help_text();
                return 0;
            }
            if (!a.starts_with("-")) {
                if (client::find_usage(client::kClientSteps, a) == nullptr) return refuse("step", a);
                steps.push_back(a);
            } else if (client::find_usage(client::kClientOptions, a) == nullptr) {
                return refuse("option", a);
            } else if (a.starts_with("--client-id=")) {
                options.client_id = number(value());
            } else if (a == "--foreign-pid") {
                options.client_id += std::uint64_t{1} << 32;
            } else if (a.starts_with("--token=")) {
                options.token = number(value());
            } else if (a.starts_with("--supported=")) {
                options.supported = static_cast<std::uint32_t>(number(value()));
            } else if (a.starts_with("--required=")) {
                options.required = static_cast<std::uint32_t>(number(value()));
            } else if (a == "--no-read-push") {
                options.read_push = false;
            } else if (a == "--quiet-pushes") {
                options.quiet_pushes = true;
            } else if (a == "--quiet") {
                options.quiet = true;
            } else if (a == "--hex") {
                options.hex = true;
            } else if (a.starts_with("--source-pid=")) {
                options.source_pid = static_cast<std::uint32_t>(number(value()));
            } else if (a.starts_with("--folder=")) {
                options.folder = value();
            } else if (a.starts_with("--caret=")) {
                const std::string v = value();
                const auto comma = v.find(',');
                if (comma == std::string::npos) throw std::invalid_argument("--caret=X,Y");
                options.caret = std::make_pair(static_cast<std::int32_t>(std::stol(v.substr(0, comma))),
                                               static_cast<std::int32_t>(std::stol(v.substr(comma + 1))));
            } else if (a.starts_with("--wait-server=")) {
                options.wait_server = std::chrono::milliseconds(number(value()));
            } else if (a.starts_with("--server-pid=")) {
                options.server_pid = static_cast<int>(number(value()));
            } else {
                return refuse("option", a);
            }
        }
    } catch (const std::exception&) {
        std::cerr << "bad number in the options\n";
        return 2;
    }
    if (steps.empty()) {
        std::cerr << "usage: corvane-client [options] step...; corvane-client --help lists them\n";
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
