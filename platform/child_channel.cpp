#include "platform/child_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/process.h"

extern char** environ;

namespace platform {
namespace {

// The descriptor under which the child finds its side of the stream.
constexpr int kChildChannelFd = 3;

class SpawnActions {
public:
    SpawnActions() {
        attr_ok_ = ::posix_spawnattr_init(&attr_) == 0;
        actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    }
    ~SpawnActions() {
        if (attr_ok_) ::posix_spawnattr_destroy(&attr_);
        if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    // Like spawn_process, but the child's side of the stream becomes its descriptor 3.
    int prepare(int child_fd) {
        if (!attr_ok_ || !actions_ok_) return ENOMEM;
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        if (int err = ::posix_spawnattr_setsigmask(&attr_, &none)) return err;
        if (int err = ::posix_spawnattr_setsigdefault(&attr_, &all)) return err;
        if (int err = ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)) return err;
        if (int err = ::posix_spawn_file_actions_adddup2(&actions_, child_fd, kChildChannelFd)) return err;
        return ::posix_spawn_file_actions_addclosefrom_np(&actions_, kChildChannelFd + 1);
    }
    const posix_spawnattr_t* attr() const { return &attr_; }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }

private:
    posix_spawnattr_t attr_{};
    posix_spawn_file_actions_t actions_{};
    bool attr_ok_ = false;
    bool actions_ok_ = false;
};

}  // namespace

std::optional<ChannelChild> spawn_with_channel(const std::filesystem::path& program,
                                               const std::vector<std::string>& args, std::string& error) {
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        error = std::string("cannot make a channel: ") + std::strerror(errno);
        return std::nullopt;
    }
    UniqueFd parent_side(fds[0]);
    UniqueFd child_side(fds[1]);
    // dup2 onto itself would keep close-on-exec set, so keep the child's side off descriptor 3.
    if (child_side.get() == kChildChannelFd) child_side = UniqueFd(::fcntl(fds[1], F_DUPFD_CLOEXEC, 10));
    if (!child_side) {
        error = std::string("cannot make a channel: ") + std::strerror(errno);
        return std::nullopt;
    }

    const std::string path = program.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    SpawnActions setup;
    int err = setup.prepare(child_side.get());
    pid_t pid = -1;
    if (err == 0) err = ::posix_spawn(&pid, path.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
    if (err != 0) {
        error = "cannot start " + path + ": " + std::strerror(err);
        return std::nullopt;
    }
    return ChannelChild{static_cast<int>(pid), std::move(parent_side)};
}

UniqueFd parent_channel() {
    ::fcntl(kChildChannelFd, F_SETFD, FD_CLOEXEC);
    return UniqueFd(kChildChannelFd);
}

bool channel_send(const UniqueFd& channel, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(channel.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

ChannelRead channel_receive(const UniqueFd& channel, char* data, std::size_t size, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (size > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return ChannelRead::timed_out;
        pollfd wait{channel.get(), POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return ChannelRead::failed;
        }
        if (ready == 0) return ChannelRead::timed_out;
        const ssize_t got = ::recv(channel.get(), data, size, 0);
        if (got == 0) return ChannelRead::closed;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return errno == ECONNRESET ? ChannelRead::closed : ChannelRead::failed;
        }
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return ChannelRead::ok;
}

std::optional<int> end_child(int pid) {
    if (pid <= 0) return std::nullopt;
    ::kill(pid, SIGKILL);  // a child that already ended keeps the status it ended with
    return wait_process(pid);
}

void kill_now(int pid) {
    if (pid > 0) ::kill(pid, SIGKILL);
}

bool status_is_fault(int status) {
    switch (status - 128) {
        case SIGABRT:
        case SIGSEGV:
        case SIGBUS:
        case SIGFPE:
        case SIGILL:
            return true;
        default:
            return false;
    }
}

}  // namespace platform
