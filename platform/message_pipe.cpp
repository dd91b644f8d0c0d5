/*
 * Carries whole messages between processes of one user over sequenced-packet Unix sockets. A
 * listener takes the name's lock, replaces the socket file and accepts peers whose uid matches its
 * own; a client connects by path, and both then hold the same kind of connection. System call
 * results become a PipeStatus, with interrupted calls retried. Another thread ends a blocked read
 * or accept by shutting the socket down through a duplicate descriptor, so no descriptor is closed
 * under its reader.
 */
#include "platform/message_pipe.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/runtime_dir.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// sun_path less the NUL that ends it.
static_assert(kMaxPipePathBytes + 1 == sizeof(sockaddr_un::sun_path));

// Zeroing the address first supplies the NUL after the copied path, which is why 107 bytes is the
// limit. An empty path is refused because a leading zero byte in sun_path does not name a file.
bool fill_address(const std::filesystem::path& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    const std::string& native = path.native();
    if (native.empty() || native.size() > kMaxPipePathBytes) return false;
    std::memcpy(address.sun_path, native.data(), native.size());
    return true;
}

// When the credentials cannot be read, the uid becomes -1, which no process runs as, so
// peer_allowed() turns the peer away.
PeerCredentials peer_of(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return {0, static_cast<uid_t>(-1)};
    return {cred.pid, cred.uid};
}

// Rounds up, so 0.3 ms left waits 1 ms and does not time out early. A deadline already past gives
// 0: poll still looks once, and a message already waiting is read. No deadline gives -1, poll's
// endless wait.
int poll_timeout(std::optional<SteadyDeadline> deadline) {
    if (!deadline) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Call it straight after the failed system call, before anything else can change errno.
PipeStatus status_of_errno() {
    switch (errno) {
    case EAGAIN: return PipeStatus::would_block;
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
        return PipeStatus::closed;
    default: return PipeStatus::failed;
    }
}

// How many messages of `size` fit in a fresh socket's send queue with SO_SNDBUF = `asked`.
std::size_t messages_that_fit(std::size_t size, int asked, std::size_t stop_at) {
    // Nobody reads the other end, so the sends stop when the queue is full or stop_at is reached.
    // Both ends must stay open meanwhile, or the send would fail for want of a peer.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return 0;
    UniqueFd writer(ends[0]);
    UniqueFd reader(ends[1]);
    ::setsockopt(writer.get(), SOL_SOCKET, SO_SNDBUF, &asked, sizeof asked);
    const std::string message(size, 'x');
    std::size_t sent = 0;
    while (sent < stop_at &&
           ::send(writer.get(), message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL) ==
               static_cast<ssize_t>(size))
        ++sent;
    return sent;
}

// The SO_SNDBUF value that lets `count` messages of `size` wait unread. The kernel doubles what
// it is asked and charges each message its own overhead, so the value is measured once per shape.
int send_buffer_for(std::size_t size, std::size_t count) {
    static struct {
        std::mutex mutex;
        std::map<std::pair<std::size_t, std::size_t>, int> sizes;
    } measured;
    // Held while measuring too, so threads asking for the same shape at once measure it only once.
    std::lock_guard lock(measured.mutex);
    auto& known = measured.sizes;
    if (const auto it = known.find({size, count}); it != known.end()) return it->second;
    // Starts at half the payload because the kernel doubles it, then grows by a quarter plus 256.
    // For 8 messages of 1000 bytes it tries 4000, then 4000 + 1000 + 256 = 5256. The 24 tries
    // bound the search where the system's cap on send buffers keeps a larger value from taking
    // effect.
    int asked = static_cast<int>(size * count / 2);
    for (int attempt = 0; attempt < 24; ++attempt) {
        if (messages_that_fit(size, asked, count) >= count) break;
        asked += asked / 4 + 256;
    }
    known[{size, count}] = asked;
    return asked;
}

}  // namespace

std::filesystem::path pipe_path(std::string_view name) { return runtime_directory() / object_file_name(name); }

bool peer_allowed(const PeerCredentials& peer, uid_t own_uid) { return peer.uid == own_uid; }

