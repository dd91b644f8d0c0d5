#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests of network clients, plain or over TLS under a
// throwaway certificate authority: each connection gets one answer from the test's handler
// (possibly late, padded to a size, or none at all, to play a server that hangs), and every
// request is recorded with the time it arrived.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace testsupport {

class TempDir;

class LoopbackHttpServer {
public:
    enum class Transport { http, https };

    struct Request {
        std::string method;
        std::string target;  // path and query as sent
        std::string head;    // the whole request head
        std::string body;    // as announced by Content-Length
        // The protocols a TLS client offered (ALPN), in its order; the server chose none of them.
        std::vector<std::string> offered_protocols;
        std::chrono::steady_clock::time_point received;
        // The value of header `name` (any case), or "" when absent.
        std::string header(std::string_view name) const;
    };
    struct Response {
        int status = 200;
        std::string content_type = "application/json";
        std::string body;
        // Read the request, then answer nothing and keep the connection open until the client
        // closes it (or the server ends).
        bool hang = false;
        // Sent as the Location header when not empty.
        std::string location = {};
        // Waited before answering; a client that gives up meanwhile counts as abandoned.
        std::chrono::milliseconds delay{0};
        // When larger than the body, spaces pad it to this many bytes (still valid JSON).
        std::size_t size = 0;
        // When not 0, the Content-Length announced instead of the body's own.
        std::size_t announced_length = 0;
        // Further header lines ("Name: value").
        std::vector<std::string> headers = {};
        // Sends the body again and again in chunked encoding, with no length and no end, until
        // the client closes the connection.
        bool endless = false;
        // With `endless`: waited after each chunk, so that the body trickles in.
        std::chrono::milliseconds pause{0};
        // Without `endless`, when not 0: the body goes this many bytes at a time, `pause` after
        // each, so that a whole answer takes longer than any one gap in it.
        std::size_t piece = 0;
        // With `piece`, when not 0: only the first this many pieces are followed by `pause`; the
        // rest of the body goes at once.
        std::size_t paused_pieces = 0;
    };
    using Handler = std::function<Response(const Request&)>;

    // Listens on a free port at once; throws std::runtime_error when it cannot.
    explicit LoopbackHttpServer(Handler handler, Transport transport = Transport::http);
    // Closes every connection and joins the threads.
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>"
    std::string base_url() const;
    std::uint16_t port() const { return port_; }
    // The certificate authority to trust (through SSL_CERT_FILE) for https; empty for http.
    std::filesystem::path ca_file() const;

    std::vector<Request> requests() const;
    // Waits until at least `count` requests have arrived; false at the time-out.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
    // Waits until the client has closed at least `count` connections that got no answer.
    bool wait_for_abandoned(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    class PeerConnection;
    struct Tls;
    void accept_loop();
    void serve(PeerConnection& connection);
    void count_abandoned();

    Handler handler_;
    std::unique_ptr<Tls> tls_;
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Request> requests_;
    std::size_t abandoned_ = 0;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

// The body as an HTTP server sends it under "Content-Encoding: gzip" (a gzip stream) or
// "Content-Encoding: deflate" (a zlib stream).
enum class ContentCoding { gzip, deflate };
std::string encoded_body(std::string_view body, ContentCoding coding);

// An https loopback server whose certificate authority this process trusts (through
// SSL_CERT_FILE) while it lives.
class TrustedHttpsServer {
public:
    explicit TrustedHttpsServer(LoopbackHttpServer::Handler handler);
    TrustedHttpsServer(const TrustedHttpsServer&) = delete;
    TrustedHttpsServer& operator=(const TrustedHttpsServer&) = delete;
    LoopbackHttpServer* operator->() { return &server_; }
    const LoopbackHttpServer* operator->() const { return &server_; }
    std::string url(const std::string& path = "/") const { return server_.base_url() + path; }

private:
    LoopbackHttpServer server_;
    ScopedEnv trust_;
};

}  // namespace testsupport
