/*
 * Streams audio to a recognition service over a TLS WebSocket and collects the transcript it
 * returns. Callers queue PCM chunks under mutex_; a sender thread connects, sends the request
 * frame and then cuts the queued bytes into audio frames. Until start_reading, the sender thread
 * runs the event loop itself; from then on the connection's I/O thread does, decoding replies and
 * passing on new text. finish sends what is left and waits for the last answer, while cancel drops
 * the queue; both join the sender thread, which has joined the I/O thread by then.
 */
#include "services/voice/doubao_streaming.h"

#include "config/voice_providers.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <future>
#include <optional>

#include "config/network_proxy.h"
#include "platform/ascii.h"
#include "services/voice/doubao_frames.h"

namespace voice {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kUserAgent = "TarnwickImeServer/1.0";
// A message larger than this ends the stream like a failed read.
constexpr std::size_t kLargestMessage = 16 * 1024 * 1024;
constexpr std::size_t kReadPiece = 8192;
// The longest the event loop sleeps before it looks again at the deadline and the cancel flag.
constexpr auto kCancelPoll = std::chrono::milliseconds(50);

struct Target {
    std::string host;
    std::string port;
    std::string path;  // path and query
};

// "wss://" is spoken as "https://"; the connection is TLS whatever the scheme says.
std::optional<Target> parse_endpoint(std::string url) {
    if (url.size() >= 6 && url.compare(0, 6, "wss://") == 0) url = "https://" + url.substr(6);
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return std::nullopt;
    const std::string scheme = platform::ascii_lowercase_copy(std::string_view(url).substr(0, scheme_end));
    if (scheme != "https" && scheme != "http") return std::nullopt;
    std::string rest = url.substr(scheme_end + 3);
    const auto path_at = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, path_at);
    std::string path = path_at == std::string::npos ? "/" : rest.substr(path_at);
    if (const auto hash = path.find('#'); hash != std::string::npos) path.erase(hash);
    // A bare query or a dropped fragment leaves no leading slash: "?b" becomes "/?b", and an empty
    // path becomes "/".
    if (path.empty() || path.front() == '?') path = "/" + path;
    // User information before the host is refused rather than taken as part of the host name.
    if (authority.find('@') != std::string::npos) return std::nullopt;
    Target target;
    target.port = scheme == "http" ? "80" : "443";
    // Brackets keep the colons of an IPv6 address apart from the port: "[::1]:8443" gives "::1"
    // and "8443". After the bracket only a port may follow.
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos) return std::nullopt;
        target.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return std::nullopt;
            target.port = authority.substr(close + 2);
        }
    } else {
        const auto colon = authority.rfind(':');
        // Without a colon the count is npos, which takes the whole authority.
        target.host = authority.substr(0, colon);
        if (colon != std::string::npos) target.port = authority.substr(colon + 1);
    }
    if (target.host.empty() || target.port.empty() ||
        target.port.find_first_not_of("0123456789") != std::string::npos || target.port.size() > 5)
        return std::nullopt;
    target.path = path;
    return target;
}

bool is_ip_literal(const std::string& host) {
    boost::system::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

}  // namespace

// The WebSocket and its I/O thread. Writes are posted to that thread, so reads and writes never
// run at once on two threads.
class DoubaoStreamingSession::Connection {
public:
    // `cancelled` is asked while connecting, so a cancel need not wait out the time-outs.
    Connection(const DoubaoTimeouts& timeouts, std::function<bool()> cancelled)
        : ssl_(asio::ssl::context::tls_client), timeouts_(timeouts), cancelled_(std::move(cancelled)) {}

    // Covers the ways out that did not call stop(). After a finished stop(), or when reading never
    // began, there is no thread to join and this does nothing.
    ~Connection() { stop(); }