const char* pipe_status_name(PipeStatus status) {
    switch (status) {
    case PipeStatus::ok: return "ok";
    case PipeStatus::more_data: return "more-data";
    case PipeStatus::would_block: return "would-block";
    case PipeStatus::timed_out: return "timed-out";
    case PipeStatus::closed: return "closed";
    case PipeStatus::failed: return "failed";
    }
    // Reached only by a value outside the enum; with no default case, the compiler can warn when a
    // new status has no name.
    return "failed";
}

bool PipeControl::disconnect() {
    // The exchange lets just one of several racing callers shut the socket down and get true.
    if (disconnected_.exchange(true)) return false;
    if (fd_) ::shutdown(fd_.get(), SHUT_RDWR);
    return true;
}

std::optional<PipeConnection> PipeConnection::connect(const std::filesystem::path& path,
                                                      std::chrono::milliseconds busy_wait) {
    sockaddr_un address;
    if (!fill_address(path, address)) {
        errno = ENAMETOOLONG;
        return std::nullopt;
    }
    // Non-blocking while connecting, since a blocking connect to a full queue would wait in the
    // kernel and ignore busy_wait.
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return std::nullopt;
    const Clock::time_point deadline = Clock::now() + busy_wait;
    for (;;) {
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
        // Only a full queue is worth another try. A missing socket, or one bound without
        // listening, fails at once, and a busy_wait of 0 allows a single attempt.
        if (errno == EINTR) continue;
        // A full listen queue: the listener is busy, as a pipe with no free instance is.
        if (errno != EAGAIN || Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Blocking from here: reads wait, writes ask for no waiting themselves.
    ::fcntl(fd.get(), F_SETFL, 0);
    const PeerCredentials peer = peer_of(fd.get());
    return PipeConnection(std::move(fd), peer);
}

// If the sockets cannot be made, both returned ends are invalid.
std::pair<PipeConnection, PipeConnection> PipeConnection::pair() {
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return {};
    UniqueFd a(ends[0]);
    UniqueFd b(ends[1]);
    const PeerCredentials pa = peer_of(a.get());
    const PeerCredentials pb = peer_of(b.get());
    return {PipeConnection(std::move(a), pa), PipeConnection(std::move(b), pb)};
}

PipeRead PipeConnection::read_message(void* buffer, std::size_t size, std::optional<SteadyDeadline> deadline) {
    if (!fd_) return {PipeStatus::closed, 0};
    for (;;) {
        if (deadline) {
            pollfd p{fd_.get(), POLLIN, 0};
            const int ready = ::poll(&p, 1, poll_timeout(deadline));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return {PipeStatus::failed, 0};
            if (ready == 0) return {PipeStatus::timed_out, 0};
        }
        iovec io{buffer, size};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        // With a deadline, poll does the waiting and the receive must not: another reader of the
        // same socket may take the message in between. That gives EAGAIN, and the loop polls again
        // for the time left.
        const ssize_t n = ::recvmsg(fd_.get(), &message, deadline ? MSG_DONTWAIT : 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && deadline) continue;
        if (n < 0) return {status_of_errno(), 0};
        // Zero bytes counts as the end of the connection, so a message needs at least one byte to
        // be seen as one.
        if (n == 0) return {PipeStatus::closed, 0};
        const auto bytes = static_cast<std::size_t>(n);
        // The flag is how a cut message is told from one that fits exactly: 10 bytes read into a
        // 4-byte buffer give more_data with 4, and the other 6 are gone.
        if ((message.msg_flags & MSG_TRUNC) != 0) return {PipeStatus::more_data, bytes};
        return {PipeStatus::ok, bytes};
    }
}

PipeStatus PipeConnection::write_message(std::string_view bytes) {
    if (!fd_) return PipeStatus::closed;
    for (;;) {
        // MSG_NOSIGNAL turns a write to a gone peer into EPIPE, reported as closed, where SIGPIPE
        // would by default end the process.
        const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return status_of_errno();
        return static_cast<std::size_t>(n) == bytes.size() ? PipeStatus::ok : PipeStatus::failed;
    }
}

// Returns after the first event, so a message ends the wait early with false; a caller that wants
// the full time calls again. A hangup wins over a message still queued.
bool PipeConnection::wait_for_hangup(std::chrono::milliseconds wait) {
    if (!fd_) return true;
    pollfd p{fd_.get(), POLLIN | POLLRDHUP, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
    if (ready <= 0) return false;
    if ((p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0) return true;
    // The peer has nothing to say here: its message is dropped (MSG_TRUNC discards the rest).
    char sink[16];
    const ssize_t n = ::recv(fd_.get(), sink, sizeof sink, MSG_DONTWAIT | MSG_TRUNC);
    return n == 0;
}

bool PipeConnection::reserve_send_room(std::size_t size, std::size_t count) {
    const int value = send_buffer_for(size, count);
    return fd_ && ::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDBUF, &value, sizeof value) == 0;
}

// Both descriptors share one socket: shutdown() on either ends both, and a message read through
// one is gone for the other.
PipeConnection PipeConnection::duplicate() const {
    return PipeConnection(UniqueFd(fd_ ? ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0) : -1), peer_);
}

void PipeConnection::shutdown() {
    if (fd_) ::shutdown(fd_.get(), SHUT_RDWR);
}

// While the control lives, its descriptor keeps the socket open, so destroying the connection
// alone does not hang up on the peer; disconnect() does.
std::shared_ptr<PipeControl> PipeConnection::control() const {
    return std::make_shared<PipeControl>(UniqueFd(fd_ ? ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0) : -1));
}

std::unique_ptr<PipeListener> PipeListener::create(std::string_view name, int backlog, std::string& error) {
    try {
        const std::filesystem::path path = pipe_path(name);
        // Whoever holds the name's lock owns its socket; a socket without a live owner is stale.
        auto owner = SingleInstanceLock::try_take(object_file_name(name) + ".pipe");
        if (!owner) {
            error = "pipe " + std::string(name) + " is served by another process";
            return nullptr;
        }
        sockaddr_un address;
        if (!fill_address(path, address)) {
            error = "pipe path too long: " + path.string();
            return nullptr;
        }
        // bind() fails on an existing path, so a leftover socket must go first. This has to come
        // after the lock is taken, or it would remove a live server's socket.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            error = "cannot remove " + path.string() + ": " + std::strerror(errno);
            return nullptr;
        }
        UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            error = "cannot bind " + path.string() + ": " + std::strerror(errno);
            return nullptr;
        }
        // The runtime folder is private already; the socket is owner-only as well.
        if (::chmod(path.c_str(), 0600) != 0 || (backlog > 0 && ::listen(fd.get(), backlog) != 0)) {
            error = "cannot listen on " + path.string() + ": " + std::strerror(errno);
            ::unlink(path.c_str());
            return nullptr;
        }
        // The lock moves into the listener, so the name stays taken for as long as the listener
        // lives.
        return std::make_unique<PipeListener>(std::move(*owner), std::move(fd), path);
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
}

// The body runs before the members are destroyed, and owner_, declared first, goes last. The path
// is therefore removed while the name is still held, and a successor's new socket cannot be
// deleted by mistake.
PipeListener::~PipeListener() {
    if (fd_) ::unlink(path_.c_str());
}

std::optional<PipeConnection> PipeListener::accept(bool& refused) {
    refused = false;
    for (;;) {
        UniqueFd fd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!fd && errno == EINTR) continue;
        if (!fd) return std::nullopt;
        const PeerCredentials peer = peer_of(fd.get());
        if (!peer_allowed(peer, ::geteuid())) {
            // Lets the caller tell one refused peer, after which it can accept again, from an
            // error or shutdown that also gives nullopt.
            refused = true;
            errno = EACCES;
            return std::nullopt;
        }
        return PipeConnection(std::move(fd), peer);
    }
}

std::shared_ptr<PipeControl> PipeListener::control() const {
    return std::make_shared<PipeControl>(UniqueFd(fd_ ? ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0) : -1));
}

}  // namespace platform
