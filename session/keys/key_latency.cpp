/*
 * Measures how long the phases of a key take and logs the slow ones. The stage and the guard read
 * their clock when built and again at the end, and hand the difference to log_key_latency, which
 * alone decides whether a line is written.
 */
#include "session/keys/key_latency.h"

#include <fmt/format.h>

#include <chrono>

#include "app/diagnostic_log.h"
#include "app/text.h"
#include "platform/utf16.h"

namespace lifecycle {

std::uint64_t tick_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

namespace {

LatencyClock or_default(LatencyClock clock) { return clock != nullptr ? clock : &tick_ms; }

}  // namespace

void log_key_latency(std::u16string_view stage, std::uint64_t request, std::uint64_t client, std::uint64_t epoch,
                     std::uint64_t elapsed_ms) noexcept {
    // The limit itself is not logged: 7 ms passes silently, 8 ms is written. Both tests come
    // before the formatting, so a fast key builds no string.
    if (elapsed_ms <= kLatencyLogThresholdMs || !diagnostic_log::enabled()) return;
    try {
        const std::string line =
            fmt::format("[key-latency] side=server stage={} request={} client={} epoch={} elapsed_ms={}",
                        platform::utf16_to_utf8(std::u16string(stage)), request, client, epoch, elapsed_ms);
        diagnostic_log::write(line);
    } catch (...) {
        // Out of memory while formatting: the trace is lost, the key goes on.
    }
}

// start_ calls clock_, so the class must declare clock_ before start_: members are initialised in
// declaration order.
KeyLatencyStage::KeyLatencyStage(std::uint64_t client, std::uint64_t epoch, std::uint64_t request,
                                 std::u16string_view stage, LatencyClock clock)
    : client_(client), epoch_(epoch), request_(request), stage_(stage), clock_(or_default(clock)), start_(clock_()) {}

void KeyLatencyStage::finish() noexcept {
    if (finished_) return;
    // Set before anything else, so the destructor adds no second line after an explicit finish.
    finished_ = true;
    const std::uint64_t now = clock_();
    // A clock that went backwards (only a fake one can) counts as no time.
    log_key_latency(stage_, request_, client_, epoch_, now > start_ ? now - start_ : 0);
}

HandleLatencyGuard::HandleLatencyGuard(std::uint64_t client, std::uint64_t epoch, std::uint64_t request,
                                       LatencyClock clock)
    : client_(client), epoch_(epoch), request_(request), clock_(or_default(clock)), start_(clock_()) {}

HandleLatencyGuard::~HandleLatencyGuard() {
    const std::uint64_t now = clock_();
    log_key_latency(u"handle", request_, client_, epoch_, now > start_ ? now - start_ : 0);
}

}  // namespace lifecycle
