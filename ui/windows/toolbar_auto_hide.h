#pragma once
// The floating toolbar's auto-hide: after the delay without the pointer over it the toolbar fades
// out over 400 ms and stays hidden until an input-state change or a setting wakes it. Where nothing
// blends a half-opaque window with what lies below, the fade draws no step between: the toolbar
// stays whole until the fade's end, then hides. The machine
// keeps the flags and times; its host owns the window, the timers and the clock's readings, so
// tests drive it with made-up times.

#include <cstdint>

namespace floating_toolbar {

inline constexpr std::uintptr_t kAutoHideCheckTimer = 13;  // 200 ms
inline constexpr std::uintptr_t kFadeStepTimer = 14;       // 16 ms
inline constexpr std::uint32_t kAutoHideCheckPeriodMs = 200;
inline constexpr std::uint32_t kFadeStepPeriodMs = 16;
inline constexpr std::uint64_t kFadeDurationMs = 400;

// The opacity elapsed milliseconds into the fade: 1 at 0 ms down to 0 at 399 ms, in 1/255 steps.
float FadeOpacity(std::uint64_t elapsed_ms);

class AutoHideHost {
public:
    virtual ~AutoHideHost() = default;
    virtual void start_timer(std::uintptr_t id, std::uint32_t period_ms) = 0;
    virtual void stop_timer(std::uintptr_t id) = 0;
    virtual void set_opacity(float opacity) = 0;
    // Hides the window (or cloaks it when the presenter cannot draw).
    virtual void hide_host() = 0;
    virtual bool visible() = 0;
    virtual bool cloaked() = 0;
    virtual bool cursor_over() = 0;
    virtual bool presenter_ready() = 0;
    // Whether what lies below shows through a half-opaque window (a compositor blends them).
    virtual bool blends() = 0;
    virtual void log(const char* line) = 0;
};

class AutoHide {
public:
    struct Settings {
        bool enabled = false;
        std::uint32_t delay_s = 5;
    };

    void arm(AutoHideHost& host, Settings settings, std::uint64_t now);
    void disarm(AutoHideHost& host);
    void cancel_fade(AutoHideHost& host);
    void on_check_tick(AutoHideHost& host, Settings settings, std::uint64_t now);
    void on_fade_tick(AutoHideHost& host, Settings settings, std::uint64_t now);

    bool armed() const { return armed_; }
    bool fading() const { return fading_; }
    bool auto_hidden() const { return auto_hidden_; }
    void set_auto_hidden(bool on) { auto_hidden_ = on; }
    // The fade left the opacity at 0: the next show sets it back to 1. Reading clears it.
    bool take_restore_pending() {
        const bool was = restore_pending_;
        restore_pending_ = false;
        return was;
    }

private:
    bool armed_ = false;
    bool fading_ = false;
    bool auto_hidden_ = false;
    bool restore_pending_ = false;
    std::uint64_t deadline_ = 0;
    std::uint64_t fade_start_ = 0;
};

}  // namespace floating_toolbar