    // Proxy, TCP, TLS (SNI, certificate and host checks) and the upgrade with `headers`.
    bool open(const Target& target,
              const std::vector<std::pair<std::string, std::string>>& headers) {
        boost::system::error_code ec;
        ssl_.set_verify_mode(asio::ssl::verify_peer, ec);
        // Honours SSL_CERT_FILE and SSL_CERT_DIR, as every TLS client here does.
        ssl_.set_default_verify_paths(ec);
        if (ec) return false;
        ws_.emplace(io_, ssl_);
        // The TCP stream under TLS and WebSocket; its expiry timer limits the stages up to the TLS
        // handshake.
        auto& tcp_stream = beast::get_lowest_layer(*ws_);

        const platform::HttpProxy proxy = net::http_proxy();
        // Loopback targets are reached directly, as a proxy would resolve them to its own machine.
        const bool via_proxy =
            proxy.kind == platform::HttpProxy::Kind::server && !bypasses_proxy(target.host);
        std::string connect_host = target.host, connect_port = target.port;
        if (via_proxy) {
            const auto colon = proxy.server.rfind(':');
            if (colon == std::string::npos) return false;
            connect_host = proxy.server.substr(0, colon);
            connect_port = proxy.server.substr(colon + 1);
        }
        tcp::resolver resolver(io_);
        bool done = false;
        tcp::resolver::results_type endpoints;
        // The handlers here write to locals by reference. That works because run_until keeps
        // running the loop, even after a time-out, until the handler has set done or the loop has
        // no work left.
        resolver.async_resolve(connect_host, connect_port,
                               [&](boost::system::error_code e, auto results) {
                                   ec = e;
                                   endpoints = results;
                                   done = true;
                               });
        if (!run_until(done, timeouts_.connect, [&] { resolver.cancel(); }) || ec)
            return false;
        done = false;
        tcp_stream.expires_after(timeouts_.connect);
        tcp_stream.async_connect(endpoints, [&](boost::system::error_code e, auto) {
            ec = e;
            done = true;
        });
        // The stream's own expiry is meant to act first, and the doubled limit is a backstop: with
        // a connect time-out of 10 s the stream gives up at 10 s and the loop at 20 s.
        if (!run_until(done, timeouts_.connect + timeouts_.connect, [] {}) || ec) return false;
        // Before TLS starts, so that the handshake runs through the tunnel with the target and not
        // with the proxy.
        if (via_proxy && !tunnel(target)) return false;

        SSL* ssl = ws_->next_layer().native_handle();
        // Both must be set before the handshake, which checks the certificate against them. A name
        // is sent as SNI and matched against the certificate's names; SNI does not carry IP
        // addresses, so an address is only matched against the certificate's address entries.
        if (!is_ip_literal(target.host)) {
            if (SSL_set_tlsext_host_name(ssl, target.host.c_str()) != 1) return false;
            if (SSL_set1_host(ssl, target.host.c_str()) != 1) return false;
        } else if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), target.host.c_str()) != 1) {
            return false;
        }
        done = false;
        tcp_stream.expires_after(timeouts_.handshake);
        ws_->next_layer().async_handshake(asio::ssl::stream_base::client,
                                          [&](boost::system::error_code e) {
                                              ec = e;
                                              done = true;
                                          });
        if (!run_until(done, timeouts_.handshake + timeouts_.handshake, [] {}) || ec)
            return false;

        // The WebSocket layer has timers of its own from here on; a TCP expiry left running would
        // cut a healthy stream. Without keep-alive pings, a peer that stays silent for the read
        // time-out makes the pending read fail.
        tcp_stream.expires_never();
        websocket::stream_base::timeout timeout{};
        timeout.handshake_timeout = timeouts_.handshake;
        timeout.idle_timeout = timeouts_.read;
        timeout.keep_alive_pings = false;
        ws_->set_option(timeout);
        ws_->read_message_max(kLargestMessage);
        ws_->binary(true);
        ws_->set_option(
            websocket::stream_base::decorator([headers](websocket::request_type& request) {
                request.set(beast::http::field::user_agent, kUserAgent);
                for (const auto& [name, value] : headers) request.set(name, value);
            }));
        // Compared with 443 whatever the scheme was, since the connection is always TLS. Port 8443
        // on "::1" gives "[::1]:8443", while port 443 is left out.
        const bool default_port = target.port == "443";
        const std::string host_header =
            (target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host) +
            (default_port ? "" : ":" + target.port);
        done = false;
        ws_->async_handshake(host_header, target.path, [&](boost::system::error_code e) {
            ec = e;
            done = true;
        });
        if (!run_until(done, timeouts_.handshake + timeouts_.handshake, [] {}) || ec)
            return false;
        return true;
    }

    // Sends one binary message on the I/O thread (or here, before it runs); false on failure.
    bool send(const doubao::Bytes& message) {
        // The request frame takes this path: nobody else runs the loop yet, so this thread does.
        if (!io_thread_.joinable()) {
            bool done = false;
            boost::system::error_code ec;
            ws_->async_write(asio::buffer(message), [&](boost::system::error_code e, std::size_t) {
                ec = e;
                done = true;
            });
            // Not cut by a cancel: the stream is open, so a cancel ends it with the close frame
            // once this write is through.
            return run_until(done, timeouts_.send, [this] { close_socket(); }, false) && !ec;
        }
        // Shared with the write handler, while `message` is only referred to. This function may
        // therefore not return before the handler has run, which is why the time-out path below
        // waits a second time.
        auto sent = std::make_shared<std::promise<bool>>();
        std::future<bool> result = sent->get_future();
        asio::post(io_, [this, &message, sent] {
            ws_->async_write(asio::buffer(message),
                             [sent](boost::system::error_code e, std::size_t) { sent->set_value(!e); });
        });
        if (result.wait_for(timeouts_.send) == std::future_status::ready) return result.get();
        // The peer took nothing for the whole send time: the socket closes, which ends the write
        // that still uses `message`.
        asio::post(io_, [this] { close_socket(); });
        result.wait();
        return false;
    }

    // Starts the I/O thread with a chain of reads; each whole message goes to `on_message`, which
    // returns false to stop reading. `ended` runs once when the chain stops.
    void start_reading(std::function<bool(const doubao::Bytes&)> on_message,
                       std::function<void()> ended) {
        on_message_ = std::move(on_message);
        ended_ = std::move(ended);
        // Set before the thread exists, so that a stop() right afterwards waits for the read chain
        // instead of finding it already ended.
        reading_ = true;
        // Clears the stopped state that an earlier run_until may have left; otherwise run() would
        // return at once.
        io_.restart();
        // Keeps the loop alive after the read chain has ended, so that a send or close posted
        // later still runs.
        work_.emplace(asio::make_work_guard(io_));
        // Queued before the thread starts, so the WebSocket is not touched from two threads.
        read_next();
        io_thread_ = std::thread([this] { io_.run(); });
    }

    // A normal close (the close frame, status 1000), waited for within the handshake time-out; a
    // peer that does not answer it is left to stop().
    void close() {
        if (!io_thread_.joinable()) return;
        // Shared because the wait below may give up before the close handler runs, and the handler
        // must still find its promise.
        auto closed = std::make_shared<std::promise<void>>();
        asio::post(io_, [this, closed] {
            // The stream may have ended already through a failed read or a close by the peer.
            if (!ws_->is_open()) {
                closed->set_value();
                return;
            }
            ws_->async_close(websocket::close_code::normal,
                             [closed](boost::system::error_code) { closed->set_value(); });
        });
        closed->get_future().wait_for(timeouts_.handshake);
    }

    // Ends everything at once: the socket closes, the read chain fails, the thread is joined. The
    // stream's idle timer would keep the loop running, so the loop is stopped once reading ended.
    void stop() {
        if (!io_thread_.joinable()) return;
        asio::post(io_, [this] { close_socket(); });
        {
            std::unique_lock lock(reading_mutex_);
            // Once this returns, the `ended` callback has run and no read uses message_ any more.
            reading_ended_.wait(lock, [this] { return !reading_; });
        }
        work_.reset();
        io_.stop();
        io_thread_.join();
    }

