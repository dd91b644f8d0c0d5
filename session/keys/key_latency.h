#pragma once
// Latency traces of the key path. Every phase of one key's dispatch runs inside a stage; a
// phase that took over 7 ms, and a whole key that did, leave one "[key-latency]" line in the
// diagnostic log. Times are milliseconds of the monotonic clock that tasks carry.

#include <cstdint>
#include <string_view>

namespace lifecycle {

// The stage names of dispatch.
inline constexpr std::u16string_view kStageReadPacket = u"handle-read-packet";
inline constexpr std::u16string_view kStageEngine = u"handle-engine";
inline constexpr std::u16string_view kStageCandidates = u"handle-candidates";
inline constexpr std::u16string_view kStageSelection = u"handle-selection";
inline constexpr std::u16string_view kStageWorkerPush = u"handle-worker-push";
inline constexpr std::u16string_view kStageAsyncQuery = u"handle-async-query";

// A phase longer than this many milliseconds is logged.
inline constexpr std::uint64_t kLatencyLogThresholdMs = 7;

// Milliseconds of the monotonic clock: the traces' and the ticks that lifecycle tasks carry.
std::uint64_t tick_ms();

// The clock of the traces; tests put a fake one in its place.
using LatencyClock = std::uint64_t (*)();

class KeyLatencyStage {
public:
    // `stage` must outlive the object (one of the names above). A null clock means the
    // monotonic millisecond clock.
    KeyLatencyStage(std::uint64_t client, std::uint64_t epoch, std::uint64_t request, std::u16string_view stage,
                    LatencyClock clock = nullptr);
    // Finishes the stage on every way out, unwinding included.
    ~KeyLatencyStage() { finish(); }
    KeyLatencyStage(const KeyLatencyStage&) = delete;
    KeyLatencyStage& operator=(const KeyLatencyStage&) = delete;

    // Idempotent; never throws.
    void finish() noexcept;

private:
    std::uint64_t client_;
    std::uint64_t epoch_;
    std::uint64_t request_;
    std::u16string_view stage_;
    LatencyClock clock_;
    std::uint64_t start_;
    bool finished_ = false;
};

// The whole dispatch of one key: logs stage=handle on destruction when it took over 7 ms.
class HandleLatencyGuard {
public:
    HandleLatencyGuard(std::uint64_t client, std::uint64_t epoch, std::uint64_t request, LatencyClock clock = nullptr);
    ~HandleLatencyGuard();
    HandleLatencyGuard(const HandleLatencyGuard&) = delete;
    HandleLatencyGuard& operator=(const HandleLatencyGuard&) = delete;

private:
    std::uint64_t client_;
    std::uint64_t epoch_;
    std::uint64_t request_;
    LatencyClock clock_;
    std::uint64_t start_;
};

// Writes one key-latency line for `stage` when `elapsed_ms` is over the threshold and the log is
// on; dispatch calls it for the whole key at its normal end too.
void log_key_latency(std::u16string_view stage, std::uint64_t request, std::uint64_t client, std::uint64_t epoch,
                     std::uint64_t elapsed_ms) noexcept;

}  // namespace lifecycle
