/*
 * Runs the HTTP client against small servers on the loopback address, in plain HTTP and over TLS,
 * and compares both the reply and what the server recorded. Most tests are tables: each case
 * starts a fresh server, takes a request whose limits are too long to matter and changes the
 * setting under test. The number of recorded requests is what shows that something was refused
 * before it was sent, or that a redirect was not followed. Where a handler has to name its own
 * server's address, it reads a pointer that is set after the server is built and before the client
 * is called.
 */
#include "platform/http.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/loopback_http_server.h"
#include "tests/support/test_support.h"

namespace {

using namespace std::chrono_literals;
using platform::HttpOutcome;
using platform::HttpReply;
using platform::HttpRequest;
using testsupport::LoopbackHttpServer;

// A loopback server answering every request with `body`.
LoopbackHttpServer::Handler answer(std::string body) {
    // The body is copied into each response, so one handler can answer any number of requests.
    return [body = std::move(body)](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::Response{200, "text/plain", body};
    };
}

// For tests in which the client has to end the request itself, by a time-out or a cancel.
LoopbackHttpServer::Handler never_answer() {
    return [](const LoopbackHttpServer::Request&) {
        LoopbackHttpServer::Response response;
        response.hang = true;
        return response;
    };
}

// A request with time-outs long enough not to fire unless the test lowers one.
HttpRequest loopback_request(const LoopbackHttpServer& server, const std::string& path = "/") {
    // The defaults of HttpRequest are shorter. A test that lowers one limit to a second or less
    // can be sure that this one fires first.
    HttpRequest request;
    request.url = server.base_url() + path;
    request.connect_timeout = 20s;
    request.stall_timeout = 20s;
    request.total_timeout = 30s;
    return request;
}

// A loopback port whose listen queue is full, so that a further connect is never answered.
class UnansweredPort {
public:
    // The port in the address stays 0, so the system picks a free one and getsockname reads it
    // back.
    UnansweredPort() : listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // The calls build on each other from left to right, and the first failure skips the rest.
        // With the shortest queue that can be asked for, a few connections are enough to fill it.
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("no loopback listener");
        port_ = ntohs(address.sin_port);
        // Connections that are never accepted fill the queue: it is full once one of them is in.
        for (int i = 0; i < 4; ++i) {
            // Non-blocking, because a connect that gets no answer would hold up the constructor.
            // Its result is ignored: it normally reports that the connection is still in progress.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            fillers_.push_back(fd);
            (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
        // The connects finish on their own time, so a test that went on at once might still find
        // room in the queue and be connected.
        if (!testsupport::poll_until([this] { return one_filler_connected(); }))
            throw std::runtime_error("no connection reached the listen queue");
    }
    ~UnansweredPort() {
        for (const int fd : fillers_) ::close(fd);
        ::close(listener_);
    }
    // A copy would close the same descriptors a second time.
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    // A non-blocking connect shows that it is over by making the socket writable. A failed one
    // does so as well, so the socket's error must also be 0. The poll time-out of 0 only looks;
    // the waiting is done by the caller.
    bool one_filler_connected() const {
        for (const int fd : fillers_) {
            pollfd p{fd, POLLOUT, 0};
            int error = 0;
            socklen_t size = sizeof error;
            if (::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0 &&
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0)
                return true;
        }
        return false;
    }

    int listener_;
    int port_ = 0;
    std::vector<int> fillers_;
};

// The cap is inclusive and a longer reply is refused whole, not cut to length.
TEST(HttpGet, BodyIsCapped) {
    struct Case {
        std::size_t body_bytes;
        std::size_t cap;
        HttpOutcome outcome;
    };
    // With a cap of 16, a body of 16 bytes passes and one of 17 does not. In the last case the cap
    // is passed only by the final byte, after earlier pieces were already stored, so it also shows
    // that the stored part is thrown away.
    const Case cases[] = {
        {0, 16, HttpOutcome::ok},
        {16, 16, HttpOutcome::ok},
        {17, 16, HttpOutcome::too_large},
        {300000, 300000, HttpOutcome::ok},  // arrives in many pieces
        {300000, 299999, HttpOutcome::too_large},
    };
    for (const Case& c : cases) {
        LoopbackHttpServer server(answer(std::string(c.body_bytes, 'b')));
        HttpRequest request = loopback_request(server);
        request.max_body_bytes = c.cap;
        const HttpReply reply = platform::http_get(request);
        EXPECT_EQ(reply.outcome, c.outcome) << c.body_bytes << " bytes, cap " << c.cap;
        EXPECT_EQ(reply.body.size(), c.outcome == HttpOutcome::ok ? c.body_bytes : 0u)
            << c.body_bytes << " bytes, cap " << c.cap;
        // The error text is empty exactly when the outcome is ok, so this holds for both kinds of
        // case.
        EXPECT_EQ(reply.error.empty(), c.outcome == HttpOutcome::ok) << reply.error;
    }
}

// An HTTP error status is still a completed transfer: the outcome is ok and the body of the 404 is
// kept.
TEST(HttpGet, ReplyCarriesStatusAndBody) {
    LoopbackHttpServer server([](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::Response{404, "text/plain", "gone"};
    });
    HttpRequest request = loopback_request(server, "/a?b=c");
    request.user_agent = "Probe/2";
    const HttpReply reply = platform::http_get(request);
    EXPECT_EQ(reply.outcome, HttpOutcome::ok) << "the status is the caller's to judge";
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, "gone");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/a?b=c");
    // The line end is part of the search, so nothing may follow the given user agent.
    EXPECT_NE(requests[0].head.find("User-Agent: Probe/2\r\n"), std::string::npos);
}

TEST(HttpGet, HeaderLinesReachTheCallerAndAFailureSaysWhy) {
    LoopbackHttpServer server(answer("ok"));
    HttpRequest request = loopback_request(server);
    std::vector<std::string> lines;
    // Copies each line, because the view points into memory that libcurl lends only for the length
    // of the call.
    request.on_header = [&](std::string_view line) { lines.emplace_back(line); };
    const HttpReply reply = platform::http_get(request);
    EXPECT_EQ(reply.outcome, HttpOutcome::ok);
    EXPECT_EQ(reply.error, "");
    ASSERT_FALSE(lines.empty());
    // A search that may match only at position 0, which makes it a prefix test: the status line
    // comes before the other header lines.
    EXPECT_EQ(lines.front().rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Content-Type: text/plain\r\n"), lines.end());

    HttpRequest refused;
    // Nothing is expected to listen on this port, so the connection is refused at once and no
    // limit has to run out.
    refused.url = "http://127.0.0.1:1/";
    const HttpReply failed = platform::http_get(refused);
    EXPECT_EQ(failed.outcome, HttpOutcome::failed);
    EXPECT_FALSE(failed.error.empty());
}

TEST(HttpGet, OnlyHttpAndHttpsAreSpoken) {
    HttpRequest request;
    // libcurl itself can read local files. Without the protocol list the outcome would be ok
    // wherever this file exists.
    request.url = "file:///etc/hostname";
    EXPECT_EQ(platform::http_get(request).outcome, HttpOutcome::failed);
}

TEST(HttpGet, EachTimeOutEndsTheRequest) {
    // Which time-out fired shows in its words, not in how long the request took. A connect
    // time-out has two wordings, after where libcurl's wait was when it fired.
    struct Case {
        const char* which;
        std::chrono::milliseconds connect, stall, total;
        bool unanswered_connect;
        std::vector<std::string> errors;  // one of them
    };
    // Each case sets one limit far below the other two. The words for a stall are the client's
    // own, with the limit in milliseconds; those for the other two come from libcurl.
    const Case cases[] = {
        {"stall", 20s, 1s, 30s, false, {"nothing moved for 1000 ms"}},
        {"total", 20s, 20s, 300ms, false, {"Operation timed out after"}},
        {"connect", 300ms, 20s, 30s, true, {"Failed to connect", "Connection timeout after"}},
    };
    for (const Case& c : cases) {
        LoopbackHttpServer server(never_answer());
        // Built for each case, though only the connect case sends its request there.
        const UnansweredPort port;
        HttpRequest request = loopback_request(server);
        if (c.unanswered_connect) request.url = port.url();
        request.connect_timeout = c.connect;
        request.stall_timeout = c.stall;
        request.total_timeout = c.total;
        const HttpReply reply = platform::http_get(request);
        EXPECT_EQ(reply.outcome, HttpOutcome::timed_out) << c.which;
        EXPECT_TRUE(std::any_of(c.errors.begin(), c.errors.end(),
                                [&](const std::string& words) { return reply.error.find(words) != std::string::npos; }))
            << c.which << ": " << reply.error;
        // One recorded request shows that the stall and total limits fired while waiting for the
        // answer; none shows that the connect case never reached this server.
        EXPECT_EQ(server.requests().size(), c.unanswered_connect ? 0u : 1u) << c.which;
    }
}

TEST(HttpGet, CancelAbandonsTheTransfer) {
    LoopbackHttpServer server(never_answer());
    // Atomic because two threads use them: the callback runs on the thread inside http_get, while
    // the canceller reads the count and sets the flag.
    std::atomic<bool> cancel{false};
    std::atomic<int> asked{0};
    HttpRequest request = loopback_request(server);
    request.cancelled = [&] {
        ++asked;
        return cancel.load();
    };
    std::thread canceller([&] {
        // Waits until the request has arrived, so the cancel meets a transfer under way. If none
        // arrives the flag stays unset, the request ends some other way and the outcome check
        // below fails.
        if (!server.wait_for_requests(1, 30s)) return;
        // Past the first polls, so the flag is seen by a later one.
        const int before = asked.load();
        // If the callback has been asked 4 times by now, the flag is set once the count is 7.
        testsupport::poll_until([&] { return asked.load() >= before + 3; });
        cancel.store(true);
    });
    const HttpReply reply = platform::http_get(request);
    // The thread refers to locals of this test, so it must have ended before they go out of scope.
    canceller.join();
    EXPECT_EQ(reply.outcome, HttpOutcome::cancelled);
    // The server sees the connection go away, so the client has really dropped the transfer and
    // not just stopped waiting for it.
    EXPECT_TRUE(server.wait_for_abandoned(1, 30s));
}

// A server echoing nothing but recording what came.
LoopbackHttpServer::Handler ok_answer() { return answer("ok"); }

// Compares the verb, target, headers and body as the server read them with what the request held.
TEST(HttpSend, MethodHeadersAndBodyArriveAsGiven) {
    struct Case {
        std::string method;
        std::vector<std::string> headers;
        std::string body;
        std::string sent_body;  // what the server reads
    };
    // Large enough that libcurl may ask the server for "100 Continue" before it sends the body.
    const std::string big(70000, 'j');
    // The empty POST must still arrive as a POST, and the body given with a GET must not be sent.
    const Case cases[] = {
        {"POST", {"Content-Type: application/json", "Authorization: Bearer t0k"}, R"({"a":1})", R"({"a":1})"},
        {"POST", {}, "", ""},
        {"POST", {"Content-Type: application/json"}, big, big},  // no wait for "100 Continue"
        {"PUT", {"X-Mode: put"}, "put-body", "put-body"},
        {"GET", {"X-Mode: get"}, "ignored", ""},
    };
    for (const Case& c : cases) {
        LoopbackHttpServer server(ok_answer());
        HttpRequest request = loopback_request(server, "/v1/x");
        request.method = c.method;
        request.headers = c.headers;
        request.body = c.body;
        // Below the one second that libcurl waits for "100 Continue", so the large POST would time
        // out here if the client still asked for it.
        request.total_timeout = 900ms;
        const HttpReply reply = platform::http_send(request);
        EXPECT_EQ(reply.outcome, HttpOutcome::ok) << c.method;
        EXPECT_EQ(reply.body, "ok") << c.method;
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u) << c.method;
        EXPECT_EQ(requests[0].method, c.method);
        EXPECT_EQ(requests[0].target, "/v1/x");
        EXPECT_EQ(requests[0].body, c.sent_body) << c.method;
        // The line break in front ties the match to the start of a header line.
        for (const std::string& line : c.headers)
            EXPECT_NE(requests[0].head.find("\r\n" + line), std::string::npos) << line;
    }
}

// Each case would change the request on the wire if its text were passed on, or has no verb to
// send.
TEST(HttpSend, LineBreaksInHeadersOrMethodSendNothing) {
    struct Case {
        const char* what;
        std::string method;
        std::string header;
        std::string user_agent;
    };
    // A lone LF is tested next to CR LF because many servers accept it as a line end. The user
    // agent has a case of its own since it does not travel in the header list.
    const Case cases[] = {
        {"header", "POST", "Authorization: Bearer a\r\nX-Injected: 1", ""},
        {"bare LF", "POST", "Authorization: Bearer a\nX-Injected: 1", ""},
        {"user agent", "GET", "", "Probe\r\nX-Injected: 1"},
        {"method", "POST /x HTTP/1.1\r\n", "", ""},
        {"empty method", "", "", ""},
    };
    for (const Case& c : cases) {
        LoopbackHttpServer server(ok_answer());
        HttpRequest request = loopback_request(server);
        request.method = c.method;
        // An empty header in the table means that the case is about something else, so no line is
        // added.
        if (!c.header.empty()) request.headers = {c.header};
        request.user_agent = c.user_agent;
        EXPECT_EQ(platform::http_send(request).outcome, HttpOutcome::failed) << c.what;
        // The outcome alone could also come from a failed transfer; an empty record shows that the
        // refusal came first.
        EXPECT_TRUE(server.requests().empty()) << c.what;
    }
}

// Sends three requests through one client, so anything left on the reused handle by one of them
// would show in the next.
TEST(HttpClient, EachRequestStartsFromItsOwnOptions) {
    LoopbackHttpServer server(ok_answer());
    platform::HttpClient client;
    HttpRequest post = loopback_request(server, "/first");
    post.method = "POST";
    post.headers = {"Authorization: Bearer t0k"};
    post.body = "body";
    post.user_agent = "Probe/2";
    EXPECT_EQ(client.send(post).outcome, HttpOutcome::ok);
    HttpRequest capped = loopback_request(server, "/second");
    // The body "ok" has two bytes, so a cap of 1 aborts this transfer midway. The third request
    // then shows that the client still works after an abort.
    capped.max_body_bytes = 1;
    EXPECT_EQ(client.send(capped).outcome, HttpOutcome::too_large);
    EXPECT_EQ(client.send(loopback_request(server, "/third")).body, "ok");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    // Starts at 1: the first request is the one that rightly carries the header, the body and the
    // user agent.
    for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, "GET") << requests[i].target;
        EXPECT_TRUE(requests[i].body.empty()) << requests[i].target;
        EXPECT_EQ(requests[i].head.find("Authorization"), std::string::npos) << requests[i].target;
        EXPECT_EQ(requests[i].head.find("Probe/2"), std::string::npos) << requests[i].target;
    }
}