private:
    // Runs the loop on this thread until `done` holds. Past `limit`, or on a cancel when
    // `cancellable`, `stop` runs and the socket closes, which ends the pending operation; false then.
    template <typename Stop>
    bool run_until(const bool& done, std::chrono::milliseconds limit, Stop stop, bool cancellable = true) {
        // A loop that ran out of work stays stopped until it is restarted, and this is called once
        // for each stage.
        io_.restart();
        const auto deadline = std::chrono::steady_clock::now() + limit;
        bool stopped = false;
        while (!done) {
            // `stopped` makes the abort happen once; the loop then goes on, so that the aborted
            // handler still runs while the caller's locals exist.
            if (!stopped && (std::chrono::steady_clock::now() >= deadline ||
                             (cancellable && cancelled_ && cancelled_()))) {
                stopped = true;
                stop();
                close_socket();
            }
            // Zero handlers can mean that the poll time passed or that no work is left. Only the
            // second leaves the loop stopped, and then done can no longer come.
            if (io_.run_one_for(kCancelPoll) == 0 && io_.stopped()) break;
        }
        // An operation that completes after the abort still counts as failed, because its socket
        // is closed.
        return done && !stopped;
    }

    static bool bypasses_proxy(const std::string& host) {
        return host == "localhost" || host == "127.0.0.1" || host == "::1";
    }

    void close_socket() {
        // Errors are ignored: the socket may never have connected or may be closed already.
        boost::system::error_code ignored;
        beast::get_lowest_layer(*ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(*ws_).socket().close(ignored);
    }

    // HTTP CONNECT through the proxy; only a 2xx opens the tunnel.
    bool tunnel(const Target& target) {
        auto& tcp_stream = beast::get_lowest_layer(*ws_);
        // The port is always written here, unlike in the WebSocket Host header: "::1" with port
        // 443 gives "[::1]:443".
        const std::string authority =
            (target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host) +
            ":" + target.port;
        beast::http::request<beast::http::empty_body> request{beast::http::verb::connect, authority,
                                                              11};
        request.set(beast::http::field::host, authority);
        request.set(beast::http::field::user_agent, kUserAgent);
        boost::system::error_code ec;
        bool done = false;
        tcp_stream.expires_after(timeouts_.connect);
        beast::http::async_write(tcp_stream, request,
                                 [&](boost::system::error_code e, std::size_t) {
                                     ec = e;
                                     done = true;
                                 });
        if (!run_until(done, timeouts_.connect + timeouts_.connect, [] {}) || ec) return false;
        beast::flat_buffer buffer;
        beast::http::response_parser<beast::http::empty_body> parser;
        parser.skip(true);  // a CONNECT answer has no body
        parser.header_limit(16 * 1024);
        done = false;
        tcp_stream.expires_after(timeouts_.connect);
        beast::http::async_read_header(tcp_stream, buffer, parser,
                                       [&](boost::system::error_code e, std::size_t) {
                                           ec = e;
                                           done = true;
                                       });
        if (!run_until(done, timeouts_.connect + timeouts_.connect, [] {}) || ec) return false;
        // Bytes after the header would belong to TLS, which has not begun: a well-behaved proxy
        // sends none.
        return parser.get().result_int() / 100 == 2 && buffer.size() == 0;
    }

    void read_next() {
        message_.clear();
        read_piece();
    }

    void read_piece() {
        // Each piece is read into fresh space at the end of the message and then cut to the bytes
        // received, so a message of 10000 bytes takes at least two reads.
        const std::size_t before = message_.size();
        message_.resize(before + kReadPiece);
        ws_->async_read_some(asio::buffer(message_.data() + before, kReadPiece),
                             [this, before](boost::system::error_code ec, std::size_t bytes) {
                                 message_.resize(before + bytes);
                                 // Replies are binary, so a text message ends the stream just as a
                                 // read error does.
                                 if (ec || !ws_->got_binary()) {
                                     finish_reading();
                                     return;
                                 }
                                 if (!ws_->is_message_done()) {
                                     // Tested while more of the message is to come, so memory
                                     // stays near the cap. oversized_ outlasts the clearing, and
                                     // later pieces may gather and be cleared again. A message
                                     // that passes the cap only with its final piece reaches
                                     // decode_frame, which ignores it for its size.
                                     if (message_.size() > doubao::kLargestReply) {
                                         // Too large to decode: skip the rest of it.
                                         oversized_ = true;
                                         message_.clear();
                                     }
                                     read_piece();
                                     return;
                                 }
                                 // A skipped message never reaches on_message_ and counts as "keep
                                 // reading"; the flag is then reset for the next one.
                                 const bool keep = oversized_ || on_message_(message_);
                                 oversized_ = false;
                                 if (keep)
                                     read_next();
                                 else
                                     finish_reading();
                             });
    }

    // The callback runs before reading_ turns false, so stop() cannot return while it is still at
    // work. Moving it out first lets it run only once.
    void finish_reading() {
        if (ended_) {
            auto ended = std::move(ended_);
            ended_ = nullptr;
            ended();
        }
        {
            std::lock_guard lock(reading_mutex_);
            reading_ = false;
        }
        reading_ended_.notify_all();
    }

    // Declared before the stream and the work guard, which refer to it, so that it is destroyed
    // after them. The TLS context likewise outlives the stream.
    asio::io_context io_;
    asio::ssl::context ssl_;
    const DoubaoTimeouts timeouts_;
    const std::function<bool()> cancelled_;
    std::optional<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> ws_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::thread io_thread_;
    // Belongs to the read chain: filled and cleared by its handlers, and only lent to on_message_
    // for the length of the call.
    doubao::Bytes message_;
    bool oversized_ = false;
    std::function<bool(const doubao::Bytes&)> on_message_;
    std::function<void()> ended_;
    // Guards reading_, which the I/O thread clears and stop() waits on.
    std::mutex reading_mutex_;
    std::condition_variable reading_ended_;
    bool reading_ = false;
};

