#pragma once
// The write end of a client's to-client pipe or to-client worker pipe, owned by the client
// registry. Whole messages go out under its own mutex; a write never waits for the client.

#include <atomic>
#include <mutex>
#include <string_view>

#include "platform/message_pipe.h"

namespace ipc {

class PipeEndpoint {
public:
    explicit PipeEndpoint(platform::PipeConnection connection) : connection_(std::move(connection)) {}
    PipeEndpoint(const PipeEndpoint&) = delete;
    PipeEndpoint& operator=(const PipeEndpoint&) = delete;
    ~PipeEndpoint() { close(); }

    // True only when the endpoint is open and the whole message went out.
    bool write(std::string_view bytes);
    // Ends the connection (the thread that watches it wakes up); true the first time only.
    bool close();
    bool closed() const { return closed_.load(); }
    // Test helper: how many messages a client that never reads can be sent.
    platform::PipeConnection& connection() { return connection_; }

private:
    std::mutex mutex_;
    platform::PipeConnection connection_;
    std::atomic<bool> closed_{false};
};

}  // namespace ipc
