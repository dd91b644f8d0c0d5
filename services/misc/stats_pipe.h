#pragma once
// The server's end of the statistics pipe: one frame a connection, checked against the peer's
// process id, folded into per-day and per-hour totals with an estimate of the time spent typing,
// and saved to the statistics store.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "ipc/protocol/stats_frame.h"
#include "services/misc/stats_store.h"

namespace stats {

struct LocalTimeParts {
    int year = 1970;
    int month = 1;  // 1-12
    int day = 1;    // 1-31
    int hour = 0;   // 0-23
};

// An event's time on the system clock's calendar, in 100 ns ticks since 1970-01-01 UTC: wide
// enough for every time a frame can carry, where the clock's own duration ends in 2262.
using EventTime =
    std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<std::uint64_t, std::ratio<1, 10000000>>>;

// The local calendar position of a time; past the last one a file time's calendar takes (file
// time 2^63 - 1, in 30828), the UTC date and hour of the whole days and hours since 1970.
LocalTimeParts default_local_time_parts(EventTime t);

// The running state of the aggregation; the pipe thread keeps one for its life.
struct StatsAggregator {
    std::function<LocalTimeParts(EventTime)> local_time = &default_local_time_parts;
    // Stands in for an event without a time when none came before.
    std::function<std::chrono::system_clock::time_point()> now = &std::chrono::system_clock::now;
    std::uint64_t last_event_time = 0;  // 100 ns ticks since 1970-01-01 UTC
    bool has_last_event = false;

    bool knows_last_event() const { return has_last_event; }
    void reset() {
        last_event_time = 0;
        has_last_event = false;
    }
};

// Only pauses of up to 10 s between consecutive events count as typing time; the whole gap goes
// to the day and hour of the event that ends it. An event more than a day ahead of `now` counts
// on its own day but adds no time and is not taken as the last event, so that one client with a
// wrong clock cannot stop the measuring for all.
BatchTotals aggregate(StatsAggregator& aggregator, const std::vector<StatsEvent>& events);

// One received message from a client whose process id is `client_pid` (nullopt when it cannot
// be read). Saves its totals in the store of `statistics` when statistics are on.
void handle_frame(std::span<const std::byte> message, std::optional<std::uint32_t> client_pid,
                  StatsAggregator& aggregator, StatisticsService& statistics);

// The statistics pipe thread's body: serves the pipe while the server's running flag is set.
void pipe_reader_thread(StatisticsService& statistics);

}  // namespace stats
