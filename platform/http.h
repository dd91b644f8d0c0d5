#pragma once
// The one HTTP client (libcurl). Every request verifies TLS, reads its reply with a size cap,
// gives up on a slow connect or a stalled transfer, never follows a redirect from https down to
// http, and can be cancelled from another thread.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Hosts that never go through a proxy we set.
inline constexpr const char* kNoProxyHosts = "localhost,127.0.0.1,::1";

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
    std::string user_agent;
    HttpProxy proxy;
    // A longer reply is refused whole.
    std::size_t max_body_bytes = 1024 * 1024;
    // Resolve and connect.
    std::chrono::milliseconds connect_timeout{10000};
    // No byte moved for this long ends the transfer; counted in whole seconds (rounded up).
    std::chrono::milliseconds stall_timeout{10000};
    // The whole request.
    std::chrono::milliseconds total_timeout{60000};
    // Without it a redirect is handed back as the reply; with it at most a few are followed.
    bool follow_redirects = false;
    // Polled during the transfer (about once a second while nothing moves); true abandons it.
    std::function<bool()> cancelled;
};

enum class HttpOutcome { ok, failed, too_large, timed_out, cancelled };

struct HttpReply {
    HttpOutcome outcome = HttpOutcome::failed;
    long status = 0;   // the HTTP status of the last response, 0 when none came
    std::string body;  // empty unless the outcome is ok
};

// A GET of request.url; only http and https are spoken.
HttpReply http_get(const HttpRequest& request);

// The protocols a redirect may lead to from `url`: "https" from an https address, else
// "http,https".
const char* allowed_redirect_protocols(std::string_view url);

}  // namespace platform