// A server whose "/moved" sends the client on to `location`.
LoopbackHttpServer::Handler moving_to(std::string location) {
    // Any target but "/moved" gets a plain 200, so a redirect to another path on the same server
    // ends there.
    return [location = std::move(location)](const LoopbackHttpServer::Request& request) {
        LoopbackHttpServer::Response response{200, "text/plain", "arrived"};
        if (request.target == "/moved") {
            response.status = 302;
            response.body = "moved";
            response.location = location;
        }
        return response;
    };
}

// The status and the number of requests together tell where the client stopped.
TEST(HttpGet, Redirects) {
    struct Case {
        const char* what;
        std::string location;  // "@" stands for the server's own address
        bool follow;
        HttpOutcome outcome;
        long status;
        std::string body;
        std::size_t requests;
    };
    // The loop makes six requests, the first and the five redirects that are followed, and ends
    // with the status of the last 302. The ftp address is refused before anything is sent to it,
    // so one request is recorded.
    const Case cases[] = {
        {"not followed unless asked", "@/there", false, HttpOutcome::ok, 302, "moved", 1},
        {"http to http", "@/there", true, HttpOutcome::ok, 200, "arrived", 2},
        {"a loop ends", "@/moved", true, HttpOutcome::failed, 302, "", 6},
        {"outside http and https", "ftp://127.0.0.1/x", true, HttpOutcome::failed, 302, "", 1},
    };
    for (const Case& c : cases) {
        std::string location = c.location;
        // The handler needs the server's address, which exists only once the server is built. It
        // captures this pointer by reference and so sees the value assigned below, before the
        // first request.
        LoopbackHttpServer* self = nullptr;
        LoopbackHttpServer server([&](const LoopbackHttpServer::Request& request) {
            std::string target = location;
            // Turns "@/there" into the base address followed by "/there"; an address without the
            // sign is used as it stands.
            if (target.front() == '@') target = self->base_url() + target.substr(1);
            return moving_to(target)(request);
        });
        self = &server;
        HttpRequest request = loopback_request(server, "/moved");
        request.follow_redirects = c.follow;
        const HttpReply reply = platform::http_get(request);
        EXPECT_EQ(reply.outcome, c.outcome) << c.what;
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_EQ(reply.body, c.body) << c.what;
        EXPECT_EQ(server.requests().size(), c.requests) << c.what;
    }
}

