/*
 * Tests the auto-hide machine without a window or real time. A fake host records timers, opacities
 * and log lines, and its run() plays the timers in order of their due time, feeding each firing
 * back to the machine, which in turn starts and stops timers on the same host. With checks every
 * 200 ms and fade steps every 16 ms, a five-second delay armed at 0 starts the fade at 5000 and
 * ends it at 5400.
 */
#include "ui/windows/toolbar_auto_hide.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace floating_toolbar {
namespace {

// A toolbar window whose timers fire when the test advances its clock.
struct FakeToolbar final : AutoHideHost {
    std::map<std::uintptr_t, std::uint32_t> timers;  // id → period
    std::map<std::uintptr_t, std::uint64_t> next;    // id → next firing
    std::uint64_t now = 0;
    float opacity = 1.0F;
    std::vector<float> opacities;  // every opacity set, in order
    bool composited = true;
    bool shown = true;
    bool is_cloaked = false;
    bool pointer_over = false;
    // Set to false to play a host whose window stays visible after hide_host().
    bool hide_takes = true;
    std::vector<std::string> lines;

    // The first firing comes one full period after the start, and starting a running timer again
    // puts its next firing off.
    void start_timer(std::uintptr_t id, std::uint32_t period) override {
        timers[id] = period;
        next[id] = now + period;
    }
    void stop_timer(std::uintptr_t id) override {
        timers.erase(id);
        next.erase(id);
    }
    void set_opacity(float o) override {
        opacity = o;
        opacities.push_back(o);
    }
    void hide_host() override {
        if (hide_takes) shown = false;
    }
    bool visible() override { return shown; }
    bool cloaked() override { return is_cloaked; }
    bool cursor_over() override { return pointer_over; }
    bool presenter_ready() override { return true; }
    bool blends() override { return composited; }
    void log(const char* line) override { lines.emplace_back(line); }

