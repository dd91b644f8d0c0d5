/*
 * Sends one HTTP request at a time over a libcurl easy handle and multi handle that a client keeps
 * between requests. HttpClient::send resets the easy handle, sets its options from the request and
 * drives the transfer itself through the multi interface, so that it can ask between steps whether
 * to give up. The callbacks and the loop share one Transfer on the stack of send: whoever stops
 * the transfer notes the reason there, and outcome_of reads those notes before libcurl's own
 * result. A request turned down before the transfer starts returns the default reply, whose
 * outcome is failed.
 */
#include "platform/http.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <strings.h>

#include <chrono>
#include <cstdlib>

namespace platform {

namespace {

// Five redirects are followed and a sixth ends the transfer as failed, so an address that leads to
// itself is asked six times.
constexpr long kMaxRedirects = 5;

// libcurl holds its address as callback data, so it must outlive the transfer. send fills the
// first three fields by position; keep their order.
struct Transfer {
    const HttpRequest* request = nullptr;
    std::string* body = nullptr;
    CURL* handle = nullptr;
    std::size_t received = 0;
    bool too_large = false;
    bool cancelled = false;
    // Bytes sent and received so far, and when that count last grew.
    curl_off_t moved = -1;
    // Never compared while still at this default: no real count equals the -1 in moved, so the
    // first progress call sets the time.
    std::chrono::steady_clock::time_point last_moved{};
    bool stalled = false;
};

// libcurl takes a return value other than the number of bytes offered as an error and ends the
// transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    // Checked before the piece is kept, and the cap itself is allowed: with a cap of 16, 16 bytes
    // pass and the 17th ends the transfer.
    if (transfer->received + bytes > transfer->request->max_body_bytes) {
        transfer->too_large = true;
        return 0;  // aborts the transfer
    }
    transfer->received += bytes;
    if (transfer->request->body_sink) {
        curl_off_t announced = -1;
        curl_easy_getinfo(transfer->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        // A refusing sink sets no flag, so outcome_of falls through to failed.
        return transfer->request->body_sink(static_cast<std::int64_t>(announced), std::string_view(data, bytes))
                   ? bytes
                   : 0;
    }
    transfer->body->append(data, bytes);
    return bytes;
}

// Claims the whole line whatever the callback did, so on_header can watch but not stop a transfer.
// The lines of followed redirects come through here too.
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
    const auto* request = static_cast<const HttpRequest*>(user);
    request->on_header(std::string_view(data, size * count));
    return size * count;
}

// libcurl's low-speed floor averages over a span: a line that moves at under a byte a second
// would be cut while it moves, and a gap just past the limit after a fast start would not. What
// counts is the time since the last byte went either way, from the moment the connection is up
// (connecting has its own limit).
int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* transfer = static_cast<Transfer*>(user);
    const auto now = std::chrono::steady_clock::now();
    curl_off_t connected = 0;
    // Stays 0 until the connection, with its TLS handshake, is ready for the request.
    curl_easy_getinfo(transfer->handle, CURLINFO_PRETRANSFER_TIME_T, &connected);
    // Until the connection is up each call restarts the clock, so a slow connect never counts as a
    // stall. The count need only differ, not grow, so one that starts over also restarts it.
    if (connected == 0 || downloaded + uploaded != transfer->moved) {
        transfer->moved = downloaded + uploaded;
        transfer->last_moved = now;
        return 0;
    }
    if (now - transfer->last_moved < transfer->request->stall_timeout) return 0;
    // libcurl will report only that a callback aborted; this flag is what turns that into
    // timed_out.
    transfer->stalled = true;
    return 1;  // aborts the transfer
}

// Relies on the reset in send: the default case sets nothing and would otherwise inherit the proxy
// of the request before.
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
            // Takes the place of the no_proxy environment variable, which libcurl would consult
            // otherwise.
            curl_easy_setopt(handle, CURLOPT_NOPROXY, kNoProxyHosts);
            return;
        }
    }
}

// libcurl's built-in bundle path unless the environment names another, as OpenSSL's own tools
// honour it.
void apply_ca_bundle(CURL* handle) {
    // Read for each request, so a change applies from the next send on. An empty value counts as
    // unset.
    const char* file = std::getenv("SSL_CERT_FILE");
    if (file != nullptr && *file != '\0') curl_easy_setopt(handle, CURLOPT_CAINFO, file);
}

// libcurl passes header text on as given, so a line break inside it would start another header
// line.
bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    bool add(const std::string& line) {
        curl_slist* grown = curl_slist_append(list, line.c_str());
        // On failure libcurl leaves the old list as it was; keeping the pointer lets the
        // destructor free it.
        if (grown == nullptr) return false;
        list = grown;
        return true;
    }
};

// The method and body; false when the request cannot be expressed.
bool apply_method(CURL* h, const HttpRequest& request, HeaderList& headers) {
    if (request.method == "GET") return curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    if (request.method == "HEAD") return curl_easy_setopt(h, CURLOPT_NOBODY, 1L) == CURLE_OK;
    if (request.method.empty() || request.method.find_first_of(" \t\r\n") != std::string::npos) return false;
    // The explicit size lets a body hold zero bytes and makes an empty one go out with length 0.
    // libcurl does not copy the body, so the request must stay alive until the transfer ends.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    // The body option has already chosen POST; this changes only the verb on the request line.
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // A server that never answers "100 Continue" would cost a second per request.
    return headers.add("Expect:");
}

