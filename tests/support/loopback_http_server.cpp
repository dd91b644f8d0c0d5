/*
 * Accepts connections on one thread and serves each on a thread of its own, where PeerConnection
 * hides whether bytes go plain or through TLS. serve reads one request, records it, asks the
 * handler for a response and plays that out with its delays, padding, pieces or endless chunks.
 * Waits for a socket go through wait_for, which also watches the stop pipe, so that one byte from
 * the destructor wakes them together. mutex_ guards the recorded requests, the abandoned count and
 * the thread list, while changed_ wakes tests waiting for either count.
 */
#include "tests/support/loopback_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include "tests/support/test_certificates.h"
#include "tests/support/test_support.h"

namespace testsupport {

namespace {

const char* reason_of(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

// A failing poll counts as stopped too. The stop pipe is looked at before fd, so a stopping server
// wins even when the client has data ready.
enum class Readiness { ready, timed_out, stopped };

// Waits until `fd` shows `events`, the stop pipe fires, or `timeout_ms` passes (-1: no limit).
Readiness wait_for(int fd, short events, int stop_fd, int timeout_ms) {
    pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    while (true) {
        const int n = ::poll(fds, 2, timeout_ms);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (fds[1].revents & POLLIN) != 0) return Readiness::stopped;
        if (n == 0) return Readiness::timed_out;
        if (fds[0].revents != 0) return Readiness::ready;
    }
}

// Notes the protocols the client offers (ALPN) where the connection asked for them, and chooses
// none: the server speaks HTTP/1.1 whatever is offered.
int note_offered_protocols(SSL* ssl, const unsigned char**, unsigned char*, const unsigned char* in,
                           unsigned int length, void*) {
    if (auto* offered = static_cast<std::vector<std::string>*>(SSL_get_app_data(ssl))) {
        // Each name follows a byte with its length. For h2 and http/1.1 the input has 12 bytes: at
        // 0 the length 2 leads to 3, there the length 8 leads to 12, the end. A length reaching
        // past the input stops the loop.
        for (unsigned int at = 0; at < length && at + 1 + in[at] <= length; at += 1 + in[at])
            offered->emplace_back(reinterpret_cast<const char*>(in + at + 1), in[at]);
    }
    return SSL_TLSEXT_ERR_NOACK;
}

}  // namespace

// Owns the server's TLS context and the folder holding the authority's certificate, which clients
// read by path.
struct LoopbackHttpServer::Tls {
    TempDir folder;
    SSL_CTX* context = nullptr;
    Tls() {
        const TestCertificates& made = test_certificates();
        write_file(folder / "ca.pem", made.ca_pem);
        context = SSL_CTX_new(TLS_server_method());
        BIO* cert_bio = BIO_new_mem_buf(made.server_certificate_pem.data(),
                                        static_cast<int>(made.server_certificate_pem.size()));
        BIO* key_bio = BIO_new_mem_buf(made.server_key_pem.data(), static_cast<int>(made.server_key_pem.size()));
        X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
        EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
        // Evaluated left to right, so a null pointer never reaches the calls that use it. The
        // context takes its own references, hence the frees below on success too.
        const bool ok = context != nullptr && cert != nullptr && key != nullptr &&
                        SSL_CTX_use_certificate(context, cert) == 1 && SSL_CTX_use_PrivateKey(context, key) == 1;
        X509_free(cert);
        EVP_PKEY_free(key);
        BIO_free(cert_bio);
        BIO_free(key_bio);
        if (!ok) {
            // The destructor does not run for a constructor that throws, so the context is
            // released here; null is accepted.
            SSL_CTX_free(context);
            throw std::runtime_error("Cannot set up the TLS server");
        }
        SSL_CTX_set_alpn_select_cb(context, &note_offered_protocols, nullptr);
    }
    ~Tls() { SSL_CTX_free(context); }
};

// One accepted connection, plain or TLS, on a non-blocking socket; every wait also ends when the
// server stops.
class LoopbackHttpServer::PeerConnection {
public:
    // Takes over fd and closes it at the end, while stop_fd stays the server's. The socket must
    // not block, since a blocked call could not be woken by the stop pipe.
    PeerConnection(int fd, int stop_fd, SSL_CTX* tls) : fd_(fd), stop_fd_(stop_fd) {
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        if (tls != nullptr) {
            ssl_ = SSL_new(tls);
            SSL_set_fd(ssl_, fd_);
            SSL_set_app_data(ssl_, &offered_protocols_);
        }
    }
    ~PeerConnection() {
        SSL_free(ssl_);
        ::close(fd_);
    }
    // The session points at this object's offered_protocols_ and the descriptor has one owner, so
    // a copy would break both.
    PeerConnection(const PeerConnection&) = delete;
    PeerConnection& operator=(const PeerConnection&) = delete;

