/*
 * Writes whole messages to a pipe one at a time and shuts the connection down once, however often
 * close is called.
 */
#include "ipc/clients/pipe_endpoint.h"

namespace ipc {

bool PipeEndpoint::write(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    if (closed_.load()) return false;
    return connection_.write_message(bytes) == platform::PipeStatus::ok;
}

bool PipeEndpoint::close() {
    if (closed_.exchange(true)) return false;
    connection_.shutdown();
    return true;
}

}  // namespace ipc
