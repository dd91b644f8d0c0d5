/*
 * Opens the client's connections to the server's pipes, writes fixed-size records to them and
 * turns the records read back into Message values. Replies are read on the caller's thread; pushes
 * are too until a background thread takes over, after which they pass through a queue.
 * reading_mutex_ covers the move from pipe to queue and pushes_mutex_ the queue itself, taken in
 * that order when both are held. The free functions at the end each make a connection of their own
 * for one message.
 */
#include "tools/client/pipe_client.h"

#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "ipc/protocol/pipe_names.h"
#include "platform/pipe_kinds.h"

namespace client {
namespace {

using namespace std::chrono_literals;

// Turns a failure to connect, thrown as an exception, into an empty result, so callers test for a
// missing server instead of catching. The attempt is given one second.
std::optional<platform::PipeConnection> connect(std::string_view name, const std::filesystem::path& folder = {}) {
    try {
        const auto path = folder.empty() ? platform::pipe_path(name) : folder / std::string(name);
        return platform::PipeConnection::connect(path, 1s);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool say_pipe_hello(platform::PipeConnection& connection, std::uint64_t client_id, ipc::PipeKind kind) {
    const ipc::TsfPipeHello hello{client_id, static_cast<std::uint32_t>(kind), 0};
    return connection.write_message(ipc::record_bytes(hello)) == platform::PipeStatus::ok;
}

// One record within `wait`; `ended` tells that the pipe can give no more.
template <typename Record>
std::optional<Message> read_record(std::optional<platform::PipeConnection>& pipe, std::chrono::milliseconds wait,
                                   bool* ended = nullptr) {
    if (!pipe) return std::nullopt;
    Record record{};
    const platform::PipeRead read =
        pipe->read_message(&record, sizeof record, std::chrono::steady_clock::now() + wait);
    // A timeout or an oversized message leaves the pipe usable; other failures count as its end. A
    // message of the wrong size read with status ok gives nothing, yet does not end the pipe
    // either.
    if (ended)
        *ended = read.status != platform::PipeStatus::ok && read.status != platform::PipeStatus::timed_out &&
                 read.status != platform::PipeStatus::more_data;
    if (read.status != platform::PipeStatus::ok || read.bytes != sizeof record) return std::nullopt;
    Message message;
    message.kind = record.kind;
    message.text = ipc::message_text(record.text);
    message.bytes = std::string(ipc::record_bytes(record));
    if constexpr (std::is_same_v<Record, ipc::TsfReply>) {
        message.is_reply = true;
        message.request_id = record.request_id;
    }
    return message;
}

}  // namespace

std::optional<platform::PipeConnection> PipeClient::connect(std::string_view name) const {
    return client::connect(name, folder_);
}

// Process 5 gets 5 * 2^32 + 1 = 21474836481. The cast comes before the shift because shifting a
// 32-bit pid by 32 would be undefined.
std::uint64_t PipeClient::default_client_id() { return (static_cast<std::uint64_t>(::getpid()) << 32) | 1; }

bool PipeClient::connect_reply_pipe() {
    // Cleared for the new connection; a flag left from the last one would make next_reply give up
    // without reading.
    reply_ended_ = false;
    reply_ = connect(ipc::kToTsfPipeName);
    return reply_ && say_pipe_hello(*reply_, client_id_, ipc::PipeKind::reply);
}

PipeClient::~PipeClient() { stop_push_reader(); }

bool PipeClient::connect_push_pipe() {
    // The background thread reads through push_, so it must be joined before push_ is replaced.
    // This also drops pushes queued from the earlier connection.
    stop_push_reader();
    {
        std::lock_guard lock(pushes_mutex_);
        push_ended_ = false;
    }
    push_ = connect(ipc::kToTsfWorkerPipeName);
    return push_ && say_pipe_hello(*push_, client_id_, ipc::PipeKind::push);
}

bool PipeClient::connect_main_pipe() {
    main_ = connect(ipc::kMainPipeName);
    return main_.has_value();
}

bool PipeClient::send_packet(const ipc::ClientRequestPacket& packet) { return send_bytes(ipc::record_bytes(packet)); }

bool PipeClient::send_bytes(std::string_view bytes) {
    return main_ && main_->write_message(bytes) == platform::PipeStatus::ok;
}

bool PipeClient::send_hello(std::uint64_t token, std::uint32_t supported, std::uint32_t required) {
    return send_packet(ipc::make_hello(client_id_, token, supported, required));
}

ipc::ClientRequestPacket PipeClient::request(std::int32_t type, std::uint64_t request_id) const {
    ipc::ClientRequestPacket packet = ipc::fresh_packet();
    packet.type = type;
    packet.client_id = client_id_;
    packet.request_id = request_id;
    return packet;
}

bool PipeClient::open(std::uint64_t token, std::uint32_t supported, std::uint32_t required,
                      std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // The waits share one deadline: of 500 ms, a first probe that took 200 leaves 300 for the
    // rest. Rounding up keeps a last fraction of a millisecond from becoming a wait of zero.
    const auto left = [&] { return std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()); };
    if (!connect_reply_pipe()) return false;
    // The probe is a reply with request id 0, so it is awaited like the answer to a request.
    const std::optional<Message> probe = reply_to(0, left());
    if (!probe || probe->kind != platform::kReplyProbe || !connect_push_pipe()) return false;
    // The server waits only briefly for both to-client pipes when an activation comes: one not yet
    // taken on a busy machine would make it drop the activation, and every key after it.
    const std::optional<Message> push_probe = read_record<ipc::TsfPush>(push_, left());
    if (!push_probe || push_probe->kind != platform::kPushProbe) return false;
    // Started only after the probe was read directly from the pipe; an earlier start would let the
    // thread move the probe into the queue.
    read_pushes_in_background();
    if (!connect_main_pipe() || !send_hello(token, supported, required)) return false;
    // The acknowledgement comes on the reply pipe with the hello's token as its request id.
    const std::optional<Message> acknowledgement = reply_to(token, left());
    return acknowledgement && acknowledgement->kind == platform::kReplyHelloAccepted;
}

std::optional<Message> PipeClient::reply_to(std::uint64_t request_id, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // A reply to another request is discarded here and no later call can return it, so waiting for
    // requests out of order loses answers. A wait of zero or less reads nothing.
    for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
        std::optional<Message> reply = next_reply(std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
        if (reply && reply->request_id == request_id) return reply;
        // next_reply returns at once for an ended or unconnected pipe, so without this check the
        // loop would spin until the deadline.
        if (reply_ended_ || !reply_) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<Message> PipeClient::next_reply(std::chrono::milliseconds wait) {
    if (reply_ended_) return std::nullopt;
    bool ended = false;
    std::optional<Message> reply = read_record<ipc::TsfReply>(reply_, wait, &ended);
    if (ended) reply_ended_ = true;
    return reply;
}

std::optional<Message> PipeClient::next_push(std::chrono::milliseconds wait) {
    if (!push_reader_.joinable()) {
        // The lock is held only for this if statement, so the read below does not block others and
        // the later lock does not deadlock.
        if (std::lock_guard lock(pushes_mutex_); push_ended_) return std::nullopt;
        bool ended = false;
        std::optional<Message> push = read_record<ipc::TsfPush>(push_, wait, &ended);
        if (ended) {
            std::lock_guard lock(pushes_mutex_);
            push_ended_ = true;
        }
        return push;
    }
    std::unique_lock lock(pushes_mutex_);
    // The end of the pipe wakes the wait, but pushes queued before it are still handed out;
    // nothing is returned only when the queue is empty.
    if (!push_arrived_.wait_for(lock, wait, [this] { return !pushes_.empty() || push_ended_; }) || pushes_.empty())
        return std::nullopt;
    Message message = std::move(pushes_.front());
    pushes_.pop_front();
    return message;
}

bool PipeClient::queue_waiting_pushes() {
    // Reads with no wait until a read brings nothing, then tells an idle pipe from an ended one.
    // Each push is queued and announced singly, so a waiting next_push can take the first while
    // the rest are still being read.
    for (;;) {
        bool ended = false;
        std::optional<Message> push = read_record<ipc::TsfPush>(push_, 0ms, &ended);
        if (!push) return !ended;
        std::lock_guard lock(pushes_mutex_);
        pushes_.push_back(std::move(*push));
        push_arrived_.notify_all();
    }
}

void PipeClient::read_pushes_in_background() {
    if (!push_ || push_reader_.joinable()) return;
    stop_reading_ = false;
    push_ended_ = false;
    push_reader_ = std::thread([this] {
        // The poll below lasts at most 20 ms, so the flag is looked at again soon even on a silent
        // pipe, which keeps the join in stop_push_reader short.
        while (!stop_reading_.load()) {
            // Waits without the reading lock, so that take_written_pushes never waits long for it.
            pollfd readable{push_->fd(), POLLIN, 0};
            ::poll(&readable, 1, 20);
            std::lock_guard reading(reading_mutex_);
            if (!queue_waiting_pushes()) break;
        }
        // A reader waiting for a push that can no longer come stops waiting.
        std::lock_guard lock(pushes_mutex_);
        push_ended_ = true;
        push_arrived_.notify_all();
    });
}

PipeClient::Reading PipeClient::reading(bool pushes) {
    const bool replies = reply_.has_value();
    pushes = pushes && push_.has_value();
    if (!replies && !pushes) return Reading::none;
    // One live reply pipe settles the answer, whatever the push pipe's state.
    if (replies && !reply_ended_) return Reading::open;
    if (pushes) {
        std::lock_guard lock(pushes_mutex_);
        // An ended push pipe still counts as open while its queue holds messages, so a caller that
        // stops at ended has missed none of them.
        if (!push_ended_ || !pushes_.empty()) return Reading::open;
    }
    return Reading::ended;
}

void PipeClient::take_written_pushes() {
    if (!push_reader_.joinable()) return;  // next_push reads the pipe itself
    // If the background thread is in the middle of a drain, this waits for it. Reading and queuing
    // under one lock keeps the pushes in the order they were written.
    std::lock_guard reading(reading_mutex_);
    queue_waiting_pushes();
}

void PipeClient::stop_push_reader() {
    // Set before the join, or the thread would run on until the pipe ended. Once it has joined,
    // nothing more is added and the queue can be cleared.
    stop_reading_ = true;
    if (push_reader_.joinable()) push_reader_.join();
    std::lock_guard lock(pushes_mutex_);
    pushes_.clear();
}

bool PipeClient::main_closed(std::chrono::milliseconds wait) { return !main_ || main_->wait_for_hangup(wait); }

// Nothing means the command was not delivered; an empty string means it was written but no answer
// could be read in time.
std::optional<std::string> send_aux_bytes(std::string_view bytes, std::chrono::milliseconds wait,
                                          const std::filesystem::path& folder) {
    auto pipe = connect(ipc::kAuxPipeName, folder);
    if (!pipe || pipe->write_message(bytes) != platform::PipeStatus::ok) return std::nullopt;
    char answer[16];
    const platform::PipeRead read = pipe->read_message(answer, sizeof answer, std::chrono::steady_clock::now() + wait);
    if (read.status != platform::PipeStatus::ok) return std::string();
    return std::string(answer, read.bytes);
}

bool send_log_record(std::u16string_view text, std::uint32_t dropped) {
    auto pipe = connect(ipc::kTsfDiagnosticPipeName);
    if (!pipe) return false;
    // The payload is counted in bytes, two for each UTF-16 unit: a text of 5 units gives 10.
    // Header and payload go out as one message.
    const auto payload = static_cast<std::uint32_t>(text.size() * 2);
    const ipc::TsfLogRecordHeader header{ipc::kLogRecordMagic, 1, sizeof(ipc::TsfLogRecordHeader), payload, 1, dropped,
                                         static_cast<std::uint32_t>(::getpid())};
    std::string bytes(ipc::record_bytes(header));
    bytes.append(reinterpret_cast<const char*>(text.data()), payload);
    return pipe->write_message(bytes) == platform::PipeStatus::ok;
}

// False also covers a frame that was written but not followed by a hangup within 30 seconds.
bool send_stats_frame(std::string_view frame) {
    auto pipe = connect(ipc::kStatsPipeName);
    if (!pipe || pipe->write_message(frame) != platform::PipeStatus::ok) return false;
    // The server hangs up once it has handled the frame.
    return pipe->wait_for_hangup(30s);
}

}  // namespace client
