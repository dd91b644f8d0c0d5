#pragma once
// The one HTTP client (libcurl). Every request verifies TLS (against the bundle SSL_CERT_FILE
// names, when set), reads its reply with a size cap, gives up on a slow connect or a stalled
// transfer, never follows a redirect from https down to http, never raises a signal, and can be
// cancelled from another thread. Header lines and bodies carry tokens and keys: nothing here logs
// them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Hosts that never go through a proxy we set.
inline constexpr const char* kNoProxyHosts = "localhost,127.0.0.1,::1";

// How often a transfer in progress asks its `cancelled` callback.
inline constexpr std::chrono::milliseconds kHttpCancelPoll{50};

// A total_timeout of this much: no limit on the whole request.
inline constexpr std::chrono::milliseconds kNoTotalTimeout{0};

// How a request reaches its host. The caller works out the value from its settings.
struct HttpProxy {
    enum class Kind {
        library_default,  // no proxy option: libcurl's own defaults apply
        none,             // no proxy at all, not even one from the proxy environment
        server,           // `server` (host:port), addressed as an HTTP proxy also for https
    };
    Kind kind = Kind::library_default;
    std::string server;
};

struct HttpRequest {
    std::string url;
    // "GET", "POST" or another verb; every verb but GET and HEAD sends `body`.
    std::string method = "GET";
    // Whole header lines ("Name: value"). A line holding CR or LF refuses the request.
    std::vector<std::string> headers;
    std::string body;
    std::string user_agent;
    HttpProxy proxy;
    // A longer reply is refused whole.
    std::size_t max_body_bytes = 1024 * 1024;
    // Resolve and connect.
    std::chrono::milliseconds connect_timeout{10000};
    // No byte moved either way for this long, once connected, ends the transfer (timed_out);
    // however slowly bytes come, each one restarts it.
    std::chrono::milliseconds stall_timeout{10000};
    // The whole request; kNoTotalTimeout sets none, for a transfer as long as the line needs
    // while it keeps moving (the stall limit still ends a dead one).
    std::chrono::milliseconds total_timeout{60000};
    // Without it a redirect is handed back as the reply; with it at most a few are followed.
    bool follow_redirects = false;
    // Speaks HTTP/1.1 only, where TLS would otherwise offer HTTP/2 as well.
    bool http1_1 = false;
    // Asks for a gzip or deflate body (Accept-Encoding) and hands it on decoded; max_body_bytes
    // then counts the decoded bytes.
    bool decode_compressed = false;
    // Asked about every kHttpCancelPoll during the transfer; true abandons it.
    std::function<bool()> cancelled;
    // With it, the body goes here piece by piece instead of into the reply, still within
    // max_body_bytes: the length the response announced (-1 when none) and the piece. False
    // abandons the transfer (outcome failed). For downloads too large to hold in memory.
    std::function<bool(std::int64_t announced, std::string_view piece)> body_sink;
    // Handed each header line of the replies as received (line end included).
    std::function<void(std::string_view)> on_header;
};

enum class HttpOutcome { ok, failed, too_large, timed_out, cancelled };

struct HttpReply {
    HttpOutcome outcome = HttpOutcome::failed;
    long status = 0;   // the HTTP status of the last response, 0 when none came
    std::string body;  // empty unless the outcome is ok
    // The connection ended before the body reached the length the response announced.
    bool short_body = false;
    std::string error;  // libcurl's description of what failed; empty when the outcome is ok

    // The transfer completed and the last response carried a 2xx status.
    bool succeeded() const { return outcome == HttpOutcome::ok && status >= 200 && status <= 299; }
};

// Keeps its libcurl handles, and with them open connections, from one request to the next: the
// shape for a worker that sends many. One request at a time; cancel one from another thread
// through its `cancelled` callback.
class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Only http and https are spoken.
    HttpReply send(const HttpRequest& request);

private:
    struct Handles;
    std::unique_ptr<Handles> handles_;
};

// One request on a client of its own.
HttpReply http_send(const HttpRequest& request);

// Whether the URL starts with one of the two schemes a client speaks.
inline bool is_http_url(std::string_view url) { return url.starts_with("https://") || url.starts_with("http://"); }

// A GET of request.url, whatever its method.
HttpReply http_get(const HttpRequest& request);

// The protocols a redirect may lead to from `url`: "https" from an https address, else
// "http,https".
const char* allowed_redirect_protocols(std::string_view url);

}  // namespace platform
