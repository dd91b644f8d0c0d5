/*
 * Runs the update check against two loopback HTTPS servers that play the web site and the
 * repository, with a fixed clock and a registry file in a temporary directory. A test sets the
 * body each server gives, writes registry values as an earlier check would leave them, and calls
 * run_update_check or fetch_feed. It then looks at the result, the registry and the requests
 * received. Tables whose cases must not affect each other delete the registry file before each
 * case.
 */
#include "services/misc/update_checker.h"

#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "platform/named_lock.h"
#include "platform/utf16.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/test_support.h"

namespace updates {
namespace {

using namespace std::chrono_literals;
using Server = testsupport::LoopbackHttpServer;

constexpr std::int64_t kNow = 1'800'000'000;

// The two sources as loopback TLS servers that answer with whatever the test sets.
class UpdateCheck : public ::testing::Test {
protected:
    UpdateCheck() {
        // The prefixes name the loopback servers too, because parse_feed rejects a link that
        // starts with neither prefix of the sources it is given.
        environment.sources = {site.base_url() + "/releases/corvane-ime/update.json",
                               repo.base_url() + "/corvane/corvane-ime/main/updates/latest.json",
                               site.base_url() + "/releases/corvane-ime/",
                               repo.base_url() + "/corvane/corvane-ime/releases/download/"};
        environment.now_seconds = [] { return kNow; };
        environment.read_budget = 2s;
    }

    // A feed that parse_feed accepts for these sources. Both links end in the file name, so a test
    // that gives each server another name can tell whose feed was kept.
    std::string feed(const std::string& version, const std::string& file = "setup.exe") const {
        return nlohmann::json{{"schema", 1},
                              {"product", "corvane-ime"},
                              {"version", version},
                              {"notes", ""},
                              {"platforms",
                               {{"windows",
                                 {{"url", environment.sources.website_prefix + version + "/" + file},
                                  {"githubUrl", environment.sources.repository_prefix + "v" + version + "/" + file},
                                  {"sha256", std::string(64, '0')},
                                  {"bytes", 10}}}}}}
            .dump();
    }
    static Server::Response answer(const std::string* body) {
        if (!body) return {.status = 404, .body = "{}"};
        return {.body = *body};
    }
    std::size_t requests() const { return site.requests().size() + repo.requests().size(); }
    // Parses a stored feed with the test's own sources, as the default prefixes would reject
    // loopback links. A missing value and a rejected one both give an empty string.
    std::string stored_version(std::string_view name = "Latest") const {
        const auto parsed = parse_feed(read_registry_value(name), kPlatformKey, environment.sources);
        return parsed ? parsed->version : "";
    }

