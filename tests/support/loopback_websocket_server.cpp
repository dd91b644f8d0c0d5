/*
 * Serves WebSocket clients over TLS one after the other on a single thread: accept, handshake,
 * record the upgrade, then pass each message to the handler and send back its answers. These calls
 * block, so another thread ends them by shutting the socket down: the destructor, or the idle
 * watch that runs when there is an idle limit. mutex_ guards the records, client_fd_, stopping_
 * and last_heard_, and changed_ wakes the idle watch and waiting tests.
 */
#include "tests/support/loopback_websocket_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <optional>
#include <stdexcept>

#include "platform/ascii.h"
#include "tests/support/test_certificates.h"

namespace testsupport {

namespace asio = boost::asio;
namespace beast = boost::beast;

LoopbackWebSocketServer::LoopbackWebSocketServer(Handler handler, std::chrono::milliseconds accept_delay,
                                                 std::chrono::milliseconds idle_limit)
    : handler_(std::move(handler)), accept_delay_(accept_delay), idle_limit_(idle_limit) {
    write_file(ca_file(), test_certificates().ca_pem);
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listen_fd_, 4) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("no loopback listener");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

// stopping_ is set and the client's socket shut down under one lock, so that serve either sees the
// flag before it publishes a new socket or has that socket shut down here. Shutting the listener
// down ends a blocked accept4; it is closed only after the join.
LoopbackWebSocketServer::~LoopbackWebSocketServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (client_fd_ >= 0) ::shutdown(client_fd_, SHUT_RDWR);
    }
    changed_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
}

std::string LoopbackWebSocketServer::url(const std::string& path) const {
    return "wss://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> LoopbackWebSocketServer::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<LoopbackWebSocketServer::Upgrade> LoopbackWebSocketServer::upgrades() const {
    std::lock_guard lock(mutex_);
    return upgrades_;
}

std::vector<int> LoopbackWebSocketServer::close_codes() const {
    std::lock_guard lock(mutex_);
    return close_codes_;
}

bool LoopbackWebSocketServer::wait_for_close(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // closed_ only grows, so a connection that ended before the call counts too, even one whose
    // handshake failed.
    return changed_.wait_for(lock, timeout, [&] { return closed_ > 0; });
}

void LoopbackWebSocketServer::drop_when_idle(int fd) {
    std::unique_lock lock(mutex_);
    // A client message moves last_heard_ and notifies, so the deadline is worked out anew: with a
    // limit of 100 ms, a message at 80 moves it to 180. The second look at the clock, with the
    // lock held again, catches a message that came just as the wait ran out.
    while (!stopping_ && client_fd_ == fd) {
        if (changed_.wait_until(lock, last_heard_ + idle_limit_) == std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= last_heard_ + idle_limit_) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
    }
}

void LoopbackWebSocketServer::serve() {
    asio::ssl::context tls(asio::ssl::context::tls_server);
    tls.use_certificate_chain(asio::buffer(test_certificates().server_certificate_pem));
    tls.use_private_key(asio::buffer(test_certificates().server_key_pem), asio::ssl::context::pem);
    for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                ::close(fd);
                return;
            }
            client_fd_ = fd;
        }
        asio::io_context io;
        // Declared outside the try because the close reason is read from it in the catch below.
        // Once assigned it owns fd, and closes it when the round ends.
        std::optional<beast::websocket::stream<beast::ssl_stream<asio::ip::tcp::socket>>> ws_holder;
        std::thread idle_watch;
        try {
            auto& ws = ws_holder.emplace(io, tls);
            beast::get_lowest_layer(ws).assign(asio::ip::tcp::v4(), fd);
            ws.next_layer().handshake(asio::ssl::stream_base::server);
            beast::flat_buffer buffer;
            beast::http::request<beast::http::string_body> request;
            beast::http::read(ws.next_layer(), buffer, request);
            Upgrade upgrade{std::string(request.target()), {}};
            for (const auto& field : request) {
                // Lower-case keys let a test look a field up whatever the client's spelling; a
                // repeated field keeps its last value.
                upgrade.headers[platform::ascii_lowercase_copy(std::string(field.name_string()))] = std::string(field.value());
            }
            {
                std::lock_guard lock(mutex_);
                upgrades_.push_back(upgrade);
            }
            changed_.notify_all();
            {
                // Cut short when the server ends.
                std::unique_lock lock(mutex_);
                // True only when the server is stopping, which leaves the outer loop; otherwise
                // the delay has passed and the upgrade is answered.
                if (changed_.wait_for(lock, accept_delay_, [this] { return stopping_; })) break;
            }
            ws.accept(request);
            ws.binary(true);
            {
                std::lock_guard lock(mutex_);
                last_heard_ = std::chrono::steady_clock::now();
            }
            // Started after last_heard_ is set, because the first deadline is counted from it.
            if (idle_limit_.count() > 0) idle_watch = std::thread([this, fd] { drop_when_idle(fd); });
            // index starts at 0 for each connection. The loop has no exit of its own: a close, a
            // dropped socket or an exception from the handler ends it by throwing.
            for (std::size_t index = 0;; ++index) {
                beast::flat_buffer message;
                ws.read(message);
                std::string bytes = beast::buffers_to_string(message.data());
                {
                    std::lock_guard lock(mutex_);
                    messages_.push_back(bytes);
                    last_heard_ = std::chrono::steady_clock::now();
                }
                changed_.notify_all();
                for (const std::string& answer : handler_(index, bytes))
                    ws.write(asio::buffer(answer));
            }
        } catch (const boost::system::system_error& e) {
            // A close frame ends the read with `closed`, its status kept by the stream.
            if (e.code() == beast::websocket::error::closed) {
                std::lock_guard lock(mutex_);
                close_codes_.push_back(static_cast<int>(ws_holder->reason().code));
            }
        } catch (const std::exception&) {
        }
        {
            std::lock_guard lock(mutex_);
            // Cleared before ws_holder closes the descriptor, so that the destructor cannot shut
            // down a number the system has since given to another socket. It also lets the idle
            // watch end, which is joined before the descriptor goes.
            client_fd_ = -1;
            ++closed_;
        }
        changed_.notify_all();
        if (idle_watch.joinable()) idle_watch.join();
    }
}

}  // namespace testsupport
