/*
 * Drives the latency stage and the whole-key guard with a hand-moved clock and compares the lines
 * they leave in the captured log. No test waits for real time.
 */
#include "session/keys/key_latency.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/log_capture.h"

namespace {

// A LatencyClock is a plain function pointer and cannot carry state, so the time is a global; each
// test that uses it sets it back to 1000 first.
std::uint64_t g_now = 1000;
std::uint64_t fake_clock() { return g_now; }

TEST(KeyLatency, StageLogsOnlyOverSevenMillisecondsAndOnce) {
    struct Case {
        std::uint64_t elapsed;
        std::size_t lines;
    };
    // 7 and 8 stand on the two sides of the threshold.
    for (const Case& c : {Case{0, 0}, Case{7, 0}, Case{8, 1}, Case{250, 1}}) {
        testsupport::LogCapture log;
        g_now = 1000;
        lifecycle::KeyLatencyStage stage(5, 6, 7, lifecycle::kStageEngine, &fake_clock);
        g_now += c.elapsed;
        stage.finish();
        // Were the second finish to log, it would add a line with 100 ms more.
        g_now += 100;
        stage.finish();  // a second finish, and the destructor, add nothing
        EXPECT_EQ(log.lines().size(), c.lines) << c.elapsed;
        if (c.lines == 1) {
            EXPECT_EQ(log.lines()[0], "[key-latency] side=server stage=handle-engine request=7 client=5 epoch=6 "
                                      "elapsed_ms=" + std::to_string(c.elapsed));
        }
    }
}

TEST(KeyLatency, StageFinishesWhileUnwinding) {
    testsupport::LogCapture log;
    g_now = 1000;
    try {
        lifecycle::KeyLatencyStage stage(1, 2, 3, lifecycle::kStageCandidates, &fake_clock);
        g_now += 9;
        throw std::runtime_error("session failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(log.count("stage=handle-candidates request=3 client=1 epoch=2 elapsed_ms=9"), 1u);
}

TEST(KeyLatency, WholeKeyGuard) {
    testsupport::LogCapture log;
    g_now = 1000;
    { lifecycle::HandleLatencyGuard fast(1, 2, 3, &fake_clock); g_now += 7; }
    { lifecycle::HandleLatencyGuard slow(1, 2, 4, &fake_clock); g_now += 8; }
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "[key-latency] side=server stage=handle request=4 client=1 epoch=2 elapsed_ms=8");
}

TEST(KeyLatency, NothingIsWrittenWhileTheLogIsOff) {
    testsupport::LogCapture log;
    diagnostic_log::set_enabled(false);
    g_now = 1000;
    { lifecycle::KeyLatencyStage stage(1, 2, 3, lifecycle::kStageEngine, &fake_clock); g_now += 50; }
    // 50 ms is far over the threshold, so only the switched-off log explains the silence.
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
