/*
 * Tests the choice of proxy in three layers: the pure parsing of lists and settings, the lookup in
 * the environment and the desktop file, and real requests over loopback. For the last, small
 * servers play the proxy and the direct target, and the request line each one recorded shows which
 * way a request went. Settings and environment variables belong to the whole process, so a fixture
 * resets both around each test that touches them.
 */
#include "config/network_proxy.h"

#include <sys/stat.h>

#include <chrono>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/settings.h"
#include "tests/support/fresh_settings.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::LoopbackHttpServer;
using testsupport::ScopedEnv;

// Clears every proxy variable and points the desktop settings at an empty folder.
class ProxyEnvironment {
public:
    // An absent value leaves the variable unset for the life of the object, so a proxy configured
    // on the machine that runs the tests can't leak into the results.
    ProxyEnvironment()
        : https_("https_proxy", std::nullopt),
          https_upper_("HTTPS_PROXY", std::nullopt),
          http_("http_proxy", std::nullopt),
          http_upper_("HTTP_PROXY", std::nullopt),
          all_("all_proxy", std::nullopt),
          all_upper_("ALL_PROXY", std::nullopt),
          no_("no_proxy", std::nullopt),
          no_upper_("NO_PROXY", std::nullopt),
          config_home_("XDG_CONFIG_HOME", dir_.path().string()) {}
    const testsupport::TempDir& config_home() const { return dir_; }

private:
    // Must stay the first member: members are built in the order of declaration, and config_home_
    // takes its value from this folder's path. Destruction runs backwards, so the variable is
    // restored before the folder goes.
    testsupport::TempDir dir_;
    ScopedEnv https_, https_upper_, http_, http_upper_, all_, all_upper_, no_, no_upper_,
        config_home_;
};

// A loopback server that answers "ok" to every request.
class OkServer {
public:
    OkServer()
        : server_([](const LoopbackHttpServer::Request&) {
              return LoopbackHttpServer::Response{200, "text/plain", "ok"};
          }) {}
    // The port is asked of the running server, so two servers in one test get different addresses.
    std::string address() const { return "127.0.0.1:" + std::to_string(server_.port()); }
    // The first request's line, or "" when none came. Valid once the client has its reply.
    std::string request_line() const {
        // The head is cut at its first line end, so "GET /local HTTP/1.1" comes back without the
        // header lines. A head without a line end would come back whole.
        const auto requests = server_.requests();
        return requests.empty() ? std::string()
                                : requests[0].head.substr(0, requests[0].head.find("\r\n"));
    }

private:
    LoopbackHttpServer server_;
};

// Performs a GET through the proxy of the settings; returns the body, or "" on failure.
std::string fetch(const std::string& url) {
    platform::HttpRequest request;
    request.url = url;
    // The proxy is read here for each fetch, so a test must set the mode and the environment
    // before it calls this.
    request.proxy = net::http_proxy();
    // Bounds a request that takes a wrong route: the test then fails with an empty body instead of
    // hanging.
    request.total_timeout = std::chrono::seconds(20);
    const platform::HttpReply reply = platform::http_get(request);
    return reply.outcome == platform::HttpOutcome::ok ? reply.body : std::string();
}

void set_network(const std::string& mode, const std::string& server) {
    config::update_settings([&](config::Settings& s) {
        s.network.proxy_mode = mode;
        s.network.proxy_server = server;
    });
}

// env_ is built before the constructor's body and destroyed after the destructor's, so both resets
// run with the proxy variables cleared and the desktop settings pointing at the empty folder.
class NetworkProxyTest : public testing::Test {
protected:
    NetworkProxyTest() { testsupport::fresh_settings(); }
    ~NetworkProxyTest() override { testsupport::fresh_settings(); }
    ProxyEnvironment env_;
};

