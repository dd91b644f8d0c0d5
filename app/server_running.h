#pragma once
// The server's running flag: set at start-up, cleared once at shut-down. Every pipe thread polls
// it and leaves when it is clear. And the way its parts ask for its end.

#include <atomic>

namespace app {

std::atomic<bool>& server_running();

// How a part of the server asks for the server's end, as the restart command does. By default
// the process ends with that status at once; the server hands in one that ends it through its
// whole shut-down.
class ServerEnd {
public:
    virtual ~ServerEnd() = default;
    virtual void end_server(int status);
};

}  // namespace app