// The flags come first because a stopped transfer leaves only a general error code, and a
// cancelled one leaves none at all. libcurl's own time-out code covers both the connect limit and
// the total limit.
HttpOutcome outcome_of(CURLcode result, const Transfer& transfer) {
    if (transfer.too_large) return HttpOutcome::too_large;
    if (transfer.cancelled) return HttpOutcome::cancelled;
    if (transfer.stalled) return HttpOutcome::timed_out;
    if (result == CURLE_OK) return HttpOutcome::ok;
    if (result == CURLE_OPERATION_TIMEDOUT) return HttpOutcome::timed_out;
    return HttpOutcome::failed;
}

}  // namespace

// Open connections belong to the multi handle, so they survive the removal of the easy handle
// after each request. Either pointer may be null when libcurl cannot create it, which send checks.
struct HttpClient::Handles {
    CURLM* multi = curl_multi_init();
    CURL* easy = curl_easy_init();
    ~Handles() {
        curl_easy_cleanup(easy);
        curl_multi_cleanup(multi);
    }
};

HttpClient::HttpClient() : handles_(std::make_unique<Handles>()) {}

// Defined here because unique_ptr needs the complete Handles type to delete it.
HttpClient::~HttpClient() = default;

HttpReply HttpClient::send(const HttpRequest& request) {
    HttpReply reply;
    CURL* h = handles_->easy;
    CURLM* multi = handles_->multi;
    if (h == nullptr || multi == nullptr) return reply;
    // Drops the options of the previous request, such as its headers, verb and body, but not the
    // open connections.
    curl_easy_reset(h);
    HeaderList headers;
    for (const std::string& line : request.headers)
        if (has_line_break(line) || !headers.add(line)) return reply;
    if (has_line_break(request.user_agent) || !apply_method(h, request, headers)) return reply;
    Transfer transfer{&request, &reply.body, h};
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    if (!request.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
    if (headers.list != nullptr) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    // A protocol list libcurl refuses would leave its permissive default in force.
    if (curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, allowed_redirect_protocols(request.url)) !=
            CURLE_OK)
        return reply;
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    if (request.http1_1) curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    if (request.decode_compressed) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    apply_ca_bundle(h);
    // Otherwise libcurl may use SIGALRM to time name lookups, which does not go together with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    // libcurl calls on_progress only with this switched off, and the stall limit depends on that
    // call.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    // libcurl reads 0 as no limit, which kNoTotalTimeout is.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    if (request.on_header) {
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header_line);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &request);
    }
    char error_text[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    apply_proxy(h, request.proxy);

    if (curl_multi_add_handle(multi, h) != CURLM_OK) return reply;
    // Stands when the loop ends without a finished transfer, so an error of the multi interface
    // comes out as failed.
    CURLcode result = CURLE_FAILED_INIT;
    bool done = false;
    while (!done) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) break;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == h) {
                result = message->data.result;
                done = true;
            }
        }
        // Tested before the cancel callback, so a transfer that has just finished keeps its
        // result.
        if (done) break;
        if (request.cancelled && request.cancelled()) {
            transfer.cancelled = true;
            break;
        }
        // Returns early when a socket is ready, so the interval bounds the wait for a cancel and
        // does not slow the data down.
        if (curl_multi_poll(multi, nullptr, 0, static_cast<int>(kHttpCancelPoll.count()), nullptr) != CURLM_OK)
            break;
    }
    // Read after failures too: a refused redirect still reports its 302.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_multi_remove_handle(multi, h);
    // The header list dies with this call; the handle must not keep pointing at it.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    reply.short_body = result == CURLE_PARTIAL_FILE;
    reply.outcome = outcome_of(result, transfer);
    if (reply.outcome != HttpOutcome::ok) {
        // Pieces kept before the failure are dropped, so a cut-off body cannot be taken for a
        // whole one.
        reply.body.clear();
        if (transfer.cancelled) reply.error = "cancelled";
        else if (transfer.stalled) reply.error = fmt::format("nothing moved for {} ms", request.stall_timeout.count());
        else reply.error = error_text[0] != '\0' ? error_text : curl_easy_strerror(result);
    }
    return reply;
}

HttpReply http_send(const HttpRequest& request) {
    HttpClient client;
    return client.send(request);
}

HttpReply http_get(const HttpRequest& request) {
    if (request.method == "GET") return http_send(request);
    HttpRequest get = request;
    get.method = "GET";
    return http_send(get);
}

const char* allowed_redirect_protocols(std::string_view url) {
    // The colon belongs to the comparison, so a bare "https" does not count. The length is tested
    // first because a string_view need not end in a zero byte.
    constexpr std::string_view secure = "https:";
    const bool from_https =
        url.size() >= secure.size() && ::strncasecmp(url.data(), secure.data(), secure.size()) == 0;
    return from_https ? "https" : "http,https";
}

}  // namespace platform