TEST(ProxyList, PicksOneProxy) {
    struct Case {
        std::string list;
        std::string expected;
    };
    const Case cases[] = {
        {"http=a:80;https=b:443", "b:443"},
        {"http=h:80;a:3128;https=b:443", "a:3128"},  // a bare entry wins wherever it stands
        {"ftp=f:21 http=h:80", "h:80"},
        {"https=x;http=h:80", "h:80"},  // x has no port, so the https slot stays open
        {"https=x;https=y:1;http=h:80", "y:1"},
        {"HTTPS=b:443\thttp=h:80", "b:443"},
        {"socks=s:1080", ""},
        {"[fe80::1%3]:80", ""},
        {"a:b:80", ""},
        {"proxy:0", ""},
        {"socks5://p:1080", ""},
        {"http://Proxy:0080/", "Proxy:80"},
        {";; ;", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(net::parse_proxy_list(c.list), c.expected) << c.list;
}

TEST(ProxyList, CustomProxyOnlyInCustomMode) {
    // The braces fill the record by position, the mode first and then the server.
    EXPECT_EQ(net::custom_proxy({"custom", "proxy:8080"}), "proxy:8080");
    EXPECT_EQ(net::custom_proxy({"custom", ""}), "");
    EXPECT_EQ(net::custom_proxy({"system", "proxy:8080"}), "");
    EXPECT_EQ(net::custom_proxy({"none", "proxy:8080"}), "");
}

TEST_F(NetworkProxyTest, SystemProxyFromEnvironment) {
    EXPECT_EQ(net::system_proxy_for_curl(), "");
    {
        // The variables pile up within this block, so each expectation shows the newest one
        // winning over those still set.
        ScopedEnv all("all_proxy", "http://all:1");
        EXPECT_EQ(net::system_proxy_for_curl(), "all:1");
        ScopedEnv http("HTTP_PROXY", "http://plain:3128/");
        EXPECT_EQ(net::system_proxy_for_curl(), "plain:3128")
            << "a scheme's own proxy wins over all_proxy";
        ScopedEnv https("https_proxy", "secure:443");
        EXPECT_EQ(net::system_proxy_for_curl(), "secure:443");
    }
    // The block above has ended, so this is the only proxy variable left. With all_proxy still
    // set, the rejected socks entry would give way to it and the result would not be empty.
    ScopedEnv socks("https_proxy", "socks5://s:1080");
    EXPECT_EQ(net::system_proxy_for_curl(), "") << "only http proxies can be used";
}

TEST_F(NetworkProxyTest, SystemProxyFromDesktopSettings) {
    const auto file = env_.config_home() / "kioslaverc";
    // The file separates host and port with a space; the normal form joins them with a colon.
    testsupport::write_file(file,
                            "[Proxy Settings]\nProxyType=1\nhttpProxy=http://kde.example 8080\n");
    EXPECT_EQ(net::system_proxy_for_curl(), "kde.example:8080");
    testsupport::write_file(
        file, "[Proxy Settings]\nProxyType=1\nhttpProxy=http://h:1\nhttpsProxy=http://s:2\n");
    EXPECT_EQ(net::system_proxy_for_curl(), "s:2");
    testsupport::write_file(file,
                            "[Proxy Settings]\nProxyType=0\nhttpProxy=http://kde.example 8080\n");
    EXPECT_EQ(net::system_proxy_for_curl(), "") << "not a manual proxy";
    // Makes the desktop proxy valid again, so that the environment has a competitor to beat.
    testsupport::write_file(file,
                            "[Proxy Settings]\nProxyType=1\nhttpProxy=http://kde.example 8080\n");
    ScopedEnv http("http_proxy", "env:1");
    EXPECT_EQ(net::system_proxy_for_curl(), "env:1") << "the environment comes first";
}

TEST_F(NetworkProxyTest, DesktopSettingsThatAreNoRegularFileAreIgnored) {
    const auto file = env_.config_home() / "kioslaverc";
    std::filesystem::create_directories(file.parent_path());
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
    // plain open would hang the test.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(net::system_proxy_for_curl(), "") << "a FIFO, not waited on";
    std::filesystem::remove(file);
    // The device never reaches an end of file, so reading it whole would not finish. The link also
    // shows that the target's type counts, not the link's.
    std::filesystem::create_symlink("/dev/zero", file);
    EXPECT_EQ(net::system_proxy_for_curl(), "") << "a device";
}

TEST_F(NetworkProxyTest, CustomProxyCarriesTheRequest) {
    OkServer proxy;
    set_network("custom", proxy.address());
    // Names under .invalid never resolve, so the reply can only have come through the proxy.
    EXPECT_EQ(fetch("http://corvane-proxy-test.invalid/path"), "ok");
    // A client sends a proxy the whole URL in the request line, but an origin server only the
    // path.
    EXPECT_EQ(proxy.request_line(), "GET http://corvane-proxy-test.invalid/path HTTP/1.1");
}

TEST_F(NetworkProxyTest, SystemProxyCarriesTheRequest) {
    OkServer proxy;
    ScopedEnv http("http_proxy", "http://" + proxy.address() + "/");
    set_network("system", "");
    EXPECT_EQ(fetch("http://corvane-proxy-test.invalid/sys"), "ok");
    EXPECT_EQ(proxy.request_line(), "GET http://corvane-proxy-test.invalid/sys HTTP/1.1");
}

TEST_F(NetworkProxyTest, LoopbackBypassesTheProxy) {
    OkServer proxy;
    OkServer direct;
    set_network("custom", proxy.address());
    EXPECT_EQ(fetch("http://" + direct.address() + "/local"), "ok");
    EXPECT_EQ(direct.request_line(), "GET /local HTTP/1.1");
    EXPECT_EQ(proxy.request_line(), "");
}

TEST_F(NetworkProxyTest, AJsonPostGoesThroughTheProxyWithItsTwoHeaders) {
    OkServer proxy;
    set_network("custom", proxy.address());
    platform::HttpRequest post =
        net::json_post("http://corvane-proxy-test.invalid/chat", "t0ken", "{}", "application/json; charset=utf-8");
    // Comparing the whole list fixes the order and rules out further headers.
    EXPECT_EQ(post.headers,
              (std::vector<std::string>{"Content-Type: application/json; charset=utf-8", "Authorization: Bearer t0ken"}));
    EXPECT_EQ(net::json_post("http://x.invalid/", "", "{}").headers[0], "Content-Type: application/json");
    post.total_timeout = std::chrono::seconds(20);
    EXPECT_EQ(platform::http_send(post).body, "ok");
    EXPECT_EQ(proxy.request_line(), "POST http://corvane-proxy-test.invalid/chat HTTP/1.1");
}

TEST_F(NetworkProxyTest, NoneIgnoresTheEnvironment) {
    OkServer proxy;
    OkServer direct;
    // Without our empty proxy option libcurl would send even a loopback request to this proxy.
    ScopedEnv http("http_proxy", "http://" + proxy.address());
    // The mode must win over the server filled in here as well as over the variable; both name the
    // same proxy, so one check at the end covers them.
    set_network("none", proxy.address());
    EXPECT_EQ(fetch("http://" + direct.address() + "/direct"), "ok");
    EXPECT_EQ(direct.request_line(), "GET /direct HTTP/1.1");
    EXPECT_EQ(proxy.request_line(), "");
}

}  // namespace