    // Runs the timers in time order up to `until`; stops early when `stop` says so.
    template <class Stop>
    void run(AutoHide& machine, AutoHide::Settings settings, std::uint64_t until, Stop stop) {
        while (!next.empty()) {
            // The strict comparison lets the lower id win a tie, so at 5400 the check tick runs
            // before the last fade tick.
            auto first = next.begin();
            for (auto it = next.begin(); it != next.end(); ++it)
                if (it->second < first->second) first = it;
            if (first->second > until) break;
            now = first->second;
            const std::uintptr_t id = first->first;
            // The next firing is set, and the id copied, before the machine is called: a tick may
            // stop its own timer, which erases this entry and leaves `first` dangling.
            first->second += timers[id];
            if (id == kAutoHideCheckTimer) machine.on_check_tick(*this, settings, now);
            if (id == kFadeStepTimer) machine.on_fade_tick(*this, settings, now);
            if (stop()) return;
        }
        // The clock reaches `until` even when no timer is left, but an early stop leaves it at the
        // firing that caused it.
        now = until;
    }
    void run(AutoHide& machine, AutoHide::Settings settings, std::uint64_t until) {
        run(machine, settings, until, [] { return false; });
    }
};

constexpr AutoHide::Settings kFiveSeconds{true, 5};

TEST(ToolbarAutoHideTest, FadeOpacitySteps) {
    struct Case {
        std::uint64_t ms;
        int alpha;
    };
    // At 16 ms the formula gives 97920 / 400 = 244.8, cut to 244; at 399 ms 255 / 400 is cut to 0,
    // so the fade is already clear one millisecond before its end.
    const Case cases[] = {{0, 255}, {16, 244}, {200, 127}, {399, 0}, {400, 0}, {10000, 0}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(FadeOpacity(c.ms), c.alpha / 255.0F) << c.ms;
}

TEST(ToolbarAutoHideTest, FadesAfterTheDelayAndHides) {
    FakeToolbar bar;
    AutoHide machine;
    machine.arm(bar, kFiveSeconds, 0);
    bar.run(machine, kFiveSeconds, 6000, [&] { return machine.fading(); });
    ASSERT_TRUE(machine.fading());
    EXPECT_GE(bar.now, 5000U);
    // The fade can start only on a check, so up to one 200 ms period after the deadline is
    // allowed.
    EXPECT_LE(bar.now, 5200U);
    const std::uint64_t started = bar.now;
    EXPECT_EQ(bar.lines.at(0), "ftb auto-hide fade started delay=5s");

    bar.run(machine, kFiveSeconds, started + 200);
    EXPECT_GT(bar.opacity, 0.0F);
    EXPECT_LT(bar.opacity, 1.0F);
    // The 25th step of 16 ms falls exactly on 400 ms, so 420 is past the end of the fade.
    bar.run(machine, kFiveSeconds, started + 420);
    EXPECT_FALSE(bar.shown);
    EXPECT_TRUE(machine.auto_hidden());
    EXPECT_FLOAT_EQ(bar.opacity, 0.0F);
    EXPECT_TRUE(bar.timers.empty());
    EXPECT_EQ(bar.lines.back(), "ftb auto-hide fade finished");
    // The next show restores full opacity.
    EXPECT_TRUE(machine.take_restore_pending());
    EXPECT_FALSE(machine.take_restore_pending());
}

// Nothing blends a half-opaque toolbar with what lies below: it would show grey, then be cut away.
// It stays whole through the fade, and only its end hides it.
TEST(ToolbarAutoHideTest, WithoutACompositorTheFadeDrawsNothingHalfOpaque) {
    FakeToolbar bar;
    bar.composited = false;
    AutoHide machine;
    machine.arm(bar, kFiveSeconds, 0);
    bar.run(machine, kFiveSeconds, 6000, [&] { return machine.fading(); });
    ASSERT_TRUE(machine.fading());
    const std::uint64_t started = bar.now;
    // The last step by now is at 384 ms, still inside the fade, where a blended toolbar would be
    // almost gone.
    bar.run(machine, kFiveSeconds, started + 390);
    EXPECT_TRUE(bar.shown);
    EXPECT_FLOAT_EQ(bar.opacity, 1.0F);
    bar.run(machine, kFiveSeconds, started + 420);
    EXPECT_FALSE(bar.shown);
    EXPECT_TRUE(machine.auto_hidden());
    EXPECT_TRUE(std::all_of(bar.opacities.begin(), bar.opacities.end(), [](float o) { return o == 0.0F || o == 1.0F; }))
        << "a step between whole and gone";
}

TEST(ToolbarAutoHideTest, PointerOverTheFadingToolbarRestoresItAndRestartsTheDelay) {
    FakeToolbar bar;
    AutoHide machine;
    machine.arm(bar, kFiveSeconds, 0);
    bar.run(machine, kFiveSeconds, 5300);
    ASSERT_TRUE(machine.fading());
    ASSERT_LT(bar.opacity, 1.0F);
    bar.pointer_over = true;
    // The fade step at 5312 sees the pointer and moves the deadline to 10312. That is why nothing
    // fades at 10000, while the check at 10400 starts a new fade that is still running at 10600.
    bar.run(machine, kFiveSeconds, 5320);
    EXPECT_FALSE(machine.fading());
    EXPECT_FLOAT_EQ(bar.opacity, 1.0F);
    bar.pointer_over = false;
    bar.run(machine, kFiveSeconds, 10000);
    EXPECT_FALSE(machine.fading()) << "the delay starts again from the pointer's visit";
    bar.run(machine, kFiveSeconds, 10600);
    EXPECT_TRUE(machine.fading());
}

TEST(ToolbarAutoHideTest, AHideThatDoesNotTakeLeavesTheToolbarOpaque) {
    FakeToolbar bar;
    bar.hide_takes = false;
    AutoHide machine;
    machine.arm(bar, kFiveSeconds, 0);
    bar.run(machine, kFiveSeconds, 6000);
    EXPECT_TRUE(bar.shown);
    EXPECT_FLOAT_EQ(bar.opacity, 1.0F);
    // Opacity came back as soon as the hide failed, so no restore may be left for a later show.
    EXPECT_FALSE(machine.take_restore_pending());
}

TEST(ToolbarAutoHideTest, OffOrHiddenDisarms) {
    FakeToolbar bar;
    AutoHide machine;
    machine.arm(bar, {false, 5}, 0);
    EXPECT_FALSE(machine.armed());
    machine.arm(bar, kFiveSeconds, 0);
    ASSERT_TRUE(machine.armed());
    bar.shown = false;
    // The first check, at 200 ms, finds the toolbar hidden and stops the timers long before the
    // delay is over.
    bar.run(machine, kFiveSeconds, 400);
    EXPECT_FALSE(machine.armed());
    EXPECT_TRUE(bar.timers.empty());
}

}  // namespace
}  // namespace floating_toolbar
