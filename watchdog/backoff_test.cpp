/*
 * Feeds sequences of attempts through next_pause, handing each returned state to the next call,
 * and compares the pauses with the expected ones; nothing waits.
 */
#include "watchdog/backoff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/exit_status.h"

namespace watchdog {
namespace {

using std::chrono::milliseconds;

// One attempt: a launch that failed, or a server that ended with a status after a run.
struct Attempt {
    // The defaults make a quick crash: a status that is neither a stop nor a restart request,
    // after a run far below kLongRun.
    bool launched = true;
    int status = 1;
    milliseconds ran{100};
};

const Attempt kFailedLaunch{.launched = false};
const Attempt kQuickCrash{};
// Exactly kLongRun already counts as long, since only a shorter run is quick.
const Attempt kLongCrash{.ran = kLongRun};
const Attempt kQuickRestart{.status = platform::kExitRestart};
const Attempt kLongRestart{.status = platform::kExitRestart, .ran = milliseconds(45000)};

// The pauses of a sequence from the first state on; -1 where the watchdog stops.
std::vector<long> pauses(const std::vector<Attempt>& attempts) {
    BackoffState state;
    std::vector<long> result;
    for (const Attempt& attempt : attempts) {
        const BackoffStep step = next_pause(
            state, attempt.launched ? std::optional(ServerEnd{attempt.status, attempt.ran})
                                    : std::nullopt);
        result.push_back(step.stop ? -1 : static_cast<long>(step.pause.count()));
        // The doubling and the memory of a restart request live only in this state, so a row's
        // result depends on the order of its attempts.
        state = step.next;
    }
    return result;
}

TEST(Backoff, PausesFollowHowTheServerEnded) {
    struct Case {
        std::string what;
        std::vector<Attempt> attempts;
        std::vector<long> expected;
    };
    // 128 + 9 is how a shell reports a process ended by signal 9.
    const Attempt killed{.status = 128 + 9};
    const Attempt unread{.status = 0};
    const Attempt stop{.status = platform::kExitStop};
    // Each pause is worked out from the delay before it. Three failed launches pause 1000, 2000
    // and 4000 and leave a delay of 8000, so the crash after them pauses 16000. After a granted
    // restart the delay is 250, so a second quick request takes twice that, 500, raised to 2000.
    // The request after a run of 45 s is granted again at 250, but the quick one following it is
    // not, as its server was also started on request.
    const Case cases[] = {
        {"quick crashes double up to 30 s",
         {kQuickCrash, kQuickCrash, kQuickCrash, kQuickCrash, kQuickCrash, kQuickCrash},
         {2000, 4000, 8000, 16000, 30000, 30000}},
        {"signals and unread statuses are crashes",
         {killed, unread, kQuickCrash},
         {2000, 4000, 8000}},
        {"a run of 30 s resets to 2 s",
         {kQuickCrash, kQuickCrash, kQuickCrash, kLongCrash, kQuickCrash},
         {2000, 4000, 8000, 2000, 4000}},
        {"29.999 s is still quick",
         {kQuickCrash, {.ran = kLongRun - milliseconds(1)}},
         {2000, 4000}},
        {"a restart request, then a quick crash", {kQuickRestart, kQuickCrash}, {250, 2000}},
        {"quick restart requests take the crash back-off",
         {kQuickRestart, kQuickRestart, kQuickRestart, kQuickRestart},
         {250, 2000, 4000, 8000}},
        {"a restart request 30 s after a restart is granted",
         {kQuickRestart, kLongRestart, kQuickRestart},
         {250, 250, 2000}},
        {"a crash in between clears the request",
         {kQuickRestart, kQuickCrash, kQuickRestart},
         {250, 2000, 250}},
        {"a restart request after crashes",
         {kQuickCrash, kQuickCrash, kQuickRestart, kQuickCrash},
         {2000, 4000, 250, 2000}},
        {"failed launches double from 1 s",
         {kFailedLaunch, kFailedLaunch, kFailedLaunch},
         {1000, 2000, 4000}},
        {"failed launches stop at 30 s",
         {kFailedLaunch, kFailedLaunch, kFailedLaunch, kFailedLaunch, kFailedLaunch, kFailedLaunch,
          kFailedLaunch},
         {1000, 2000, 4000, 8000, 16000, 30000, 30000}},
        {"a crash after failed launches doubles their delay",
         {kFailedLaunch, kFailedLaunch, kFailedLaunch, kQuickCrash},
         {1000, 2000, 4000, 16000}},
        {"stop ends at once", {stop}, {-1}},
        {"stop after anything", {kQuickCrash, kQuickRestart, stop}, {2000, 250, -1}},
        {"a start-up that cannot succeed ends it", {kQuickCrash, {.status = platform::kExitCannotStart}}, {2000, -1}},
        {"so do missing IPA resources", {kQuickRestart, {.status = platform::kExitIpaResources}}, {250, -1}},
    };
    for (const Case& c : cases) EXPECT_EQ(pauses(c.attempts), c.expected) << c.what;
}

}  // namespace
}  // namespace watchdog
