#include "platform/http.h"

#include <curl/curl.h>
#include <strings.h>

#include <memory>

namespace platform {

namespace {

constexpr long kMaxRedirects = 5;

struct CurlHandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct Transfer {
    const HttpRequest* request = nullptr;
    std::string* body = nullptr;
    bool too_large = false;
    bool cancelled = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (transfer->body->size() + bytes > transfer->request->max_body_bytes) {
        transfer->too_large = true;
        return 0;  // aborts the transfer
    }
    transfer->body->append(data, bytes);
    return bytes;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->request->cancelled && transfer->request->cancelled()) transfer->cancelled = true;
    return transfer->cancelled ? 1 : 0;
}

long whole_seconds_up(std::chrono::milliseconds time) {
    const long seconds = static_cast<long>((time.count() + 999) / 1000);
    return seconds < 1 ? 1 : seconds;
}

void apply_proxy(CURL* handle, const HttpProxy& proxy) {
    switch (proxy.kind) {
        case HttpProxy::Kind::library_default:
            return;
        case HttpProxy::Kind::none:
            // An empty proxy also keeps libcurl from reading the proxy environment.
            curl_easy_setopt(handle, CURLOPT_PROXY, "");
            return;
        case HttpProxy::Kind::server: {
            // libcurl copies string options, so the temporary may go.
            const std::string url = "http://" + proxy.server;
            curl_easy_setopt(handle, CURLOPT_PROXY, url.c_str());
            curl_easy_setopt(handle, CURLOPT_NOPROXY, kNoProxyHosts);
            return;
        }
    }
}

HttpOutcome outcome_of(CURLcode result, const Transfer& transfer) {
    if (transfer.too_large) return HttpOutcome::too_large;
    if (transfer.cancelled) return HttpOutcome::cancelled;
    if (result == CURLE_OK) return HttpOutcome::ok;
    if (result == CURLE_OPERATION_TIMEDOUT) return HttpOutcome::timed_out;
    return HttpOutcome::failed;
}

}  // namespace

HttpReply http_get(const HttpRequest& request) {
    HttpReply reply;
    std::unique_ptr<CURL, CurlHandleDeleter> handle(curl_easy_init());
    if (!handle) return reply;
    CURL* h = handle.get();
    Transfer transfer{&request, &reply.body};
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    if (!request.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    // A protocol list libcurl refuses would leave its permissive default in force.
    if (curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, allowed_redirect_protocols(request.url)) !=
            CURLE_OK)
        return reply;
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    // Fewer than one byte a second for the stall time counts as stalled.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, whole_seconds_up(request.stall_timeout));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    apply_proxy(h, request.proxy);
    const CURLcode result = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.outcome = outcome_of(result, transfer);
    if (reply.outcome != HttpOutcome::ok) reply.body.clear();
    return reply;
}

const char* allowed_redirect_protocols(std::string_view url) {
    constexpr std::string_view secure = "https:";
    const bool from_https =
        url.size() >= secure.size() && ::strncasecmp(url.data(), secure.data(), secure.size()) == 0;
    return from_https ? "https" : "http,https";
}

}  // namespace platform