DoubaoSettings doubao_settings_of(const config::VoiceInputConfig& settings) {
    return {.endpoint = settings.asr_endpoint,
            .legacy_auth = uses_legacy_doubao_auth(settings),
            .app_key = settings.asr_app_key,
            .access_token = active_asr_token(settings),
            .resource_id = settings.asr_resource_id,
            .enable_itn = settings.doubao_enable_itn,
            .enable_punc = settings.doubao_enable_punc,
            .enable_ddc = settings.doubao_enable_ddc,
            .boosting_table_id = settings.doubao_boosting_table_id};
}

DoubaoStreamingSession::DoubaoStreamingSession(DoubaoSettings settings, TextCallback on_text,
                                               DoubaoTimeouts timeouts)
    : settings_(std::move(settings)), on_text_(std::move(on_text)), timeouts_(timeouts) {}

// Joins the sender thread, which uses this object's members until it ends.
DoubaoStreamingSession::~DoubaoStreamingSession() { cancel(); }

// A session runs once: started_ is never reset, so a second call returns false. The result only
// says that the thread was launched; a failed connection shows up later as the error text.
bool DoubaoStreamingSession::start() {
    std::lock_guard lock(mutex_);
    if (started_ || settings_.endpoint.empty() || settings_.access_token.empty() ||
        settings_.resource_id.empty())
        return false;
    started_ = true;
    thread_ = std::thread([this] { run_sender(); });
    return true;
}

