#pragma once
// The server's running flag: set at start-up, cleared once at shut-down. Every pipe thread polls
// it and leaves when it is clear.

#include <atomic>

namespace app {

std::atomic<bool>& server_running();

}  // namespace app