    // The order of the members matters: the directory comes before the variables that point into
    // it, and the servers before the CA file and addresses taken from them.
    testsupport::TempDir dir;
    testsupport::ScopedEnv hive{"CORVANE_REGISTRY_HKCU", (dir / "hkcu.toml").string()};
    testsupport::ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path().string()};
    // The handlers read these at each request, so a test may change a body between checks; an
    // empty optional means 404. Declared before the servers so that they outlive them.
    std::optional<std::string> site_body, repo_body;
    Server site{[this](const Server::Request&) { return answer(site_body ? &*site_body : nullptr); },
                Server::Transport::https};
    Server repo{[this](const Server::Request&) { return answer(repo_body ? &*repo_body : nullptr); },
                Server::Transport::https};
    testsupport::ScopedEnv trust{"SSL_CERT_FILE", site.ca_file().string()};
    UpdateEnvironment environment;
};

TEST_F(UpdateCheck, FetchesBothSourcesAndKeepsTheNewest) {
    struct Case {
        const char* name;
        std::optional<std::string> site, repo;  // nullopt: 404
        std::string latest_before;
        std::u16string status;
        std::string latest_after;
        bool success;
    };
    // The running version is 0.1.7, so 0.1.7 from both sources is nothing new and is not stored. A
    // newer version from a single source is stored and reported, yet Success stays empty because
    // the other source did not answer. With 0.2.0 stored and 0.1.9 fetched, the stored feed stays
    // and the status names it.
    const Case cases[] = {
        {"0.1.9 and 0.1.8", "0.1.9", "0.1.8", "", u"发现新版本 0.1.9", "0.1.9", true},
        {"both 0.1.7", "0.1.7", "0.1.7", "", u"已是最新版本", "", true},
        {"one source", "0.1.8", std::nullopt, "", u"发现新版本 0.1.8", "0.1.8", false},
        {"one source, nothing new", std::nullopt, "0.1.7", "", u"已检查一个来源，另一来源暂时无法连接", "", false},
        {"none", std::nullopt, std::nullopt, "", u"暂时无法连接更新服务，请稍后重试", "", false},
        {"older than stored", "0.1.9", "0.1.9", "0.2.0", u"发现新版本 0.2.0", "0.2.0", true},
        {"stored not newer than running", "0.1.7", "0.1.7", "0.1.7", u"已是最新版本", "0.1.7", true},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(dir / "hkcu.toml");
        if (!c.latest_before.empty()) write_registry_value("Latest", feed(c.latest_before));
        site_body = c.site ? std::optional(feed(*c.site)) : std::nullopt;
        repo_body = c.repo ? std::optional(feed(*c.repo, "other.exe")) : std::nullopt;
        const UpdateCheckResult result = run_update_check(false, environment);
        EXPECT_EQ(platform::utf16_to_utf8(result.status), platform::utf16_to_utf8(c.status)) << c.name;
        EXPECT_EQ(stored_version(), c.latest_after) << c.name;
        // The attempt is recorded whatever the sources answered, the success only when both did.
        EXPECT_EQ(read_registry_value("Attempt"), std::to_string(kNow)) << c.name;
        EXPECT_EQ(read_registry_value("Success"), c.success ? std::to_string(kNow) : "") << c.name;
        EXPECT_TRUE(result.fetched) << c.name;
        EXPECT_EQ(result.sources_answered, std::size_t{c.site.has_value()} + std::size_t{c.repo.has_value()}) << c.name;
    }
    // Equal versions: the web site's feed wins.
    std::filesystem::remove(dir / "hkcu.toml");
    site_body = feed("0.1.8");
    repo_body = feed("0.1.8", "other.exe");
    ASSERT_TRUE(run_update_check(false, environment).latest);
    // Only the web site's feed names setup.exe, so the stored link shows which feed won the tie.
    EXPECT_NE(load_cached_latest(environment.sources)->url.find("setup.exe"), std::string::npos);
}

TEST_F(UpdateCheck, ChecksOnlyWhenDueUnlessForced) {
    site_body = feed("0.1.9");
    repo_body = feed("0.1.9");
    struct Case {
        const char* name;
        std::string automatic;
        // Seconds before kNow at which the stored times lie; a negative age puts the time in the
        // future.
        std::int64_t success_age, attempt_age;
        bool force;
        bool fetched;
        // Why it was not fetched, the time that says so and when the next check is due.
        CheckSkipped skipped;
        std::int64_t last, next;
        std::string status;
    };
    constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();
    const std::string found = "发现新版本 0.1.9", idle = "自动检查官网与 GitHub 的新版本";
    // A check is due once the last success is 86,400 s and the last attempt 600 s old, so the
    // first case sits on both limits. One second short gives kNow + 1: kNow - 86399 + 86400, or
    // kNow - 599 + 600. A future success counts as recent, and at the largest 64-bit value the
    // next time stays there instead of overflowing. The text 0 switches automatic checks off,
    // while 00 and an empty value leave them on.
    const Case cases[] = {
        {"due", "", 86400, 600, false, true, CheckSkipped::no, 0, 0, found},
        {"success 86,399 s old", "", 86399, 100000, false, false, CheckSkipped::recent_success, kNow - 86399, kNow + 1,
         idle},
        {"attempt 599 s old", "1", 100000, 599, false, false, CheckSkipped::recent_attempt, kNow - 599, kNow + 1, idle},
        {"success in the future", "", -5, 100000, false, false, CheckSkipped::recent_success, kNow + 5,
         kNow + 86405, idle},
        {"success at the latest time", "", kNow - kLatest, 100000, false, false, CheckSkipped::recent_success,
         kLatest, kLatest, idle},
        // Off, nothing is checked by itself, and the status does not say it is.
        {"automatic off", "0", 100000, 100000, false, false, CheckSkipped::automatic_off, 0, 0, "已关闭自动检查新版本"},
        {"automatic off, forced", "0", 0, 0, true, true, CheckSkipped::no, 0, 0, found},
        {"automatic 00", "00", 100000, 100000, false, true, CheckSkipped::no, 0, 0, found},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(dir / "hkcu.toml");
        write_registry_value("Automatic", c.automatic);
        write_registry_value("Success", std::to_string(kNow - c.success_age));
        write_registry_value("Attempt", std::to_string(kNow - c.attempt_age));
        // The servers' request lists grow over the cases, so each case counts the difference: one
        // request per source when a check runs.
        const std::size_t before = requests();
        const UpdateCheckResult result = run_update_check(c.force, environment);
        EXPECT_EQ(requests() - before, c.fetched ? 2u : 0u) << c.name;
        EXPECT_EQ(result.skipped, c.skipped) << c.name;
        EXPECT_EQ(result.last, c.last) << c.name;
        EXPECT_EQ(result.next, c.next) << c.name;
        EXPECT_EQ(result.fetched, c.fetched) << c.name;
        EXPECT_EQ(platform::utf16_to_utf8(result.status), c.status) << c.name;
    }
}

// The check is forced, so no due time can be what stops it: with the lock taken it reports a check
// in progress, sends nothing and leaves Attempt unwritten.
TEST_F(UpdateCheck, AHeldLockMeansAnotherCheckIsUnderWay) {
    site_body = feed("0.1.9");
    repo_body = feed("0.1.9");
    const platform::NamedLock held = platform::NamedLock::acquire(kCheckLockName, 1s);
    ASSERT_TRUE(held.held());
    const UpdateCheckResult result = run_update_check(true, environment);
    EXPECT_EQ(platform::utf16_to_utf8(result.status), "正在检查官网与 GitHub…");
    EXPECT_EQ(requests(), 0u);
    EXPECT_EQ(read_registry_value("Attempt"), "");
}

TEST_F(UpdateCheck, HostileOrWrongSourcesGiveNoFeed) {
    site_body = feed("0.1.9");
    EXPECT_TRUE(fetch_feed(environment.sources.website_feed, environment));
    std::string padded = feed("0.1.9");
    // The spaces go in before the closing brace, so the text stays valid JSON and its length of
    // 65,537 bytes is the one reason to reject it.
    padded.insert(padded.size() - 1, std::string(kMaxFeedBytes + 1 - padded.size(), ' '));
    site_body = padded;
    EXPECT_FALSE(fetch_feed(environment.sources.website_feed, environment));

    std::string url = environment.sources.website_feed;
    url.replace(0, 5, "http");
    const std::size_t before = requests();
    EXPECT_FALSE(fetch_feed(url, environment));
    EXPECT_EQ(requests(), before);

    // The read budget counts from the first read of the body: a head that comes later than the
    // budget is no fault, a body that trickles on past it is.
    environment.read_budget = 1s;
    struct Slow {
        const char* name;
        Server::Response response;
        bool feed;
    };
    // With a budget of 1 s, a head held back for 3 s still gives a feed. The endless body sends
    // something every 50 ms, so a limit on silence alone would not end it.
    const Slow slow_cases[] = {
        {"a late head", {.body = feed("0.1.9"), .delay = 3s}, true},
        {"a trickling body", {.body = " ", .endless = true, .pause = 50ms}, false},
    };
    for (const Slow& c : slow_cases) {
        // Trusted through its own CA file until the end of the iteration. The feed's links still
        // name the fixture's servers and so pass the prefix rule.
        Server slow([&](const Server::Request&) { return c.response; }, Server::Transport::https);
        testsupport::ScopedEnv trust_slow("SSL_CERT_FILE", slow.ca_file().string());
        EXPECT_EQ(fetch_feed(slow.base_url() + "/releases/corvane-ime/update.json", environment).has_value(), c.feed)
            << c.name;
    }
}

TEST_F(UpdateCheck, ACompressedFeedIsAskedForAndUnpacked) {
    // Valid JSON of 65,537 bytes, mostly spaces, which packs to far less than the limit; the limit
    // therefore has to hold for the unpacked text.
    std::string padded = feed("0.1.9");
    padded.insert(padded.size() - 1, std::string(kMaxFeedBytes + 1 - padded.size(), ' '));
    struct Case {
        const char* name;
        testsupport::ContentCoding coding;
        std::string feed;
        std::optional<std::string> version;
    };
    const Case cases[] = {
        {"gzip", testsupport::ContentCoding::gzip, feed("0.1.9"), "0.1.9"},
        {"deflate", testsupport::ContentCoding::deflate, feed("0.1.9"), "0.1.9"},
        {"over 64 KiB once unpacked", testsupport::ContentCoding::gzip, padded, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string name = c.coding == testsupport::ContentCoding::gzip ? "gzip" : "deflate";
        const Server::Response response{.body = testsupport::encoded_body(c.feed, c.coding),
                                         .headers = {"Content-Encoding: " + name}};
        Server packed([&](const Server::Request&) { return response; }, Server::Transport::https);
        testsupport::ScopedEnv trust_packed("SSL_CERT_FILE", packed.ca_file().string());
        const std::optional<Feed> got =
            fetch_feed(packed.base_url() + "/releases/corvane-ime/update.json", environment);
        EXPECT_EQ(got ? std::optional<std::string>(got->version) : std::nullopt, c.version) << c.name;
        ASSERT_EQ(packed.requests().size(), 1u) << c.name;
        const std::string asked = packed.requests()[0].header("Accept-Encoding");
        EXPECT_NE(asked.find("gzip"), std::string::npos) << c.name << ": " << asked;
        EXPECT_NE(asked.find("deflate"), std::string::npos) << c.name << ": " << asked;
    }
}

// Reading stops at the first character that is not part of the number, so 123abc gives 123. Text
// with no leading number gives 0, and so do 20 digits beyond the 64-bit range, which are not
// clamped to the maximum.
TEST_F(UpdateCheck, RegistryIntegersAreTheirLeadingNumber) {
    struct Case {
        const char* text;
        std::int64_t value;
    };
    const Case cases[] = {{"", 0}, {"abc", 0}, {"123abc", 123}, {"-7", -7}, {"99999999999999999999", 0}};
    for (const Case& c : cases) {
        write_registry_value("Attempt", c.text);
        EXPECT_EQ(read_registry_integer("Attempt"), c.value) << c.text;
    }
}

}  // namespace
}  // namespace updates