void DoubaoStreamingSession::push_audio(const float* samples, std::size_t count) {
    if (!samples || count == 0) return;
    doubao::Bytes chunk;
    // Converted before the lock is taken, so the sender is not held up. Audio that arrives before
    // start, or after end_audio or cancel, is dropped.
    doubao::append_pcm16(samples, count, chunk);
    {
        std::lock_guard lock(mutex_);
        if (!started_ || finish_requested_ || cancel_requested_) return;
        queue_.push_back(std::move(chunk));
    }
    wake_.notify_all();
}

void DoubaoStreamingSession::end_audio() {
    {
        // Set under the same lock that push_audio takes, so each chunk is either queued before the
        // end or dropped, never added after the last frame.
        std::lock_guard lock(mutex_);
        finish_requested_ = true;
    }
    wake_.notify_all();
}

// The transcript is written on the I/O thread. It can be read here without a lock because the
// sender thread joins the I/O thread before it ends, and join() waits for the sender.
std::string DoubaoStreamingSession::finish() {
    end_audio();
    join();
    return latest_text_;
}

void DoubaoStreamingSession::join() {
    // Lets finish and cancel run on different threads: the second waits for the first and then
    // finds nothing to join. The text callback must call neither, because the sender waits for the
    // I/O thread that is running the callback.
    std::lock_guard lock(join_mutex_);
    if (thread_.joinable()) thread_.join();
}