TEST(HttpRedirectRule, HttpsNeverLeadsToHttp) {
    struct Case {
        std::string url;
        std::string protocols;
    };
    // The scheme is compared without regard to letter case. A bare "https" lacks the colon and is
    // treated like any other address that is not https.
    const Case cases[] = {
        {"https://example.org/a", "https"},
        {"HTTPS://example.org/a", "https"},
        {"http://example.org/a", "http,https"},
        {"https", "http,https"},
        {"", "http,https"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::allowed_redirect_protocols(c.url), c.protocols) << c.url;
}

// Lets a unique_ptr free the handle, also when an ASSERT leaves the test early.
struct EasyHandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// Checks on plain http that libcurl takes the list made for an https start and refuses an http
// redirect under it.
TEST(HttpRedirectRule, LibcurlRefusesARedirectOutsideTheList) {
    // The start address only selects the protocol list. The transfer itself goes to the plain
    // loopback server in both rounds, so no certificate is needed.
    for (const char* start : {"https://example.org/", "http://example.org/"}) {
        LoopbackHttpServer* self = nullptr;
        LoopbackHttpServer server([&](const LoopbackHttpServer::Request& request) {
            return moving_to(self->base_url() + "/there")(request);
        });
        self = &server;
        std::unique_ptr<CURL, EasyHandleDeleter> handle(curl_easy_init());
        const std::string url = server.base_url() + "/moved";
        curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle.get(), CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT, 20L);
        // The plus sign turns the lambda into a plain function pointer, which a variadic C
        // function needs. The callback discards the body, which libcurl would otherwise print.
        curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION,
                         +[](char*, size_t size, size_t count, void*) { return size * count; });
        // Must hold before the transfer is worth running: with a refused list libcurl would fall
        // back on its own, and the result would say nothing about ours.
        ASSERT_EQ(curl_easy_setopt(handle.get(), CURLOPT_REDIR_PROTOCOLS_STR,
                                   platform::allowed_redirect_protocols(start)),
                  CURLE_OK);
        const CURLcode result = curl_easy_perform(handle.get());
        const bool from_https = std::string(start).starts_with("https");
        // Under the https list the redirect to http ends with libcurl's code for a protocol that
        // is not allowed; under the other list it is followed.
        EXPECT_EQ(result, from_https ? CURLE_UNSUPPORTED_PROTOCOL : CURLE_OK) << start;
        EXPECT_EQ(server.requests().size(), from_https ? 1u : 2u) << start;
    }
}

}  // namespace