    // What the TLS client offered in its handshake.
    const std::vector<std::string>& offered_protocols() const { return offered_protocols_; }

    // A plain connection needs no handshake. For TLS, SSL_accept is called again after each wait,
    // and fills offered_protocols_ through the callback on the way.
    bool handshake() {
        if (ssl_ == nullptr) return true;
        while (true) {
            const int result = SSL_accept(ssl_);
            if (result == 1) return true;
            if (!wait_after(result)) return false;
        }
    }
    // Bytes read; 0 at the end of the stream, on an error, or when the server stops.
    std::size_t read(char* buffer, std::size_t size) {
        while (true) {
            if (ssl_ != nullptr) {
                // Tried before waiting, because OpenSSL may already hold decrypted bytes that poll
                // on the socket cannot show.
                const int n = SSL_read(ssl_, buffer, static_cast<int>(size));
                if (n > 0) return static_cast<std::size_t>(n);
                if (!wait_after(n)) return 0;
            } else {
                const ssize_t n = ::recv(fd_, buffer, size, 0);
                if (n > 0) return static_cast<std::size_t>(n);
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return 0;
                if (wait_for(fd_, POLLIN, stop_fd_, -1) != Readiness::ready) return 0;
            }
        }
    }
    // False once the client has gone (or the server ends) before all was sent.
    bool write_all(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const std::size_t left = bytes.size() - sent;
            if (ssl_ != nullptr) {
                // When this must be repeated, sent has not moved, so the call gets the same
                // pointer and length again, as OpenSSL requires of a retried write.
                const int n = SSL_write(ssl_, bytes.data() + sent, static_cast<int>(left));
                if (n > 0) {
                    sent += static_cast<std::size_t>(n);
                } else if (!wait_after(n)) {
                    return false;
                }
            } else {
                // MSG_NOSIGNAL turns a vanished client into an error return; the TLS branch has no
                // such flag and relies on SIGPIPE being blocked in this thread.
                const ssize_t n = ::send(fd_, bytes.data() + sent, left, MSG_NOSIGNAL);
                if (n > 0) {
                    sent += static_cast<std::size_t>(n);
                } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ||
                           wait_for(fd_, POLLOUT, stop_fd_, -1) != Readiness::ready) {
                    return false;
                }
            }
        }
        return true;
    }
    void close_write() {
        if (ssl_ != nullptr) SSL_shutdown(ssl_);
        ::shutdown(fd_, SHUT_WR);
    }
    // Whether the server is ending.
    bool stopping() const {
        pollfd stop = {stop_fd_, POLLIN, 0};
        return ::poll(&stop, 1, 0) > 0;
    }
    // Waits up to `timeout_ms` (-1: no limit) for the client to close; true when it did.
    bool client_closed_within(int timeout_ms) {
        // Fixed once, so that each round waits only for the time left: with 100 ms and data after
        // 30, the next wait gets 70.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        char buffer[512];
        while (true) {
            int wait_ms = -1;
            if (timeout_ms >= 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) return false;
                wait_ms = static_cast<int>(left.count());
            }
            const Readiness readiness = wait_for(fd_, POLLIN, stop_fd_, wait_ms);
            // A time-out and a stopping server both give false; callers that must tell them apart
            // ask stopping().
            if (readiness != Readiness::ready) return false;
            // Anything the client sends now is ignored; only the end matters.
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_PEEK);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return true;
            // The peek left the bytes in place, so they are taken out here, or the next poll would
            // return at once for them. Under TLS they may be the closing alert, for which read
            // gives 0.
            if (n > 0 && read(buffer, sizeof buffer) == 0) return true;
        }
    }

private:
    // After a failed TLS call: waits for what it wants; false when it cannot go on.
    bool wait_after(int result) {
        // Must come before the queue is cleared, as it looks there for the cause; clearing keeps
        // old entries from distorting the next result.
        const int error = SSL_get_error(ssl_, result);
        ERR_clear_error();
        short events = 0;
        // The direction comes from TLS, not from the call made: a read may need the socket
        // writable, and a write may need it readable.
        if (error == SSL_ERROR_WANT_READ) events = POLLIN;
        if (error == SSL_ERROR_WANT_WRITE) events = POLLOUT;
        return events != 0 && wait_for(fd_, events, stop_fd_, -1) == Readiness::ready;
    }

    int fd_;
    int stop_fd_;
    SSL* ssl_ = nullptr;
    std::vector<std::string> offered_protocols_;
};

