/*
 * Checks the path of typing statistics from single events up to a real pipe connection. The
 * aggregation tests hand event lists to aggregate() with a fixed clock and a UTC calendar, so
 * their sums do not depend on the machine. The frame tests encode events, pass them to
 * handle_frame() with a chosen client process id, and read the result back from the store in a
 * private folder. One test runs the pipe thread itself and must clear the running flag, wake the
 * listener and join before it reads the totals. The zone tests change the process-wide TZ for
 * their duration.
 */
#include "services/misc/stats_pipe.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <thread>
#include <tuple>

#include "app/server_running.h"
#include "config/config.h"
#include "config/private_folders_test_support.h"
#include "ipc/pipes/pipe_registry.h"
#include "ipc/protocol/pipe_names.h"
#include "platform/message_pipe.h"
#include "tests/support/fresh_settings.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

namespace stats {
namespace {

using namespace std::chrono_literals;

// Local time read as UTC, so that the day and hour do not depend on the machine's zone.
LocalTimeParts utc_parts(EventTime t) {
    // A second holds 10,000,000 ticks of 100 ns; the division drops the fraction, which the day
    // and hour do not need.
    const auto seconds = static_cast<std::time_t>(t.time_since_epoch().count() / 10'000'000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    // The C library counts years from 1900 and months from 0, so March 2025 arrives as 125 and 2.
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour};
}

// 2025-03-10 12:00:00 UTC in milliseconds since 1970, and an event at an offset from it.
constexpr std::uint64_t kNoon = 1741608000000;
// The sum is unsigned, yet a negative offset works: it wraps around and back, so -5000 gives
// 1741607995000, five seconds before noon.
StatsEvent at_ms(std::int64_t offset_ms, std::uint16_t cjk = 1) {
    return {file_time_from_unix_ms(kNoon + offset_ms), cjk, 0, 0, 0, 0};
}
// Steps of 100 ns, for limits that fall between two milliseconds.
StatsEvent at_ticks(std::uint64_t ticks_after_noon) {
    return {file_time_from_unix_ms(kNoon) + ticks_after_noon, 1, 0, 0, 0, 0};
}

// Both clocks are replaced: the calendar is UTC, and `now` stands at noon + 60 s, which serves
// events without a time and the limit of one day ahead.
StatsAggregator utc_aggregator() {
    StatsAggregator a;
    a.local_time = &utc_parts;
    a.now = [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(kNoon + 60'000)); };
    return a;
}

struct Summed {
    std::uint64_t active_ms = 0;
    std::uint64_t cjk = 0;
};
// The typing time and CJK count of a batch, over all its days.
Summed summed(const BatchTotals& totals) {
    Summed sum;
    for (const DailyTotals& day : totals.daily) sum.active_ms += day.active_ms, sum.cjk += day.cjk;
    return sum;
}

TEST(StatsAggregate, OnlyShortPausesCountAsTypingTime) {
    struct Case {
        const char* name;
        std::vector<StatsEvent> events;
        std::uint64_t active_ms;
    };
    // 100,000,001 ticks are one tick over 10 s and add nothing; 9,999 ticks are 0.9999 ms and
    // round down to 0. The older event at -5 s must not move the last event back: the one at 2 s
    // adds 2000 ms, counted from 0, not 7000. Without times, the first event takes the clock and
    // the second the first one's time, a gap of 0.
    const Case cases[] = {
        {"3.5 s", {at_ms(0), at_ms(3500)}, 3500},
        {"exactly 10 s", {at_ms(0), at_ms(10'000)}, 10'000},
        {"10.0000001 s", {at_ticks(0), at_ticks(100'000'001)}, 0},
        {"under 1 ms", {at_ticks(0), at_ticks(9'999)}, 0},
        {"older event", {at_ms(0), at_ms(-5000), at_ms(2000)}, 2000},
        {"no times", {StatsEvent{0, 1, 0, 0, 0, 0}, StatsEvent{0, 1, 0, 0, 0, 0}}, 0},
    };
    for (const Case& c : cases) {
        // A new aggregator for each case, because the last event's time is carried from one
        // aggregate() call to the next.
        StatsAggregator a = utc_aggregator();
        const BatchTotals totals = aggregate(a, c.events);
        EXPECT_EQ(summed(totals).active_ms, c.active_ms) << c.name;
        // The events carry one CJK character apiece, so the sum equals their number: an event
        // whose pause is refused still has its characters counted.
        EXPECT_EQ(summed(totals).cjk, c.events.size()) << c.name;
    }
}

TEST(StatsAggregate, AGapAcrossMidnightGoesToTheNewDaysFirstHour) {
    StatsAggregator a = utc_aggregator();
    const std::uint64_t midnight = 1741651200000;  // 2025-03-11 00:00:00 UTC
    // The events lie 2 s before and 3 s after midnight. The gap of 5000 ms is not split; it
    // belongs whole to the event that ends it, in hour 0 of the new day.
    const BatchTotals totals = aggregate(a, {{file_time_from_unix_ms(midnight - 2000), 2, 0, 0, 0, 0},
                                             {file_time_from_unix_ms(midnight + 3000), 0, 3, 0, 0, 0}});
    ASSERT_EQ(totals.daily.size(), 2u);
    EXPECT_EQ(totals.daily[0].day_key, 20250310);
    EXPECT_EQ(totals.daily[0].active_ms, 0u);
    EXPECT_EQ(totals.daily[1].day_key, 20250311);
    EXPECT_EQ(totals.daily[1].active_ms, 5000u);
    ASSERT_EQ(totals.hourly.size(), 2u);
    EXPECT_EQ(totals.hourly[0].hour, 23);
    EXPECT_EQ(totals.hourly[1].day_key, 20250311);
    EXPECT_EQ(totals.hourly[1].hour, 0);
    EXPECT_EQ(totals.hourly[1].chars, 3u);
    EXPECT_EQ(totals.hourly[1].active_ms, 5000u);
}

TEST(StatsAggregate, AnEventWithoutTimeTakesTheLastOrTheClock) {
    StatsAggregator a = utc_aggregator();
    // With no earlier event the clock's noon + 60 s is taken. In the next call the timed event
    // moves the last time to noon + 61 s, and the event without a time leaves it there.
    aggregate(a, {StatsEvent{0, 1, 0, 0, 0, 0}});
    EXPECT_EQ(a.last_event_time, (kNoon + 60'000) * 10000);
    aggregate(a, {at_ms(61'000), StatsEvent{0, 1, 0, 0, 0, 0}});
    EXPECT_EQ(a.last_event_time, (kNoon + 61'000) * 10000);
}

// The aggregator's clock is noon + 60 s; an event more than a day ahead of it counts on its own
// day but neither adds typing time nor becomes the last event, so later events still add theirs.
TEST(StatsAggregate, AnEventFarAheadOfTheClockStopsNobodysTypingTime) {
    constexpr std::uint64_t kDay = 864'000'000'000;  // ticks
    const std::uint64_t now = file_time_from_unix_ms(kNoon + 60'000);
    const StatsEvent century_ahead{now + 36'525 * kDay, 1, 0, 0, 0, 0};
    struct Case {
        const char* name;
        std::vector<StatsEvent> events;
        std::uint64_t active_ms;
        std::uint64_t last_event;  // file time
    };
    // In the first two cases the far event is passed over, so the pause is measured between its
    // neighbours. At exactly a day ahead the event does become the last one: its own gap is far
    // over 10 s, and the event at 3.5 s is then older than it, so the total is 0.
    const Case cases[] = {
        {"between two events", {at_ms(0), century_ahead, at_ms(3500)}, 3500, file_time_from_unix_ms(kNoon + 3500)},
        {"first after start-up", {century_ahead, at_ms(0), at_ms(2000)}, 2000, file_time_from_unix_ms(kNoon + 2000)},
        {"exactly a day ahead is believed", {at_ms(0), {now + kDay, 1, 0, 0, 0, 0}, at_ms(3500)}, 0, now + kDay},
    };
    for (const Case& c : cases) {
        StatsAggregator a = utc_aggregator();
        const BatchTotals totals = aggregate(a, c.events);
        EXPECT_EQ(summed(totals).active_ms, c.active_ms) << c.name;
        EXPECT_EQ(summed(totals).cjk, c.events.size()) << c.name;
        EXPECT_EQ(a.last_event_time, c.last_event - kUnixEpochFileTime) << c.name;
        EXPECT_EQ(totals.daily.size(), 2u) << c.name;
    }
    // Nor does it hold back the next frame's time.
    StatsAggregator a = utc_aggregator();
    // The aggregator outlives the frame, so the last event kept must be the one at noon; the next
    // frame's event then adds 4000 ms.
    aggregate(a, {at_ms(0), century_ahead});
    const BatchTotals next = aggregate(a, {at_ms(4000)});
    ASSERT_EQ(next.daily.size(), 1u);
    EXPECT_EQ(next.daily[0].active_ms, 4000u);
}

// Runs handle_frame() without a pipe, against a settings file and a store in private folders. A
// test calls start() first, since that chooses whether statistics are on.
class StatsFrames : public ::testing::Test, protected configtest::PrivateFolders {
protected:
    void start(bool enabled) {
        testsupport::fresh_settings();
        // The file is written before config::initialize(), so that the test's setting is there to
        // be read.
        testsupport::write_file(root_ / "config" / "config.toml",
                                std::string("[statistics]\nenabled = ") + (enabled ? "true" : "false") + "\n");
        config::initialize(data_);
        diagnostic_log::set_enabled(true);  // the settings set theirs
    }
    ~StatsFrames() override {
        // The service stops before the settings are reset, because its worker's jobs read them.
        statistics.shutdown();
        testsupport::fresh_settings();
    }
    void send(const std::string& frame, std::optional<std::uint32_t> pid) {
        handle_frame(std::as_bytes(std::span<const char>(frame.data(), frame.size())), pid, aggregator, statistics);
    }
    // Opening the store creates stats.db, so a test that expects no file has to look for it before
    // calling this.
    std::vector<DailyStatsRow> stored() {
        std::vector<DailyStatsRow> rows;
        std::string error;
        if (StatsStore* store = statistics.open_store()) store->query_daily(rows, error);
        return rows;
    }

    testsupport::LogCapture log;
    StatsAggregator aggregator = utc_aggregator();
    StatisticsService statistics;
};

TEST_F(StatsFrames, FramesAreCheckedAgainstTheClientAndTheSetting) {
    start(true);
    // A process id that differs and one that cannot be read are refused alike, with the same log
    // line, hence the count of 2.
    send(encode_frame({at_ms(0, 4)}, 5678), 1234);
    send(encode_frame({at_ms(0, 4)}, 1234), std::nullopt);
    EXPECT_EQ(log.count("stats: dropped frame: source process id does not match the pipe client"), 2u);
    send(encode_frame({}, 1234), 1234);
    EXPECT_FALSE(std::filesystem::exists(data_.folder / "stats.db"));  // nothing to save

    // The last argument is the number of events the client reports as dropped; the two events sent
    // are still stored, 4 + 1 characters and 3500 ms.
    send(encode_frame({at_ms(0, 4), at_ms(3500, 1)}, 1234, 7), 1234);
    EXPECT_EQ(log.count("stats: frame from pid 1234 reports 7 dropped events"), 1u);
    const auto rows = stored();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].cjk, 5);
    EXPECT_EQ(rows[0].active_ms, 3500);
}

// The zone eight hours east of UTC (POSIX form, no zone database needed) while it lives.
class EastEightZone {
public:
    // The member has set TZ by the time this body runs; tzset() then makes the C library take it
    // up.
    EastEightZone() { ::tzset(); }
    ~EastEightZone() {
        // The old TZ has to be back before tzset() reads it, so the member is ended by hand rather
        // than after this body.
        zone_.reset();
        ::tzset();
    }

private:
    // POSIX counts the offset westward, so -8 means eight hours ahead of UTC.
    std::optional<testsupport::ScopedEnv> zone_{std::in_place, "TZ", "CST-8"};
};

// Every time a frame can carry has a day: the local one up to the last time a file time's
// calendar takes, past it the UTC date and hour of the whole days and hours since 1970.
TEST(StatsLocalTime, EveryFileTimeHasADay) {
    const EastEightZone zone;
    struct Case {
        std::uint64_t file_time;
        LocalTimeParts parts;
    };
    // Noon UTC reads as hour 20 here. The third and fourth times are one tick apart: the last one
    // the calendar takes is still shifted to hour 10, the next falls back to the UTC hour 2.
    const Case cases[] = {
        {file_time_from_unix_ms(kNoon), {2025, 3, 10, 20}},
        {file_time_from_unix_ms(10'413'792'000'000), {2300, 1, 1, 8}},  // 2300-01-01 00:00 UTC
        {0x7FFFFFFFFFFFFFFFULL, {30828, 9, 14, 10}},
        {0x8000000000000000ULL, {30828, 9, 14, 2}},
        {0xFFFFFFFFFFFFFFFFULL, {60056, 5, 28, 5}},
    };
    for (const Case& c : cases) {
        const LocalTimeParts parts =
            default_local_time_parts(EventTime(EventTime::duration(c.file_time - kUnixEpochFileTime)));
        EXPECT_EQ(std::tie(parts.year, parts.month, parts.day, parts.hour),
                  std::tie(c.parts.year, c.parts.month, c.parts.day, c.parts.hour))
            << c.file_time;
    }
}

// A frame with one event far in the future used to be refused whole, its other events with it;
// each event is now filed under its own day.
TEST_F(StatsFrames, EachEventIsFiledUnderItsDayHoweverFarAhead) {
    start(true);
    // Replaces the UTC calendar of the fixture, so that the real conversion is tested with the
    // zone below.
    aggregator.local_time = &default_local_time_parts;
    const EastEightZone zone;
    send(encode_frame({at_ms(0, 2), {file_time_from_unix_ms(10'413'835'200'000), 3, 0, 0, 0, 0},  // 2300-01-01 12:00 UTC
                       {0xFFFFFFFFFFFFFFFFULL, 4, 0, 0, 0, 0}, at_ms(2000, 1)},
                      1234),
         1234);
    EXPECT_EQ(log.count("stats: dropped frame"), 0u);
    const auto rows = stored();
    ASSERT_EQ(rows.size(), 3u);
    // The first and last events share a day, giving 2 + 1 characters and the 2000 ms between them,
    // as the two far events did not become the last event. Year 60056 makes a key of nine digits,
    // 600560528.
    EXPECT_EQ(std::tie(rows[0].day_key, rows[0].cjk, rows[0].active_ms), std::make_tuple(20250310, 3, 2000));
    EXPECT_EQ(std::tie(rows[1].day_key, rows[1].cjk, rows[1].active_ms), std::make_tuple(23000101, 3, 0));
    EXPECT_EQ(std::tie(rows[2].day_key, rows[2].cjk, rows[2].active_ms), std::make_tuple(600560528, 4, 0));
}

TEST_F(StatsFrames, StatisticsOffDiscardsValidFramesButLogsBadOnes) {
    start(false);
    // This frame is valid and reports 7 dropped events, but with statistics off not even that is
    // logged.
    send(encode_frame({at_ms(0)}, 1234, 7), 1234);
    send(std::string(10, 'x'), 1234);
    EXPECT_EQ(log.count("dropped events"), 0u);
    EXPECT_EQ(log.count("stats: dropped frame: frame shorter than its header"), 1u);
    EXPECT_FALSE(std::filesystem::exists(data_.folder / "stats.db"));
}

TEST_F(StatsFrames, FirstWordHitsAreRecordedOnTheWorker) {
    start(true);
    statistics.record_first_word_hit(true, 20250310);
    statistics.record_first_word_hit(false, 20250310);
    std::vector<DailyStatsRow> rows;
    // The hits are written on the worker's thread, so the test waits for the total to reach 2; one
    // row alone could hold just the first hit.
    ASSERT_TRUE(testsupport::poll_until([&] { return !(rows = stored()).empty() && rows[0].first_word_total >= 2; }));
    EXPECT_EQ(rows[0].day_key, 20250310);
    EXPECT_EQ(rows[0].first_word_hits, 1);
}

// After shut-down a count is dropped at once, and no worker starts for it.
TEST_F(StatsFrames, FirstWordHitsAfterShutDownAreDropped) {
    start(true);
    statistics.record_first_word_hit(true, 20250310);
    std::vector<DailyStatsRow> rows;
    // Waits until the first count is stored, so that the total of 1 below can only mean that the
    // second was dropped.
    ASSERT_TRUE(testsupport::poll_until([&] { return !(rows = stored()).empty(); }));
    statistics.shutdown();
    statistics.record_first_word_hit(true, 20250310);
    // Shut-down closed the store; this opens it again to read the file.
    rows = stored();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].first_word_total, 1);
}

// A message longer than one read is refused with its reason: the 682 events the header announces
// are more than a frame holds; a longer message whose header looks right has the wrong size.
TEST_F(StatsFrames, ThePipeTakesOneFrameAConnectionAndLogsWhyItRefusesOversizedMessages) {
    testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", (root_ / "run").string());
    start(true);
    // Set before the thread starts, since it serves only while the flag is set.
    app::server_running().store(true);
    std::thread thread([this] { pipe_reader_thread(statistics); });
    const std::filesystem::path socket = platform::pipe_path(ipc::kStatsPipeName);
    // Hides the fixture's send() and goes through the socket. Connecting is retried because the
    // thread may not be listening yet.
    const auto send = [&](const std::string& bytes) {
        std::optional<platform::PipeConnection> pipe;
        ASSERT_TRUE(testsupport::poll_until([&] {
            pipe = platform::PipeConnection::connect(socket, 1s);
            return pipe.has_value();
        }));
        ASSERT_EQ(pipe->write_message(bytes), platform::PipeStatus::ok);
        EXPECT_TRUE(pipe->wait_for_hangup(30s));  // one message a connection
    };
    const auto pid = static_cast<std::uint32_t>(::getpid());
    // The header is that of a valid one-event frame; padding to one byte over the largest message
    // makes the size disagree with it.
    std::string oversized = encode_frame({at_ms(0, 9)}, pid);
    oversized.resize(kMaxFrameMessage + 1, '\0');
    send(oversized);
    std::string events;
    // Strips the header from 682 one-event frames and joins what is left into one payload.
    for (int i = 0; i < 682; ++i) events += encode_frame({at_ms(i, 1)}, pid).substr(kFrameHeaderSize);
    const auto payload = static_cast<std::uint32_t>(events.size());
    send(encode_raw_frame({kFrameMagic, kFrameVersion, static_cast<std::uint32_t>(kFrameHeaderSize), payload, 682, 0, pid},
                          events));
    send(encode_frame({at_ms(0, 2)}, pid + 1));
    send(encode_frame({at_ms(0, 3)}, pid));
    // The flag is cleared before the wake-up, or the thread could wake, find it still set and wait
    // again.
    app::server_running().store(false);
    ipc::wake_pipe_listeners();
    thread.join();

    const auto rows = stored();
    ASSERT_EQ(rows.size(), 1u);
    // Of the frames with 9, 1 per event, 2 and 3 characters, only the last passed the checks.
    EXPECT_EQ(rows[0].cjk, 3);
    EXPECT_EQ(log.count("stats: dropped frame: frame size does not match payload size"), 1u);
    EXPECT_EQ(log.count("stats: dropped frame: payload exceeds max frame size"), 1u);
    EXPECT_EQ(log.count("stats: dropped frame: source process id does not match the pipe client"), 1u);
    EXPECT_EQ(log.count("stats: dropped frame:"), 3u);
}

}  // namespace
}  // namespace stats
