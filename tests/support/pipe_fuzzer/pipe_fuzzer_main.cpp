// Clients that misbehave, for the server's tests: several at once, each on a thread of its own,
// send random and cut records to every pipe of the server in the runtime folder, streams of keys
// with random flags after a proper hello, and scribbles into the shared section. What the server
// answers is never judged here: it may refuse anything, but must go on serving the well-behaved
// client that the test runs beside.
//
//   corvane-pipe-fuzzer [--seed=N] [--clients=N] [--actions=N]
//
// Each action of a client follows from the seed, the client's number and the action's place alone,
// so a run is repeated by its seed (the order in which the server meets the clients is the
// machine's, and an action the server cuts short sends less). Nothing waits without a limit: every
// read has one, and a connection is kept past its action only a few actions long.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ipc/protocol/pipe_messages.h"
#include "ipc/protocol/pipe_names.h"
#include "ipc/protocol/stats_frame.h"
#include "platform/message_pipe.h"
#include "platform/pipe_kinds.h"
#include "platform/shared_section.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The keys a composition meets: letters, digits, the editing and paging keys, punctuation,
// modifiers and a few function keys.
constexpr std::uint32_t kKeys[] = {
    'A',  'B',  'C',  'D',  'E',  'F',  'G',  'H',  'I',  'J',  'K',  'L',  'M',  'N',
    'O',  'P',  'Q',  'R',  'S',  'T',  'U',  'V',  'W',  'X',  'Y',  'Z',  '0',  '1',
    '2',  '3',  '4',  '5',  '6',  '7',  '8',  '9',  0x08, 0x09, 0x0D, 0x10, 0x11, 0x12,
    0x14, 0x1B, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x2E, 0x60, 0x63,
    0x69, 0x6A, 0x6B, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x7B, 0xA0, 0xA1, 0xA2, 0xA3, 0xBA,
    0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xDB, 0xDC, 0xDD, 0xDE, 0xE5};
// Flag words: none, Shift, Ctrl, Alt and their pairs, the bits that dispatch clears, the lone-Shift
// toggle with its language targets, and a composition whose client draws its own candidates.
constexpr std::uint32_t kFlags[] = {
    0,          1,          2,          3,          4,          5,          6,
    7,          0x01000000, 0x02000000, 0x0C000000, 0x18000000, 0x1C000000, 0x1F000000,
    0x80000000, 0x80000001, 0x80000002, 0x80000003, 0x60000000, 0x40000000, 0xFFFFFFFF};
constexpr std::int32_t kTypes[] = {0, 0, 0, 0,  0,  0,  0,  0,  1,  2,  2,  3,  4,
                                   7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, -1};

class Client {
public:
    Client(std::uint64_t seed, int number)
        : seed_(seed * 7919 + static_cast<std::uint64_t>(number)),
          id_((static_cast<std::uint64_t>(::getpid()) << 32) |
              static_cast<std::uint64_t>(number + 1)) {}

    // What went out: every record or message, and the key events among them.
    struct Sent {
        std::uint64_t messages = 0;
        std::uint64_t keys = 0;
    };
    const Sent& sent() const { return sent_; }

    void run(int actions) {
        for (int i = 0; i < actions; ++i) {
            // Each action follows from the seed and its place alone, whatever the server made of
            // the ones before.
            random_.seed(seed_ ^ (static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull));
            switch (below(12)) {
                case 0:
                    random_messages(ipc::kMainPipeName, 400);
                    break;
                case 1:
                    cut_hello();
                    break;
                case 2:
                    odd_hello();
                    break;
                case 3:
                case 4:
                case 5:
                    key_stream();
                    break;
                case 6:
                    to_client_pipes();
                    break;
                case 7:
                    aux_command();
                    break;
                case 8:
                    log_record();
                    break;
                case 9:
                    stats_frame();
                    break;
                case 10:
                    scribble_section();
                    break;
                default:
                    random_messages(pick<std::string_view>(
                                        {ipc::kToTsfPipeName, ipc::kToTsfWorkerPipeName,
                                         ipc::kVoiceControlPipeName, ipc::kTsfDiagnosticPipeName}),
                                    64);
            }
            // Connections kept from earlier actions go at random, some never read from.
            while (!kept_.empty() && below(3) == 0)
                kept_.erase(kept_.begin() + below(kept_.size()));
        }
        kept_.clear();
    }

private:
    std::size_t below(std::size_t n) {
        return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
    }
    bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
    std::uint64_t any() { return random_(); }
    template <typename T>
    T pick(std::initializer_list<T> items) {
        return *(items.begin() + below(items.size()));
    }
    template <typename T, std::size_t N>
    T pick(const T (&items)[N]) {
        return items[below(N)];
    }
    std::string bytes(std::size_t size) {
        std::string out(size, '\0');
        for (char& c : out) c = static_cast<char>(below(256));
        return out;
    }