// Starts at the first line end, which skips the request line. In "GET / HTTP/1.1\r\nHost: a" that
// is at 14, so the field starts at 16; its colon at 4 matches the length of Host, and the value is
// "a". The first field of that name wins.
std::string LoopbackHttpServer::Request::header(std::string_view name) const {
    std::size_t line = head.find("\r\n");
    while (line != std::string::npos) {
        const std::size_t start = line + 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string_view text =
            std::string_view(head).substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::size_t colon = text.find(':');
        if (colon == name.size() && ::strncasecmp(text.data(), name.data(), name.size()) == 0) {
            std::string_view value = text.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            return std::string(value);
        }
        line = end;
    }
    return {};
}

// Everything the acceptor thread reads is set up before it starts in the last line. Port 0 lets
// the system choose a free one, which getsockname reads back.
LoopbackHttpServer::LoopbackHttpServer(Handler handler, Transport transport) : handler_(std::move(handler)) {
    if (transport == Transport::https) tls_ = std::make_unique<Tls>();
    if (::pipe(stop_pipe_) != 0) throw std::runtime_error("Cannot create the stop pipe");
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listen_fd_ >= 0) ::close(listen_fd_);
        ::close(stop_pipe_[0]);
        ::close(stop_pipe_[1]);
        throw std::runtime_error("Cannot listen on the loopback interface");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters: wake the waiters, join the acceptor so that no thread is added any more, join
// the connections, and only then close the descriptors they poll. A handler still running is
// waited for.
LoopbackHttpServer::~LoopbackHttpServer() {
    const char byte = 0;
    // Nobody reads this byte, so the pipe stays readable and also wakes a thread that starts to
    // wait later.
    [[maybe_unused]] const ssize_t written = ::write(stop_pipe_[1], &byte, 1);
    acceptor_.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(mutex_);
        // Moved out so that the joins run without mutex_, which serve needs in order to finish.
        connections.swap(connections_);
    }
    for (std::thread& t : connections) t.join();
    ::close(listen_fd_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
}

std::string LoopbackHttpServer::base_url() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::filesystem::path LoopbackHttpServer::ca_file() const { return tls_ ? tls_->folder / "ca.pem" : std::filesystem::path(); }

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool LoopbackHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

bool LoopbackHttpServer::wait_for_abandoned(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return abandoned_ >= count; });
}

void LoopbackHttpServer::count_abandoned() {
    {
        std::lock_guard lock(mutex_);
        ++abandoned_;
    }
    changed_.notify_all();
}

void LoopbackHttpServer::accept_loop() {
    while (wait_for(listen_fd_, POLLIN, stop_pipe_[0], -1) == Readiness::ready) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Shares the list with the destructor. Finished threads stay in it until they are joined
        // there.
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, fd] {
            // A TLS write to a client that has gone (in the handshake too, when a client gives up
            // early) raises SIGPIPE in the writing thread: keep it there.
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
            PeerConnection connection(fd, stop_pipe_[0], tls_ ? tls_->context : nullptr);
            if (connection.handshake()) serve(connection);
        });
    }
}

