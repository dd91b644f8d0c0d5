#pragma once
// Shared by the process and child-channel modules; not for use outside platform/.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"

namespace platform {

// The descriptor under which a spawned child finds the channel handed to it.
inline constexpr int kSpawnChannelFd = 3;

namespace detail {
// spawn_process, and when channel_fd >= 0 the child also gets that descriptor as kSpawnChannelFd.
SpawnResult spawn_with_descriptor(const std::filesystem::path& program, const std::vector<std::string>& args,
                                  int channel_fd, const SpawnOptions& options = {});
}  // namespace detail

}  // namespace platform
