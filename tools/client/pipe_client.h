#pragma once
// The client's side of the server's pipes, as the text-services client speaks it: the two
// to-client pipes first, then the hello on the main pipe, then requests. Used by corvane-client
// and by the end-to-end tests.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "ipc/protocol/pipe_messages.h"
#include "platform/message_pipe.h"

namespace client {

// A reply or push as it arrived.
struct Message {
    bool is_reply = false;
    std::int32_t kind = 0;
    std::uint64_t request_id = 0;  // replies only
    std::u16string text;           // up to the first NUL
    std::string bytes;             // the whole record
};

class PipeClient {
public:
    // `folder` replaces the runtime folder (whose owner check would stop another user's client
    // before the server could judge it); empty means the runtime folder.
    explicit PipeClient(std::uint64_t client_id, std::filesystem::path folder = {})
        : client_id_(client_id), folder_(std::move(folder)) {}
    ~PipeClient();
    PipeClient(const PipeClient&) = delete;
    PipeClient& operator=(const PipeClient&) = delete;

    // This process's id in the high half, an input thread number in the low half.
    static std::uint64_t default_client_id();
    std::uint64_t client_id() const { return client_id_; }

    // Each connects and says hello with the pipe kind; false when the server is not there.
    bool connect_reply_pipe();
    bool connect_push_pipe();
    bool connect_main_pipe();

    bool send_packet(const ipc::ClientRequestPacket& packet);
    bool send_bytes(std::string_view bytes);
    bool send_hello(std::uint64_t token, std::uint32_t supported, std::uint32_t required);
    // A request of this client with a fresh body.
    ipc::ClientRequestPacket request(std::int32_t type, std::uint64_t request_id) const;

    // The whole opening, as a text service makes it: the reply pipe, and once the server has
    // taken it (its probe came; the hello's acknowledgement needs it) the push pipe, and once that
    // one's probe came too, read in the background, then the main pipe and the hello. True once
    // the hello was accepted within `wait`.
    bool open(std::uint64_t token, std::uint32_t supported, std::uint32_t required, std::chrono::milliseconds wait);
    // The first reply to `request_id` within `wait`, the replies to others read past; nothing once
    // the reply pipe has ended.
    std::optional<Message> reply_to(std::uint64_t request_id, std::chrono::milliseconds wait);

    // The next message on one of the to-client pipes within `wait`; nothing, at once, from a pipe
    // that has ended once what it held was read.
    std::optional<Message> next_reply(std::chrono::milliseconds wait);
    std::optional<Message> next_push(std::chrono::milliseconds wait);
    // What the to-client pipes read (the push pipe only when `pushes`) can still bring.
    enum class Reading {
        open,      // one at least may bring a message
        none,      // none is connected
        ended,     // every one connected has ended and been read out: the server closed them or died
    };
    Reading reading(bool pushes);
    // From now on the push pipe is read on a thread of its own, as a client reads it: pushes never
    // pile up in the pipe (whose server drops a client it cannot write to) while this process is
    // busy elsewhere. next_push takes them in order. Until the push pipe is connected again.
    void read_pushes_in_background();
    // Makes every push the server has written by now one that next_push takes, though the
    // background reader may not have come to it yet: what the server wrote before something this
    // client saw elsewhere (a page in the shared section) is then there.
    void take_written_pushes();
    // True when the server ended the main connection within `wait`.
    bool main_closed(std::chrono::milliseconds wait);

private:
    std::optional<platform::PipeConnection> connect(std::string_view name) const;
    void stop_push_reader();
    // Queues every push the pipe holds now; false once the pipe has ended. Under reading_mutex_.
    bool queue_waiting_pushes();

    std::uint64_t client_id_;
    std::filesystem::path folder_;
    std::optional<platform::PipeConnection> main_;
    std::optional<platform::PipeConnection> reply_;
    std::optional<platform::PipeConnection> push_;
    // Held by whoever moves pushes from the pipe to `pushes_`, never while waiting for one.
    std::mutex reading_mutex_;
    std::mutex pushes_mutex_;
    std::condition_variable push_arrived_;
    std::deque<Message> pushes_;
    bool push_ended_ = false;  // the push pipe was found ended; under pushes_mutex_
    bool reply_ended_ = false;
    std::atomic<bool> stop_reading_{false};
    std::thread push_reader_;
};

// One command to the aux pipe (in `folder`, as PipeClient takes it); the answer ("OK" or nothing)
// within `wait`.
std::optional<std::string> send_aux_bytes(std::string_view bytes, std::chrono::milliseconds wait,
                                          const std::filesystem::path& folder = {});
// One diagnostic record of this process to the server's log pipe.
bool send_log_record(std::u16string_view text, std::uint32_t dropped);
// One statistics frame; true once the server has taken it and hung up.
bool send_stats_frame(std::string_view frame);

}  // namespace client
