/*
 * Runs the toolbar's auto-hide as a small state machine driven by two timers. Arming sets a
 * deadline and starts the check timer; a check past the deadline starts the fade timer, whose
 * ticks lower the opacity until the host is told to hide. The pointer over the toolbar cancels a
 * fade and moves the deadline on.
 */
#include "ui/windows/toolbar_auto_hide.h"

#include <fmt/format.h>

namespace floating_toolbar {

float FadeOpacity(std::uint64_t elapsed_ms) {
    // Must come first: from 401 ms on, 255 × elapsed exceeds 102000 and the unsigned subtraction
    // would wrap. At 200 ms the formula gives 51000 / 400 = 127.
    if (elapsed_ms >= kFadeDurationMs) return 0.0F;
    // Unsigned arithmetic and the low byte, so the steps fall on whole 1/255ths.
    const auto a = static_cast<std::uint8_t>((102000U - 255U * static_cast<std::uint32_t>(elapsed_ms)) / 400U);
    return static_cast<float>(a) / 255.0F;
}

void AutoHide::arm(AutoHideHost& host, Settings settings, std::uint64_t now) {
    if (!settings.enabled) return;
    if (fading_) {
        host.stop_timer(kFadeStepTimer);
        fading_ = false;
        host.set_opacity(1.0F);
    }
    // The 64-bit factor keeps long delays from overflowing. Arming again just moves the deadline,
    // as the check timer already runs.
    deadline_ = now + settings.delay_s * 1000ULL;
    if (!armed_) {
        host.start_timer(kAutoHideCheckTimer, kAutoHideCheckPeriodMs);
        armed_ = true;
    }
}

void AutoHide::disarm(AutoHideHost& host) {
    host.stop_timer(kAutoHideCheckTimer);
    armed_ = false;
    cancel_fade(host);
}

void AutoHide::cancel_fade(AutoHideHost& host) {
    if (!fading_) return;
    host.stop_timer(kFadeStepTimer);
    fading_ = false;
    host.set_opacity(1.0F);
}

void AutoHide::on_check_tick(AutoHideHost& host, Settings settings, std::uint64_t now) {
    if (!settings.enabled || !host.visible()) {
        disarm(host);
        return;
    }
    if (host.cursor_over() || !host.presenter_ready() || host.cloaked()) {
        cancel_fade(host);
        // Moved at each such check, so the delay counts from the last one that found the toolbar
        // in use.
        deadline_ = now + settings.delay_s * 1000ULL;
        return;
    }
    if (!fading_ && now >= deadline_) {
        host.log(fmt::format("ftb auto-hide fade started delay={}s", settings.delay_s).c_str());
        fading_ = true;
        fade_start_ = now;
        host.start_timer(kFadeStepTimer, kFadeStepPeriodMs);
    }
}

void AutoHide::on_fade_tick(AutoHideHost& host, Settings settings, std::uint64_t now) {
    // A tick can still arrive after the fade was cancelled.
    if (!fading_) {
        host.stop_timer(kFadeStepTimer);
        return;
    }
    if (!host.visible()) {
        host.stop_timer(kFadeStepTimer);
        fading_ = false;
        host.set_opacity(1.0F);
        return;
    }
    if (host.cursor_over()) {
        cancel_fade(host);
        deadline_ = now + settings.delay_s * 1000ULL;
        return;
    }
    const std::uint64_t elapsed = now - fade_start_;
    if (elapsed < kFadeDurationMs) {
        // Unblended, a half-opaque toolbar would show grey and then be cut away.
        host.set_opacity(host.blends() ? FadeOpacity(elapsed) : 1.0F);
        return;
    }
    host.log("ftb auto-hide fade finished");
    auto_hidden_ = true;
    host.stop_timer(kFadeStepTimer);
    // Cleared before disarm(), whose cancel_fade() would otherwise set the opacity back to 1.
    fading_ = false;
    host.set_opacity(0.0F);
    restore_pending_ = true;
    disarm(host);
    host.hide_host();
    // A hide that did not take must not leave a visible but transparent toolbar.
    if (host.visible() && !host.cloaked()) {
        // The opacity is restored right here, so the next show has nothing left to restore.
        restore_pending_ = false;
        host.set_opacity(1.0F);
    }
}

}  // namespace floating_toolbar
