#pragma once
// A helper process joined to this one by a private two-way byte stream, for work that may
// bring its process down: the parent sees a closed stream instead of dying with it.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace platform {

struct ChannelChild {
    int pid = -1;
    UniqueFd channel;  // this side of the stream
};

// Starts `program` with argv = {program, args...} like spawn_process, handing it the other side
// of a fresh stream; the child takes it with parent_channel(). On failure `error` says why.
std::optional<ChannelChild> spawn_with_channel(const std::filesystem::path& program,
                                               const std::vector<std::string>& args, std::string& error);

// In a program started by spawn_with_channel: its side of the stream.
UniqueFd parent_channel();

// Writes every byte; false when the peer is gone or the write fails (never raises a signal).
bool channel_send(const UniqueFd& channel, std::string_view bytes);

enum class ChannelRead { ok, closed, timed_out, failed };
// Reads exactly `size` bytes, waiting at most `timeout` in all.
ChannelRead channel_receive(const UniqueFd& channel, char* data, std::size_t size, std::chrono::milliseconds timeout);
// Waits at most `wait` (0: not at all) for bytes to read or the peer's end, taking nothing; false
// when neither came.
bool channel_readable(const UniqueFd& channel, std::chrono::milliseconds wait);

// Ends the child at once if it still runs, reaps it and returns its status as wait_process does
// (128 + signal for a child that was killed); nullopt when there is no such child.
std::optional<int> end_child(int pid);
// Asks the system to end a process now, without waiting for it.
void kill_now(int pid);
// A status from end_child that means the program itself faulted (abort, bad memory access,
// arithmetic or illegal instruction), as opposed to being ended from outside.
bool status_is_fault(int status);

}  // namespace platform
