#pragma once
// The update check: fetches the feed from the web site and from the release repository at once,
// keeps the newest release newer than the running version, and records its progress and that
// release under one registry key of the current user. Nothing is downloaded or run: a click on
// the announcement opens the release page.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/misc/update_feed.h"

namespace updates {

inline constexpr std::string_view kUpdatesKey = "Software\\Corvane\\Updates";
inline constexpr std::string_view kCheckLockName = "Local\\Corvane_UpdateCheck";
inline constexpr std::int64_t kSuccessAge = 86400;
inline constexpr std::int64_t kAttemptAge = 600;

inline constexpr std::u16string_view kStatusChecking = u"正在检查官网与 GitHub…";
inline constexpr std::u16string_view kStatusFound = u"发现新版本 ";
inline constexpr std::u16string_view kStatusIdle = u"自动检查官网与 GitHub 的新版本";
inline constexpr std::u16string_view kStatusAutomaticOff = u"已关闭自动检查新版本";
inline constexpr std::u16string_view kStatusUnreachable = u"暂时无法连接更新服务，请稍后重试";
inline constexpr std::u16string_view kStatusUpToDate = u"已是最新版本";
inline constexpr std::u16string_view kStatusOneSource = u"已检查一个来源，另一来源暂时无法连接";

// Why a check that was not forced did not run.
enum class CheckSkipped { no, automatic_off, recent_success, recent_attempt };

struct UpdateCheckResult {
    std::optional<Feed> latest;  // the newest known release newer than the running version
    std::u16string status;
    CheckSkipped skipped = CheckSkipped::no;
    // For a recent success or attempt: when it was, and from when a check that is not forced runs
    // again (seconds since the epoch).
    std::int64_t last = 0;
    std::int64_t next = 0;
    // Whether the sources were asked, and how many of them gave an acceptable feed.
    bool fetched = false;
    std::size_t sources_answered = 0;
};

// What a check runs against; tests put loopback servers and their own clock here.
struct UpdateEnvironment {
    UpdateSources sources = default_update_sources();
    std::function<std::int64_t()> now_seconds;  // empty: the system clock
    // Per source, from the first read of the body.
    std::chrono::milliseconds read_budget{12000};
};

// Registry values: texts of at most 64 KiB; anything else reads as empty.
std::string read_registry_value(std::string_view name);
// The leading decimal number of the value; 0 when there is none.
std::int64_t read_registry_integer(std::string_view name);
void write_registry_value(std::string_view name, std::string_view bytes);

// Off only when "Automatic" is exactly "0".
bool automatic_checks_enabled();
void set_automatic_checks(bool on);

std::optional<Feed> load_cached_latest(const UpdateSources& sources = default_update_sources());
// The first acceptable feed, replaced only by a strictly newer one.
std::optional<Feed> newest_feed(const std::vector<Feed>& feeds, const UpdateSources& sources = default_update_sources());
// One https GET of a feed, taken plain, gzip or deflate; nothing for any other scheme, a status
// but 200, a body over 64 KiB (once unpacked) or one slower than the read budget.
std::optional<Feed> fetch_feed(const std::string& url, const UpdateEnvironment& environment);

// `force` skips the automatic switch and the age tests.
UpdateCheckResult run_update_check(bool force, const UpdateEnvironment& environment = {});

}  // namespace updates