namespace {

TEST(HttpTls, TheCertificateIsCheckedAgainstTheNamedBundle) {
    struct Case {
        const char* what;
        bool trust_the_test_ca;
        std::string host;  // in place of 127.0.0.1
        HttpOutcome outcome;
    };
    // The test certificate is good for both the address and the name. In the last case no bundle
    // is named, so libcurl uses its own, which does not know the test authority, and the handshake
    // fails.
    const Case cases[] = {
        {"trusted", true, "127.0.0.1", HttpOutcome::ok},
        {"the name on the certificate", true, "localhost", HttpOutcome::ok},
        {"system bundle only", false, "127.0.0.1", HttpOutcome::failed},
    };
    for (const Case& c : cases) {
        LoopbackHttpServer server(answer("secret"), LoopbackHttpServer::Transport::https);
        // The client reads the variable while it sends, so this object has to live until the
        // request is over.
        const testsupport::ScopedEnv bundle(
            "SSL_CERT_FILE", c.trust_the_test_ca ? server.ca_file().string() : std::optional<std::string>());
        HttpRequest request = loopback_request(server);
        // Replaces the address from loopback_request, because the host is what the certificate is
        // checked against.
        request.url = "https://" + c.host + ":" + std::to_string(server.port()) + "/";
        const HttpReply reply = platform::http_send(request);
        EXPECT_EQ(reply.outcome, c.outcome) << c.what;
        EXPECT_EQ(reply.body, c.outcome == HttpOutcome::ok ? "secret" : "") << c.what;
    }
}

// Checks the test server itself, since other tests rely on its delays, padding and records.
TEST(LoopbackFake, DelaysPadsAndRecordsOverTls) {
    LoopbackHttpServer server(
        [](const LoopbackHttpServer::Request& request) {
            LoopbackHttpServer::Response response{200, "application/json", R"({"a":1})"};
            // Pads the seven characters of the JSON text up to 4096 bytes. The check below for a
            // space right after the closing brace shows where the padding begins.
            response.size = 4096;
            // The 300 ms stay well within the limits of the request. The 60 s lie beyond its total
            // of 30 s, so that exchange cannot end with an answer.
            response.delay = request.target == "/slow" ? 300ms : request.target == "/late" ? 60s : 0ms;
            return response;
        },
        LoopbackHttpServer::Transport::https);
    const testsupport::ScopedEnv bundle("SSL_CERT_FILE", server.ca_file().string());
    HttpRequest request = loopback_request(server, "/slow");
    request.method = "POST";
    request.headers = {"Content-Type: application/json", "X-Api-Key: k1"};
    request.body = "{}";
    const HttpReply reply = platform::http_send(request);
    EXPECT_EQ(reply.outcome, HttpOutcome::ok);
    EXPECT_EQ(reply.body.size(), 4096u);
    EXPECT_TRUE(reply.body.starts_with(R"({"a":1} )"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // Header names are looked up without regard to letter case, and an absent one gives an empty
    // string.
    EXPECT_EQ(requests[0].header("x-api-key"), "k1");
    EXPECT_EQ(requests[0].header("CONTENT-TYPE"), "application/json");
    EXPECT_EQ(requests[0].header("X-Absent"), "");
    EXPECT_EQ(requests[0].body, "{}");

    // A client that gives up during the delay, once its request is in, counts as abandoned.
    request.url = server.base_url() + "/late";
    // The record still holds the first request, so a count of 2 means that this one has arrived
    // and is being delayed.
    request.cancelled = [&server] { return server.requests().size() >= 2; };
    EXPECT_EQ(platform::http_send(request).outcome, HttpOutcome::cancelled);
    EXPECT_TRUE(server.wait_for_abandoned(1, 30s));
}

}  // namespace

namespace {

TEST(HttpTls, ARedirectNeverLeadsDownToHttp) {
    // A working server that would answer the redirect. Its empty record therefore shows that the
    // client refused to go there, not that the address could not be reached.
    LoopbackHttpServer plain(answer("plain"));
    LoopbackHttpServer secure(moving_to(plain.base_url() + "/there"), LoopbackHttpServer::Transport::https);
    const testsupport::ScopedEnv bundle("SSL_CERT_FILE", secure.ca_file().string());
    HttpRequest request = loopback_request(secure, "/moved");
    request.follow_redirects = true;
    const HttpReply reply = platform::http_send(request);
    EXPECT_EQ(reply.outcome, HttpOutcome::failed);
    // The status is that of the redirect itself, the last response the client received.
    EXPECT_EQ(reply.status, 302);
    EXPECT_TRUE(plain.requests().empty());
}

}  // namespace

namespace platform {
namespace {

// With a sink the reply's body stays empty even on success, and a connection that ends early is
// told apart from a sink that refuses.
TEST(HttpBodySink, PiecesGoToTheSinkAndAShortBodyIsNamed) {
    struct Case {
        const char* name;
        std::size_t body;
        std::size_t announced;
        bool sink_accepts;
        HttpOutcome outcome;
        bool short_body;
        std::int64_t seen_announced;
    };
    // An announced length of 0 leaves the server to state the real one, as the value seen by the
    // sink shows. With 1000 announced and 999 sent, the body is short by one byte and the transfer
    // fails.
    const Case cases[] = {
        {"whole", 200000, 0, true, HttpOutcome::ok, false, 200000},
        {"one byte short", 999, 1000, true, HttpOutcome::failed, true, 1000},
        {"refused by the sink", 5000, 0, false, HttpOutcome::failed, false, 5000},
    };
    for (const Case& c : cases) {
        testsupport::LoopbackHttpServer server([&](const testsupport::LoopbackHttpServer::Request&) {
            testsupport::LoopbackHttpServer::Response response{200, "application/octet-stream", std::string(c.body, 'x')};
            response.announced_length = c.announced;
            return response;
        });
        HttpRequest request;
        request.url = server.base_url() + "/file";
        std::size_t received = 0;
        // Neither a length nor the -1 that stands for an unknown one, so a sink that was never
        // called would show.
        std::int64_t announced = -2;
        request.body_sink = [&](std::int64_t length, std::string_view piece) {
            received += piece.size();
            announced = length;
            return c.sink_accepts;
        };
        const HttpReply reply = http_send(request);
        EXPECT_EQ(reply.outcome, c.outcome) << c.name;
        EXPECT_EQ(reply.short_body, c.short_body) << c.name;
        EXPECT_TRUE(reply.body.empty()) << c.name;
        EXPECT_EQ(announced, c.seen_announced) << c.name;
        // A refusing sink sees only the first piece, whose size is up to libcurl and the network,
        // so there is no fixed number to compare.
        if (c.sink_accepts) {
            EXPECT_EQ(received, c.body) << c.name;
        }
    }
}

}  // namespace
}  // namespace platform