    static std::optional<platform::PipeConnection> connect(std::string_view name) {
        try {
            return platform::PipeConnection::connect(platform::pipe_path(name), 200ms);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    // Reads what the server sent, for a short while; a client that reads nothing is tried too.
    void drain(platform::PipeConnection& connection, std::chrono::milliseconds wait) {
        char buffer[512];
        const auto until = Clock::now() + wait;
        while (connection.read_message(buffer, sizeof buffer, until).status ==
               platform::PipeStatus::ok) {
        }
    }
    void keep(std::optional<platform::PipeConnection>& connection) {
        if (connection && kept_.size() < 6) kept_.push_back(std::move(*connection));
        connection.reset();
    }

    // The id of this client, now and then another process's or none.
    std::uint64_t client_id() {
        if (chance(5)) return 0;
        if (chance(5)) return any();
        if (chance(10)) return (id_ & ~0xFFFFFFFFull) | (any() & 0xFFFF);
        return id_;
    }
    ipc::ClientRequestPacket packet(std::int32_t type) {
        ipc::ClientRequestPacket p = ipc::made_up_packet(type, id_);
        p.request_id = chance(5) ? 0 : 1 + below(1000000);
        p.body.key_code = pick(kKeys);
        const std::uint32_t key = p.body.key_code;
        p.body.character =
            key >= 'A' && key <= 'Z'   ? static_cast<char16_t>(chance(15) ? key : key + 32)
            : key >= '0' && key <= '9' ? static_cast<char16_t>(key)
                                       : static_cast<char16_t>(chance(70) ? 0 : below(0x3000));
        p.body.flags = chance(70) ? pick(kFlags) : static_cast<std::uint32_t>(any());
        if (chance(20)) {
            p.body.caret_x = static_cast<std::int32_t>(any());
            p.body.caret_y = static_cast<std::int32_t>(any());
        }
        if (chance(30)) {
            std::u16string text;
            for (std::size_t n = below(140); n > 0; --n)
                text.push_back(
                    static_cast<char16_t>(chance(80) ? 'a' + below(26) : below(0x10000)));
            ipc::set_body_text(p.body, text);
        }
        if (chance(3)) p.body.text_length = static_cast<std::uint32_t>(any());
        if (type == platform::kRequestInputState ||
            type == platform::kRequestInputStateReactivate) {
            p.body.key_code = static_cast<std::uint32_t>(below(2));
            p.body.flags = chance(80) ? static_cast<std::uint32_t>(below(2)) : pick(kFlags);
        }
        if (type == platform::kRequestToggleIpa && chance(70)) p.body.key_code = 1;
        return p;
    }
    // A record sent whole, cut short, or with bytes after it.
    void send_record(platform::PipeConnection& connection, std::string_view record) {
        std::string message(record);
        if (chance(4))
            message.resize(below(message.size()));
        else if (chance(2))
            message += bytes(1 + below(8));
        if (!message.empty() && chance(3))
            message[below(message.size())] ^= static_cast<char>(1 + below(255));
        write(connection, message);
    }

    void random_messages(std::string_view pipe, std::size_t largest) {
        auto connection = connect(pipe);
        if (!connection) return;
        for (std::size_t n = 1 + below(3); n > 0; --n)
            write(*connection, bytes(below(largest + 1)));
        if (chance(30)) keep(connection);
    }

    void cut_hello() {
        auto connection = connect(ipc::kMainPipeName);
        if (!connection) return;
        const ipc::ClientRequestPacket hello = ipc::make_hello(id_, 1 + below(1000), 0x1FF, 0x3);
        write(*connection, ipc::record_bytes(hello).substr(0, below(sizeof hello)));
        if (chance(30)) keep(connection);
    }

    // A hello with odd fields: legacy, refused, of another process, or said twice.
    void odd_hello() {
        auto connection = connect(ipc::kMainPipeName);
        if (!connection) return;
        ipc::ClientRequestPacket hello;
        switch (below(4)) {
            case 0:
                hello = ipc::make_hello(client_id(), any(), static_cast<std::uint32_t>(any()),
                                        static_cast<std::uint32_t>(any()));
                break;
            case 1:
                hello = ipc::made_up_packet(platform::kRequestHello, client_id());
                break;
            default:
                hello = ipc::make_hello(client_id(), pick<std::uint64_t>({0, ~0ull, any()}),
                                        static_cast<std::uint32_t>(below(0x400)),
                                        static_cast<std::uint32_t>(below(0x400)) - 0x100);
        }
        send_record(*connection, ipc::record_bytes(hello));
        for (std::size_t n = below(4); n > 0; --n)
            send_record(*connection, ipc::record_bytes(packet(pick(kTypes))));
        if (chance(50)) keep(connection);
    }

    // A client as a text service is, most of the time: its two pipes, a hello, an activation, then
    // a stream of keys and other requests, now and then with a bad record among them.
    void key_stream() {
        std::optional<platform::PipeConnection> reply = connect(ipc::kToTsfPipeName);
        std::optional<platform::PipeConnection> push = connect(ipc::kToTsfWorkerPipeName);
        for (const auto& [pipe, kind] :
             {std::pair{&reply, ipc::PipeKind::reply}, std::pair{&push, ipc::PipeKind::push}}) {
            if (!*pipe) continue;
            const ipc::TsfPipeHello hello{chance(90) ? id_ : client_id(),
                                          chance(95) ? static_cast<std::uint32_t>(kind)
                                                     : static_cast<std::uint32_t>(below(4)),
                                          0};
            send_record(**pipe, ipc::record_bytes(hello));
        }
        auto main = connect(ipc::kMainPipeName);
        if (!main) return;
        const std::uint32_t features =
            chance(20) ? static_cast<std::uint32_t>(below(0x200)) | 3 : 0x1FF;
        write(*main, ipc::record_bytes(ipc::make_hello(id_, 1 + below(1000), features, 3)));
        if (chance(90)) {
            ipc::ClientRequestPacket activation = packet(platform::kRequestActivation);
            activation.request_id = 1 + below(50);
            write(*main, ipc::record_bytes(activation));
        }
        const std::size_t keys = 5 + below(60);
        for (std::size_t n = 0; n < keys; ++n) {
            const ipc::ClientRequestPacket p =
                packet(chance(80) ? platform::kRequestKeyEvent : pick(kTypes));
            if (chance(2)) {
                send_record(*main, ipc::record_bytes(p));
            } else if (write(*main, ipc::record_bytes(p)) != platform::PipeStatus::ok) {
                break;
            }
            if (reply && chance(30)) drain(*reply, std::chrono::milliseconds(below(20)));
        }
        if (reply && chance(60)) drain(*reply, std::chrono::milliseconds(below(200)));
        if (push && chance(60)) drain(*push, std::chrono::milliseconds(below(50)));
        if (chance(20)) keep(reply);
        if (chance(20)) keep(push);
        if (chance(20)) keep(main);
    }

    void to_client_pipes() {
        auto pipe = connect(chance(50) ? ipc::kToTsfPipeName : ipc::kToTsfWorkerPipeName);
        if (!pipe) return;
        const ipc::TsfPipeHello hello{client_id(), static_cast<std::uint32_t>(below(4)),
                                      static_cast<std::uint32_t>(any())};
        send_record(*pipe, ipc::record_bytes(hello));
        if (chance(50)) keep(pipe);
    }

    // Anything but the command that ends the server, which it must obey.
    void aux_command() {
        const auto number = [this] {
            return std::to_string(static_cast<std::int64_t>(any()) >> below(64));
        };
        std::string ascii;
        switch (below(6)) {
            case 0:
                ascii = pick<const char*>(
                    {"ConfigChanged", "InputSchemeChanged", "CandidateSkinRefresh"});
                break;
            case 1:
                ascii = "LangbarRightClick|" + number() + "|" + number() + "|" + number() + "|" +
                        number();
                break;
            case 2:
                ascii = "TerminalDeactivation|" + std::to_string(chance(50) ? id_ : any()) + "|" +
                        number();
                break;
            case 3:
                ascii = std::string("LangbarRightClick|1|2").substr(0, below(22));
                break;
            default:
                ascii = bytes(below(300));
        }
        if (ascii == "RestartServer") return;
        std::string message;
        for (const char c : ascii) message += {c, '\0'};
        if (chance(20)) message.push_back('\0');
        auto pipe = connect(ipc::kAuxPipeName);
        if (!pipe) return;
        write(*pipe, message);
        if (chance(50)) drain(*pipe, 20ms);
    }

    void log_record() {
        auto pipe = connect(ipc::kTsfDiagnosticPipeName);
        if (!pipe) return;
        std::string payload;
        for (std::size_t n = below(200); n > 0; --n)
            payload += chance(10) ? std::string("\n\0", 2)
                                  : std::string{static_cast<char>('a' + below(26)), '\0'};
        ipc::TsfLogRecordHeader header{ipc::kLogRecordMagic,
                                       1,
                                       sizeof(ipc::TsfLogRecordHeader),
                                       static_cast<std::uint32_t>(payload.size()),
                                       1,
                                       static_cast<std::uint32_t>(below(3)),
                                       static_cast<std::uint32_t>(::getpid())};
        if (chance(30)) header.payload_size = static_cast<std::uint32_t>(any());
        if (chance(10)) header.sender_pid = static_cast<std::uint32_t>(any());
        std::string message(ipc::record_bytes(header));
        message += payload;
        send_record(*pipe, message);
    }

    void stats_frame() {
        auto pipe = connect(ipc::kStatsPipeName);
        if (!pipe) return;
        std::vector<stats::StatsEvent> events(below(20));
        for (stats::StatsEvent& event : events)
            event = {chance(80) ? stats::kUnixEpochFileTime + any() % 100000000000000000ull : any(),
                     static_cast<std::uint16_t>(below(50)),
                     static_cast<std::uint16_t>(below(50)),
                     static_cast<std::uint16_t>(below(5)),
                     static_cast<std::uint16_t>(below(5)),
                     0};
        send_record(*pipe, stats::encode_frame(
                               events, static_cast<std::uint32_t>(chance(90) ? ::getpid() : any()),
                               static_cast<std::uint32_t>(below(3))));
    }

    // The clients write the section as they like.
    void scribble_section() {
        std::string error;
        const auto section =
            platform::SharedSection::open(ipc::kSharedSectionName, ipc::kSharedSectionSize, error);
        if (!section) return;
        auto* state = static_cast<ipc::SharedInputState*>(section->data());
        switch (below(3)) {
            case 0: {
                const ipc::ClientRequestPacket p = packet(platform::kRequestKeyEvent);
                std::memcpy(&state->input, &p.body, sizeof p.body);
                break;
            }
            case 1:
                std::memset(state->input.text, 'x', sizeof state->input.text);
                break;
            default: {
                const std::string noise = bytes(below(sizeof *state));
                std::memcpy(
                    reinterpret_cast<char*>(state) + below(sizeof *state - noise.size() + 1),
                    noise.data(), noise.size());
            }
        }
    }

    // Every message goes out through here, counted.
    platform::PipeStatus write(platform::PipeConnection& connection, std::string_view message) {
        ++sent_.messages;
        if (message.size() == sizeof(ipc::ClientRequestPacket)) {
            std::int32_t type = -1;
            std::memcpy(&type, message.data(), sizeof type);
            if (type == platform::kRequestKeyEvent) ++sent_.keys;
        }
        return connection.write_message(message);
    }

    std::uint64_t seed_;
    std::mt19937_64 random_;
    std::uint64_t id_;
    Sent sent_;
    std::vector<platform::PipeConnection> kept_;
};

std::optional<std::uint64_t> number_option(std::string_view arg, std::string_view name) {
    if (!arg.starts_with(name)) return std::nullopt;
    return std::stoull(std::string(arg.substr(name.size())));
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t seed = 1;
    std::uint64_t clients = 3;
    std::uint64_t actions = 100;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (auto v = number_option(arg, "--seed="))
            seed = *v;
        else if (auto v = number_option(arg, "--clients="))
            clients = *v;
        else if (auto v = number_option(arg, "--actions="))
            actions = *v;
        else {
            std::fprintf(stderr,
                         "usage: corvane-pipe-fuzzer [--seed=N] [--clients=N] [--actions=N]\n");
            return 2;
        }
    }
    std::vector<Client> each;
    for (std::uint64_t k = 0; k < clients; ++k) each.emplace_back(seed, static_cast<int>(k));
    std::vector<std::thread> threads;
    for (Client& client : each)
        threads.emplace_back([&client, actions] { client.run(static_cast<int>(actions)); });
    for (std::thread& thread : threads) thread.join();
    unsigned long long messages = 0;
    unsigned long long keys = 0;
    for (const Client& client : each) {
        messages += client.sent().messages;
        keys += client.sent().keys;
    }
    std::printf("seed=%llu clients=%llu actions=%llu messages=%llu keys=%llu\n",
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(clients),
                static_cast<unsigned long long>(actions), messages, keys);
    return 0;
}
