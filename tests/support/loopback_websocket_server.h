#pragma once
// A WebSocket server over TLS on 127.0.0.1 for tests of streaming clients, under the throwaway
// certificate authority of the loopback HTTP server. Each binary message a client sends is recorded
// and handed to the test's handler, whose answers go back as binary messages; the upgrade request
// is recorded too.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace testsupport {

class LoopbackWebSocketServer {
public:
    struct Upgrade {
        std::string target;
        std::map<std::string, std::string> headers;  // lower-case names
    };
    // The messages to send back for the `index`th message (0 first) of the connection.
    using Handler =
        std::function<std::vector<std::string>(std::size_t index, const std::string& message)>;

    // `accept_delay` is waited before the upgrade is answered. With an `idle_limit`, a connection
    // whose client sends nothing for that long is dropped, as a service's idle limit does.
    explicit LoopbackWebSocketServer(Handler handler, std::chrono::milliseconds accept_delay = {},
                                     std::chrono::milliseconds idle_limit = {});
    ~LoopbackWebSocketServer();
    LoopbackWebSocketServer(const LoopbackWebSocketServer&) = delete;
    LoopbackWebSocketServer& operator=(const LoopbackWebSocketServer&) = delete;

    // "wss://127.0.0.1:<port>" + path
    std::string url(const std::string& path = "/") const;
    // The certificate authority to trust through SSL_CERT_FILE.
    std::filesystem::path ca_file() const { return folder_ / "ca.pem"; }

    std::vector<std::string> messages() const;
    std::vector<Upgrade> upgrades() const;
    // Waits until the client has closed its connection (or the time-out passes).
    bool wait_for_close(std::chrono::milliseconds timeout) const;
    // The status of each close frame a client sent, in order; a connection dropped without one
    // adds nothing.
    std::vector<int> close_codes() const;

private:
    void serve();

    // Drops connection `fd` once its client has been silent for the idle limit.
    void drop_when_idle(int fd);

    Handler handler_;
    std::chrono::milliseconds accept_delay_;
    std::chrono::milliseconds idle_limit_;
    // When the connection's client last sent a message.
    std::chrono::steady_clock::time_point last_heard_;
    TempDir folder_;
    int listen_fd_ = -1;
    int client_fd_ = -1;
    std::uint16_t port_ = 0;
    bool stopping_ = false;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> messages_;
    std::vector<Upgrade> upgrades_;
    std::vector<int> close_codes_;
    std::size_t closed_ = 0;
    std::thread thread_;
};

}  // namespace testsupport
