#include "services/misc/stats_pipe.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <thread>
#include <utility>

#include "app/diagnostic_log.h"
#include "app/server_running.h"
#include "config/config.h"
#include "config/sections/statistics.h"
#include "ipc/pipes/pipe_threads.h"

namespace stats {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kMaxCountedPause = 100'000'000;  // 10 s in ticks, inclusive
// How far ahead of the server's clock an event may be and still set the time typing is measured
// from: a client with a clock far ahead must not stop the measuring for every other client.
constexpr std::uint64_t kMaxLead = 864'000'000'000;  // one day in ticks
constexpr std::uint64_t kTicksPerSecond = 10'000'000;
constexpr std::uint64_t kTicksPerHour = 3600 * kTicksPerSecond;
constexpr std::uint64_t kTicksPerDay = 24 * kTicksPerHour;
// The last time a file time's calendar conversion takes: file time 2^63 - 1.
constexpr std::uint64_t kLastCalendarTicks = 0x7FFFFFFFFFFFFFFFULL - kUnixEpochFileTime;

std::uint64_t ticks_of(std::chrono::system_clock::time_point t) {
    const auto since = std::max(t.time_since_epoch(), std::chrono::system_clock::duration::zero());
    return std::chrono::duration_cast<EventTime::duration>(since).count();
}

}  // namespace

LocalTimeParts default_local_time_parts(EventTime t) {
    const std::uint64_t ticks = t.time_since_epoch().count();
    if (ticks <= kLastCalendarTicks) {
        const auto seconds = static_cast<std::time_t>(ticks / kTicksPerSecond);
        std::tm parts{};
        if (localtime_r(&seconds, &parts) || gmtime_r(&seconds, &parts))
            return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour};
    }
    const int key = day_key_of_days(static_cast<std::int64_t>(ticks / kTicksPerDay));
    return {key / 10000, key / 100 % 100, key % 100, static_cast<int>(ticks / kTicksPerHour % 24)};
}

BatchTotals aggregate(StatsAggregator& a, const std::vector<StatsEvent>& events) {
    std::map<int, DailyTotals> daily;
    std::map<std::pair<int, int>, HourlyTotals> hourly;
    const std::uint64_t now = ticks_of(a.now());
    const std::uint64_t latest_trusted = now + kMaxLead;
    for (const StatsEvent& event : events) {
        std::uint64_t t = event.timestamp >= kUnixEpochFileTime ? event.timestamp - kUnixEpochFileTime : 0;
        if (t == 0) t = a.has_last_event ? a.last_event_time : now;

        std::uint64_t gap = 0;
        if (t > latest_trusted) {
            // Counted on its own day, but it neither adds time nor becomes the last event.
        } else if (!a.has_last_event) {
            a.has_last_event = true;
            a.last_event_time = t;
        } else if (a.last_event_time >= t) {
            // Not later than the last one: counts, but neither adds time nor moves the clock back.
        } else {
            const std::uint64_t pause = t - a.last_event_time;
            if (a.last_event_time != 0 && pause <= kMaxCountedPause) gap = pause / 10000;
            a.last_event_time = t;
        }

        const LocalTimeParts local = a.local_time(EventTime(EventTime::duration(t)));
        const int key = day_key(local.year, local.month, local.day);
        DailyTotals& day = daily[key];
        day.day_key = key;
        day.cjk += event.cjk;
        day.latin += event.latin;
        day.digit += event.digit;
        day.punct += event.punct;
        day.other += event.other;
        day.active_ms += gap;
        HourlyTotals& hour = hourly[{key, local.hour}];
        hour.day_key = key;
        hour.hour = local.hour;
        hour.chars += std::uint64_t{event.cjk} + event.latin + event.digit + event.punct + event.other;
        hour.active_ms += gap;
    }
    BatchTotals totals;
    for (auto& [key, row] : daily) totals.daily.push_back(row);
    for (auto& [key, row] : hourly) totals.hourly.push_back(row);
    return totals;
}

void handle_frame(std::span<const std::byte> message, std::optional<std::uint32_t> client_pid,
                  StatsAggregator& aggregator, StatisticsService& statistics) {
    StatsFrameHeader header;
    std::vector<StatsEvent> events;
    StatsFrameError error = parse_frame(message, header, events);
    if (error == StatsFrameError::ok && (!client_pid || *client_pid != header.source_pid))
        error = StatsFrameError::pid_mismatch;
    if (error != StatsFrameError::ok) {
        diagnostic_log::log("stats: dropped frame: {}", frame_error_text(error));
        return;
    }
    config::reload_if_changed();
    if (!config::statistics_enabled()) return;
    if (header.dropped_events != 0)
        diagnostic_log::log("stats: frame from pid {} reports {} dropped events", header.source_pid,
                            header.dropped_events);
    if (events.empty()) return;
    StatsStore* store = statistics.open_store();
    if (!store) return;
    const BatchTotals totals = aggregate(aggregator, events);
    if (totals.daily.empty() && totals.hourly.empty()) return;
    std::string failure;
    if (store->add_batch(totals, failure)) {
        apply_retention(*store);
    } else {
        diagnostic_log::log("stats: failed to persist a batch: {}", failure);
    }
}

void pipe_reader_thread(StatisticsService& statistics) {
    StatsAggregator aggregator;
    // One frame a connection; the pipe is registered with the others, so shut-down wakes its accept.
    // A longer message comes cut to one read, so that its refusal is logged with its reason.
    ipc::serve_one_message_per_connection(
        ipc::kStatsPipe, kMaxFrameMessage, ipc::LongerMessages::hand_over_cut,
        [&aggregator, &statistics](std::span<const std::byte> frame, const platform::PeerCredentials& peer) {
            handle_frame(frame,
                         peer.pid > 0 ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(peer.pid))
                                      : std::nullopt,
                         aggregator, statistics);
        });
}

}  // namespace stats