void DoubaoStreamingSession::cancel() {
    {
        std::lock_guard lock(mutex_);
        // The flag reaches the sender in two ways: through wake_ while it waits for audio, and
        // through the connection's polling while it connects.
        cancel_requested_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    join();
}

void DoubaoStreamingSession::set_error(std::string text) {
    // The first error is kept. It is set by the sender thread before reading starts and by the I/O
    // thread afterwards, so the two do not overlap.
    if (error_.empty()) error_ = std::move(text);
}

void DoubaoStreamingSession::run_sender() {
    Connection connection(timeouts_, [this] {
        std::lock_guard lock(mutex_);
        return cancel_requested_;
    });
    if (!open_connection(connection) || !send_full_request(connection)) return;
    // The I/O thread refers to this promise, which is destroyed before the connection.
    // send_audio_until_done therefore stops the connection on each way out.
    std::promise<void> receiver_done;
    auto receiver_ended = receiver_done.get_future();
    run_receiver(connection, receiver_done);
    send_audio_until_done(connection, receiver_ended);
}

bool DoubaoStreamingSession::open_connection(Connection& connection) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (settings_.legacy_auth) {
        headers = {{"X-Api-App-Key", settings_.app_key},
                   {"X-Api-Access-Key", settings_.access_token}};
    } else {
        headers = {{"X-Api-Key", settings_.access_token}};
    }
    headers.emplace_back("X-Api-Resource-Id", settings_.resource_id);
    headers.emplace_back("X-Api-Request-Id", doubao::make_request_id());
    const auto target = parse_endpoint(settings_.endpoint);
    bool header_ok = true;
    // A CR or LF inside a value would end its header line early and corrupt the upgrade request,
    // so nothing is sent then.
    for (const auto& [name, value] : headers)
        if (value.find_first_of("\r\n") != std::string::npos) header_ok = false;
    if (!target || !header_ok || !connection.open(*target, headers)) {
        set_error(settings_.legacy_auth
                      ? "无法连接豆包语音识别。请检查 App ID、Access Token 和接口地址。"
                      : "无法连接豆包语音识别。请检查 API Key 和接口地址。");
        return false;
    }
    return true;
}

bool DoubaoStreamingSession::send_full_request(Connection& connection) {
    const std::string request =
        doubao::request_json({settings_.enable_itn, settings_.enable_punc, settings_.enable_ddc,
                              settings_.boosting_table_id});
    // The request frame takes sequence 1, which is why the audio frames start at 2.
    const doubao::Bytes request_frame =
        doubao::encode_frame(doubao::kFullClientRequest, doubao::kPositiveSequence, 1,
                             doubao::Bytes(request.begin(), request.end()));
    if (request_frame.empty() || !connection.send(request_frame)) {
        set_error("豆包语音识别握手失败。");
        return false;
    }
    return true;
}

void DoubaoStreamingSession::run_receiver(Connection& connection, std::promise<void>& done) {
    connection.start_reading(
        [this, last_passed = std::string()](const doubao::Bytes& message) mutable {
            const doubao::ServerFrame frame = doubao::decode_frame(message.data(), message.size());
            if (!frame.text.empty()) {
                // Each reply's text replaces the one before rather than adding to it. The callback
                // runs on the I/O thread, and only when the text differs from the last one passed
                // on.
                latest_text_ = frame.text;
                if (frame.text != last_passed) {
                    last_passed = frame.text;
                    if (on_text_) on_text_(frame.text);
                }
            }
            if (frame.error_code != 0) {
                // Shown as a signed number: 45000001 stays as it is, while 0xFFFFFFFF would read
                // -1. Returning false ends the read chain and so fulfils the promise the sender
                // may be waiting on.
                set_error("豆包语音识别失败（code " +
                          std::to_string(static_cast<std::int32_t>(frame.error_code)) +
                          "）。请检查 Access Token。");
                return false;
            }
            return !frame.is_last;
        },
        [&done] { done.set_value(); });
}

