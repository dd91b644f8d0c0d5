#include "app/server_running.h"

namespace app {

std::atomic<bool>& server_running() {
    static std::atomic<bool> running{false};
    return running;
}

}  // namespace app