// Nothing is recorded until head and body have arrived whole; a client that leaves earlier is not
// counted as abandoned either.
void LoopbackHttpServer::serve(PeerConnection& connection) {
    std::string data;
    char buffer[4096];
    // One request per connection: the head up to the blank line, then the announced body.
    std::size_t head_end = std::string::npos;
    std::size_t body_length = 0;
    while (true) {
        if (head_end == std::string::npos) {
            head_end = data.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                const std::size_t at = data.find("Content-Length:");
                // 15 is the length of "Content-Length:"; stoul skips the space after it and stops
                // at the line end. Without the field body_length stays 0.
                if (at != std::string::npos && at < head_end) body_length = std::stoul(data.substr(at + 15));
            }
        }
        if (head_end != std::string::npos && data.size() >= head_end + 4 + body_length) break;
        const std::size_t n = connection.read(buffer, sizeof buffer);
        if (n == 0) return;
        data.append(buffer, n);
    }
    Request request;
    request.received = std::chrono::steady_clock::now();
    request.head = data.substr(0, head_end);
    request.body = data.substr(head_end + 4, body_length);
    request.offered_protocols = connection.offered_protocols();
    const std::size_t first_space = request.head.find(' ');
    const std::size_t second_space = request.head.find(' ', first_space + 1);
    if (first_space != std::string::npos && second_space != std::string::npos) {
        request.method = request.head.substr(0, first_space);
        request.target = request.head.substr(first_space + 1, second_space - first_space - 1);
    }
    {
        std::lock_guard lock(mutex_);
        // A copy, since the handler still needs the request. It is called after the lock is
        // released, so handlers of several connections can overlap and may call requests().
        requests_.push_back(request);
    }
    changed_.notify_all();
    // Recorded first, so that a test can see the request while its handler holds the answer back.
    Response response = handler_ ? handler_(request) : Response{};
    if (response.hang || response.delay.count() > 0) {
        // With hang there is no time limit, so false means that the server is ending and nothing
        // is sent. After a delay, false leads on to the answer.
        if (connection.client_closed_within(response.hang ? -1 : static_cast<int>(response.delay.count()))) {
            count_abandoned();
            return;
        }
        if (response.hang) return;
    }
    // Done before any length is computed: a body of 10 with size 4096 gets 4086 spaces and is
    // announced as 4096.
    if (response.size > response.body.size()) response.body.append(response.size - response.body.size(), ' ');
    std::string location =
        response.location.empty() ? std::string() : "\r\nLocation: " + response.location;
    for (const std::string& line : response.headers) location += "\r\n" + line;
    if (response.endless) {
        // Chunks of the body, again and again, until the client gives up.
        char length[20];
        // Chunk sizes are hexadecimal: a body of 26 bytes is announced as 1a.
        const auto length_end = std::to_chars(length, length + sizeof length, response.body.size(), 16).ptr;
        const std::string chunk = std::string(length, length_end) + "\r\n" + response.body + "\r\n";
        // An empty body would make a chunk of size 0, which ends a chunked answer, so nothing is
        // sent then.
        bool open = !response.body.empty() &&
                    connection.write_all("HTTP/1.1 " + std::to_string(response.status) + " " +
                                         reason_of(response.status) + location + "\r\nContent-Type: " +
                                         response.content_type + "\r\nTransfer-Encoding: chunked\r\n\r\n");
        while (open) {
            open = connection.write_all(chunk);
            if (open && response.pause.count() > 0)
                open = !connection.client_closed_within(static_cast<int>(response.pause.count())) &&
                       !connection.stopping();
        }
        return;
    }
    // With 100 announced for a body of 10, the client meets the end of the stream 90 bytes short.
    const std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason_of(response.status) +
                             location + "\r\nContent-Type: " + response.content_type + "\r\nContent-Length: " +
                             std::to_string(response.announced_length != 0 ? response.announced_length
                                                                         : response.body.size()) +
                             "\r\nConnection: close\r\n\r\n";
    if (response.piece == 0) {
        connection.write_all(head + response.body);
    } else {
        bool open = connection.write_all(head);
        for (std::size_t at = 0, pieces = 0; open && at < response.body.size(); ++pieces) {
            // A body of 10 with piece 3 and paused_pieces 2 goes as 3, pause, 3, pause, then the
            // last 4 at once. With paused_pieces 0 it goes as 3, 3, 3 and 1, with a pause after
            // each.
            const bool rest = response.paused_pieces != 0 && pieces == response.paused_pieces;
            open = connection.write_all(response.body.substr(at, rest ? std::string::npos : response.piece));
            at = rest ? response.body.size() : at + response.piece;
            if (open && !rest && response.pause.count() > 0)
                open = !connection.client_closed_within(static_cast<int>(response.pause.count())) &&
                       !connection.stopping();
        }
    }
    connection.close_write();
}

// server_ is declared before trust_, so the certificate file exists before the variable names it.
// A client has to load its trusted certificates after this point.
TrustedHttpsServer::TrustedHttpsServer(LoopbackHttpServer::Handler handler)
    : server_(std::move(handler), LoopbackHttpServer::Transport::https),
      trust_("SSL_CERT_FILE", server_.ca_file().string()) {}

// Compresses in a single call: deflateBound gives the worst case for these settings, so Z_FINISH
// has room to reach the end of the stream.
std::string encoded_body(std::string_view body, ContentCoding coding) {
    z_stream z{};
    // 16 more window bits ask zlib for the gzip wrapper instead of its own.
    const int window_bits = coding == ContentCoding::gzip ? 15 + 16 : 15;
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out(deflateBound(&z, static_cast<uLong>(body.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    z.avail_in = static_cast<uInt>(body.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (result != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

}  // namespace testsupport
