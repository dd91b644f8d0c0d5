/*
 * Holds one process-wide flag, initially clear; the default end skips atexit handlers and static
 * destructors.
 */
#include "app/server_running.h"

#include <cstdlib>

namespace app {

std::atomic<bool>& server_running() {
    static std::atomic<bool> running{false};
    return running;
}

void ServerEnd::end_server(int status) { std::_Exit(status); }

}  // namespace app
