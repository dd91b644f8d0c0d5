#pragma once
// Message pipes as Windows names them, in their Linux form: an AF_UNIX SOCK_SEQPACKET socket
// named after the pipe in the runtime folder, mode 0600, for the same user only.
//
// One listening socket stands for all instances of a pipe name. The first instance of a name is
// owned through a lock held by the listener, so a second server cannot take a name that a live
// server serves, while a socket left by a dead one is replaced.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/named_lock.h"
#include "platform/unique_fd.h"

namespace platform {

// <runtime>/<name>; throws as runtime_directory() and object_file_name() do.
std::filesystem::path pipe_path(std::string_view name);
// The longest path a socket can be bound at or reached by: a pipe whose path is longer can
// never be made.
inline constexpr std::size_t kMaxPipePathBytes = 107;

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
};

// Only a peer of our own user may use a pipe.
bool peer_allowed(const PeerCredentials& peer, uid_t own_uid);

enum class PipeStatus {
    ok,
    more_data,   // the message was longer than the reader's record (Windows: ERROR_MORE_DATA)
    would_block,  // nothing to read yet, or no room to write (a full pipe)
    timed_out,
    closed,      // the peer hung up, or the connection was shut down
    failed,      // any other error; errno tells which
};

const char* pipe_status_name(PipeStatus status);

struct PipeRead {
    PipeStatus status = PipeStatus::failed;
    std::size_t bytes = 0;  // the bytes that came, also when the message was cut short
};

using SteadyDeadline = std::chrono::steady_clock::time_point;

// A duplicate of a connection kept only to end it from another thread: disconnect() shuts the
// socket down, which wakes whoever reads or waits on any descriptor of it. It never closes a
// descriptor that another thread may be reading; its own closes when the last owner lets go.
class PipeControl {
public:
    explicit PipeControl(UniqueFd duplicate) : fd_(std::move(duplicate)) {}
    // True the first time only.
    bool disconnect();
    bool disconnected() const { return disconnected_.load(); }

private:
    UniqueFd fd_;
    std::atomic<bool> disconnected_{false};
};

// One connected end of a message pipe.
class PipeConnection {
public:
    PipeConnection() = default;
    PipeConnection(UniqueFd fd, PeerCredentials peer) : fd_(std::move(fd)), peer_(peer) {}

    // Connects to the pipe's socket; a full listen queue ("pipe busy") is retried until
    // busy_wait has passed. nullopt with errno set on failure.
    static std::optional<PipeConnection> connect(const std::filesystem::path& path,
                                                 std::chrono::milliseconds busy_wait);
    // Two connected ends, for tests.
    static std::pair<PipeConnection, PipeConnection> pair();

    bool valid() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }
    const PeerCredentials& peer() const { return peer_; }

    // One whole message into `buffer`. Without a deadline it blocks until a message, the end of
    // the connection or a shut-down; with one it gives timed_out after it. A message longer than
    // `size` is consumed and reported as more_data with `size` bytes.
    PipeRead read_message(void* buffer, std::size_t size, std::optional<SteadyDeadline> deadline = {});
    // One whole message without waiting: would_block when the peer's queue has no room.
    PipeStatus write_message(std::string_view bytes);
    // Waits up to `wait` for the peer to hang up (true), discarding anything it sends meanwhile.
    bool wait_for_hangup(std::chrono::milliseconds wait);
    // Makes a write of `count` messages of `size` bytes fit before the peer reads any.
    bool reserve_send_room(std::size_t size, std::size_t count);

    // A second descriptor of the same connection (invalid when it cannot be made).
    PipeConnection duplicate() const;
    // Ends the connection for both ends and wakes this end's readers; the descriptor stays open.
    void shutdown();
    std::shared_ptr<PipeControl> control() const;

private:
    UniqueFd fd_;
    PeerCredentials peer_;
};

// The server end of one pipe name.
class PipeListener {
public:
    // Takes the name and binds its socket (0600). A backlog of 0 binds without listening: the
    // name is held, and a client's connect is refused at once instead of waiting for an accept.
    // nullptr when another process holds the name or anything fails; `error` then says why.
    static std::unique_ptr<PipeListener> create(std::string_view name, int backlog, std::string& error);

    PipeListener(SingleInstanceLock owner, UniqueFd fd, std::filesystem::path path)
        : owner_(std::move(owner)), fd_(std::move(fd)), path_(std::move(path)) {}
    PipeListener(const PipeListener&) = delete;
    PipeListener& operator=(const PipeListener&) = delete;
    // Removes the socket, then gives the name up.
    ~PipeListener();

    // Blocks for the next connection. A peer of another user is refused here: its connection is
    // closed and `refused` is set. nullopt (errno set) on an error or after shutdown().
    std::optional<PipeConnection> accept(bool& refused);
    // Wakes a blocked accept() from another thread; later accepts fail at once.
    std::shared_ptr<PipeControl> control() const;
    const std::filesystem::path& path() const { return path_; }

private:
    SingleInstanceLock owner_;
    UniqueFd fd_;
    std::filesystem::path path_;
};

}  // namespace platform