// Runs until the audio is finished, cancelled or cannot be sent. The last frame carries its
// sequence negated: 15000 bytes pending at the finish go out as 6400 bytes with 2, 6400 with 3,
// and 2200 with -4.
void DoubaoStreamingSession::send_audio_until_done(Connection& connection, std::future<void>& receiver_ended) {
    std::int32_t sequence = 2;
    doubao::Bytes pending;
    auto send_audio = [&](std::size_t bytes, bool last) {
        const doubao::Bytes payload(pending.begin(),
                                    pending.begin() + static_cast<std::ptrdiff_t>(bytes));
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(bytes));
        const doubao::Bytes frame = doubao::encode_frame(
            doubao::kAudioOnlyRequest, last ? doubao::kNegativeSequence : doubao::kPositiveSequence,
            last ? -sequence : sequence, payload);
        if (!last) ++sequence;
        return !frame.empty() && connection.send(frame);
    };
    for (;;) {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return cancel_requested_ || finish_requested_ || !queue_.empty(); });
        // Looked at before the queue, so a cancel wins over a finish and over audio still waiting.
        // close() sends the close frame first; stop() then ends the socket and the thread.
        if (cancel_requested_) {
            lock.unlock();
            connection.close();
            connection.stop();
            return;
        }
        // Moved out under the lock and sent after it is released, so push_audio does not wait for
        // the network. The finish flag is read under the same lock, so when it is set, pending
        // holds all the audio there will be.
        for (auto& chunk : queue_) pending.insert(pending.end(), chunk.begin(), chunk.end());
        queue_.clear();
        const bool finishing = finish_requested_;
        lock.unlock();
        bool ok = true;
        // While recording, each full chunk goes out. When finishing, a chunk of exactly 6400 bytes
        // is held back so that it can be the last frame.
        while (ok && (finishing ? pending.size() > doubao::kAudioChunkBytes
                                : pending.size() >= doubao::kAudioChunkBytes))
            ok = send_audio(doubao::kAudioChunkBytes, false);
        // Sent even with nothing pending, because the service learns of the end of the audio from
        // this frame.
        if (ok && finishing) ok = send_audio(pending.size(), true);
        if (!ok) {
            connection.close();
            connection.stop();
            return;
        }
        if (finishing) {
            wait_for_last_answer(receiver_ended);
            connection.close();
            connection.stop();
            return;
        }
    }
}

// Until the service answers the last frame, fails, or stays silent past the read time-out; a
// cancel meanwhile ends it at once.
void DoubaoStreamingSession::wait_for_last_answer(std::future<void>& receiver_ended) {
    for (;;) {
        // Waits in short steps because a cancel does not signal this future. A silent service is
        // covered by the stream's idle time-out, which fails the read and thereby fulfils the
        // promise.
        if (receiver_ended.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready) break;
        std::lock_guard check(mutex_);
        if (cancel_requested_) break;
    }
}

// Returns "" when no error was recorded; the transcript is not looked at, so silence without text
// passes. The options are fixed so that the outcome does not depend on the user's choices for
// them.
std::string test_doubao_connection(const DoubaoSettings& settings, DoubaoTimeouts timeouts) {
    DoubaoSettings probe = settings;
    probe.enable_itn = true;
    probe.enable_punc = true;
    probe.enable_ddc = false;
    probe.boosting_table_id.clear();
    DoubaoStreamingSession session(probe, nullptr, timeouts);
    if (!session.start()) return "凭据或接口地址不完整。";
    // One second at 16 kHz, which is 32000 bytes or five chunks. Depending on when the sender sees
    // the finish, the fifth is the last frame or an empty one follows it.
    const std::vector<float> silence(16000, 0.0f);
    session.push_audio(silence.data(), silence.size());
    // Waits until the sender has ended, so the error read next is final.
    session.finish();
    std::string error = session.error();
    session.cancel();
    return error;
}

}  // namespace voice
