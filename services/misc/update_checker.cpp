/*
 * Decides whether an update check is due, asks two sources for their feed at the same time and
 * remembers the newest release beyond the running version. What must survive between runs lives in
 * registry values: the automatic switch, the times of the last attempt and the last full success,
 * and the raw text of the known release. run_update_check reads them, takes a named lock, fetches
 * through fetch_feed, picks with newest_feed and writes back before releasing the lock. The known
 * release is parsed again at each load, by the same parser as a fetched one.
 */
#include "services/misc/update_checker.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <limits>
#include <optional>
#include <string_view>

#include "platform/http.h"
#include "platform/named_lock.h"
#include "platform/registry.h"
#include "platform/utf16.h"

namespace updates {
namespace {

// Measured on the UTF-8 bytes after conversion; a value of exactly this size is still accepted.
constexpr std::size_t kMaxRegistryValue = 65536;

// Wall-clock time is needed because the result is compared with times stored by earlier runs,
// which a steady clock could not offer.
std::int64_t now_of(const UpdateEnvironment& environment) {
    if (environment.now_seconds) return environment.now_seconds();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Strict, so an equal version is not newer and the running release does not announce itself.
bool newer(const VersionTriple& a, const VersionTriple& b) { return a > b; }

// `at` + `age`, held at the largest time for a stored time far in the future.
std::int64_t after(std::int64_t at, std::int64_t age) {
    // Comparing with the maximum less age avoids the signed overflow that adding first could
    // cause; age must not be negative. With age 600, a time 599 below the maximum is held at the
    // maximum.
    return at > std::numeric_limits<std::int64_t>::max() - age ? std::numeric_limits<std::int64_t>::max() : at + age;
}

std::u16string found_status(const Feed& feed) {
    return std::u16string(kStatusFound) + platform::utf8_to_utf16(feed.version);
}

}  // namespace

std::string read_registry_value(std::string_view name) {
    const std::optional<std::u16string> value =
        platform::registry::read_string(platform::registry::Hive::current_user, std::string(kUpdatesKey), std::string(name));
    if (!value) return {};
    std::string bytes = platform::utf16_to_utf8(*value);
    return bytes.size() > kMaxRegistryValue ? std::string() : bytes;
}

std::int64_t read_registry_integer(std::string_view name) {
    const std::string text = read_registry_value(name);
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // spoil a good number.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // "12abc" gives 12, while "", "x1" and a number out of range give 0. As a stored time, 0 lies
    // so far back that a check counts as due.
    if (end == text.c_str() || errno == ERANGE) return 0;
    return value;
}

void write_registry_value(std::string_view name, std::string_view bytes) {
    platform::registry::write_string(platform::registry::Hive::current_user, std::string(kUpdatesKey),
                                     std::string(name), platform::utf8_to_utf16(bytes));
}

// A missing value reads as empty, so checks are on until they are switched off.
bool automatic_checks_enabled() { return read_registry_value("Automatic") != "0"; }

void set_automatic_checks(bool on) { write_registry_value("Automatic", on ? "1" : "0"); }

std::optional<Feed> load_cached_latest(const UpdateSources& sources) {
    std::optional<Feed> feed = parse_feed(read_registry_value("Latest"), kPlatformKey, sources);
    // Once the running version has caught up with the stored release, that release no longer
    // counts, although its registry value stays. The dereferences need versions that parse_version
    // can read.
    if (!feed || !newer(*parse_version(feed->version), *parse_version(kRunningVersion))) return std::nullopt;
    return feed;
}

// On equal versions the earlier entry wins, so the order in which run_update_check adds the feeds
// matters: web site first, then repository.
std::optional<Feed> newest_feed(const std::vector<Feed>& feeds, const UpdateSources&) {
    std::optional<Feed> best;
    std::optional<VersionTriple> best_version;
    for (const Feed& feed : feeds) {
        const std::optional<VersionTriple> version = parse_version(feed.version);
        if (!version) continue;
        if (!best || newer(*version, *best_version)) {
            best = feed;
            best_version = version;
        }
    }
    return best;
}

std::optional<Feed> fetch_feed(const std::string& url, const UpdateEnvironment& environment) {
    // The comparison is case-sensitive, and a refused address causes no request at all.
    if (!url.starts_with("https://")) return std::nullopt;
    using Clock = std::chrono::steady_clock;
    // When the body's first read began: the end of the last response head.
    std::optional<Clock::time_point> reading;
    std::string body;
    platform::HttpRequest request;
    request.url = url;
    request.headers = {"Accept: application/json"};
    request.user_agent = "Corvane/" + std::string(kRunningVersion);
    // libcurl's own proxy environment stands in for the system's automatic proxy.
    request.proxy.kind = platform::HttpProxy::Kind::library_default;
    // A feed may come compressed; the 64 KiB hold for what it unpacks to.
    request.decode_compressed = true;
    request.max_body_bytes = kMaxFeedBytes;
    request.connect_timeout = std::chrono::milliseconds(5000);
    request.stall_timeout = std::chrono::milliseconds(8000);
    // Connecting and a stalled send or receive have their limits, the body its read budget; the
    // default bound on the whole request only ends a head that trickles in.
    request.follow_redirects = true;  // never down to http
    // After a redirect several response heads arrive. Each status line clears the mark and each
    // blank line sets it, so the budget starts at the end of the last head and redirects do not
    // use it up.
    request.on_header = [&](std::string_view line) {
        if (line.starts_with("HTTP/")) reading.reset();
        else if (line == "\r\n" || line == "\n") reading = Clock::now();
    };
    // A source that trickles its body past the budget is no source, however slowly it began.
    request.body_sink = [&](std::int64_t, std::string_view piece) {
        if (!reading) reading = Clock::now();
        // Tested only when a piece arrives; silence between pieces is left to the stall timeout.
        // With the default budget a piece 11.9 s after the head is kept, and one at 12.1 s is
        // refused.
        if (Clock::now() - *reading > environment.read_budget) return false;
        body.append(piece);
        return true;
    };
    const platform::HttpReply reply = platform::http_send(request);
    if (reply.outcome != platform::HttpOutcome::ok || reply.status != 200) return std::nullopt;
    return parse_feed(body, kPlatformKey, environment.sources);
}

// Each return passes on the cached release if there is one, so a check that is skipped or cannot
// run still reports what is known.
UpdateCheckResult run_update_check(bool force, const UpdateEnvironment& environment) {
    std::optional<Feed> cached = load_cached_latest(environment.sources);
    const std::int64_t now = now_of(environment);
    // Nothing new known: the status says whether checks run by themselves.
    UpdateCheckResult result{cached, cached ? found_status(*cached)
                                     : std::u16string(automatic_checks_enabled() ? kStatusIdle : kStatusAutomaticOff)};
    if (!force) {
        const std::int64_t success = read_registry_integer("Success");
        const std::int64_t attempt = read_registry_integer("Attempt");
        // The first reason that applies is reported. With a success 25 hours ago and an attempt 5
        // minutes ago, the success is too old to count, but 300 is below 600, so the result is
        // recent_attempt.
        if (!automatic_checks_enabled()) result.skipped = CheckSkipped::automatic_off;
        else if (now - success < kSuccessAge) result.skipped = CheckSkipped::recent_success;
        else if (now - attempt < kAttemptAge) result.skipped = CheckSkipped::recent_attempt;
        if (result.skipped != CheckSkipped::no) {
            if (result.skipped != CheckSkipped::automatic_off) {
                result.last = result.skipped == CheckSkipped::recent_success ? success : attempt;
                // Both ages must have passed, hence the later time. A success at 1000000 and an
                // attempt at 1086000 give 1086400 and 1086600, so next is 1086600.
                result.next = std::max(after(success, kSuccessAge), after(attempt, kAttemptAge));
            }
            return result;
        }
    }

    std::optional<platform::NamedLock> lock;
    try {
        // A wait of zero: if another check holds the lock, this one returns at once instead of
        // queueing behind it.
        lock.emplace(platform::NamedLock::acquire(kCheckLockName, std::chrono::milliseconds(0)));
    } catch (const std::exception&) {
        return result;
    }
    if (lock->status() == platform::LockStatus::failed) return result;
    // Someone else holds the lock, so the status says a check is under way; a lock that failed
    // outright keeps the ordinary status above.
    if (!lock->held()) return {cached, std::u16string(kStatusChecking)};

    // Written before fetching, so that unreachable sources also start the 600 second pause. Forced
    // checks write it too.
    write_registry_value("Attempt", std::to_string(now));
    std::vector<Feed> feeds;
    {
        // Each fetch runs on its own thread, so the wait is about that of the slower source, not
        // the sum of both.
        auto website = std::async(std::launch::async, [&] { return fetch_feed(environment.sources.website_feed, environment); });
        auto repository =
            std::async(std::launch::async, [&] { return fetch_feed(environment.sources.repository_feed, environment); });
        try {
            if (std::optional<Feed> feed = website.get()) feeds.push_back(std::move(*feed));
            if (std::optional<Feed> feed = repository.get()) feeds.push_back(std::move(*feed));
        } catch (const std::exception&) {
            // The feeds gathered so far count; a task still running is waited for at scope end.
        }
    }
    // One answer is not a full success: the old time stays, and the shorter attempt age can allow
    // a new check well before a day has passed.
    if (feeds.size() == 2) write_registry_value("Success", std::to_string(now));

    const std::optional<Feed> best = newest_feed(feeds, environment.sources);
    if (best) {
        const VersionTriple version = *parse_version(best->version);
        // An equal version replaces the cached one, which refreshes the stored text; an older one
        // does not. With 1.4.0 cached, a fetched 1.3.0 changes nothing.
        if (newer(version, *parse_version(kRunningVersion)) &&
            (!cached || !newer(*parse_version(cached->version), version))) {
            cached = best;
            write_registry_value("Latest", best->raw_json);
        }
    }
    // Held until the last registry write; what follows only fills in the result.
    lock->release();

    result.latest = cached;
    result.fetched = true;
    result.sources_answered = feeds.size();
    // A known release takes precedence over the number of answers, so it is announced even when
    // neither source replied.
    if (cached) result.status = found_status(*cached);
    else if (feeds.empty()) result.status = kStatusUnreachable;
    else result.status = feeds.size() == 2 ? kStatusUpToDate : kStatusOneSource;
    return result;
}

}  // namespace updates
