#include "ui/windows/global_hotkeys.h"

#include "app/diagnostic_log.h"
#include "engine/schemes/virtual_keys.h"
#include "platform/ascii.h"
#include "platform/desktop/x11_key_hooks.h"
#include "platform/window_channel.h"
#include "platform/window_messages.h"
#include "session/view/window_requests.h"
#include "ui/windows/companions.h"
#include "ui/windows/ime_windows.h"

namespace windows {

namespace {

constexpr std::uint32_t kCapsLockKeysym = 0xffe5;
constexpr std::uint32_t kEscapeKeysym = 0xff1b;

// Left and right keysyms of each modifier.
struct ModifierKey {
    std::uint32_t keysym;
    std::uint32_t modifier;
};
constexpr ModifierKey kModifierKeys[] = {
    {0xffe3, kCtrl},  {0xffe4, kCtrl},  {0xffe1, kShift}, {0xffe2, kShift},
    {0xffe9, kAlt},   {0xffea, kAlt},   {0xffe7, kAlt},   {0xffe8, kAlt},
    {0xffeb, kSuper}, {0xffec, kSuper},
};

using platform::to_upper_ascii;

bool has(std::uint32_t modifiers, std::uint32_t bits) { return (modifiers & bits) == bits; }

}  // namespace

KeyDecision DecideKeyDown(char32_t key, std::uint32_t modifiers, bool candidate_shown) {
    key = to_upper_ascii(key);
    if (!has(modifiers, kCtrl | kShift)) return {};
    const bool alt = has(modifiers, kAlt);
    if (alt && key == U'T') return {HotkeyAction::exit_server, 0, false};
    if (alt && key == U'R') return {HotkeyAction::restart_server, 0, false};
    if (!alt && has(modifiers, kSuper) && key == U'K') return {HotkeyAction::keyboard_panel, 0, true};
    if (alt && candidate_shown && key >= U'1' && key <= U'8')
        return {HotkeyAction::delete_candidate, static_cast<int>(key - U'0'), true};
    if (alt && key == U'C') return {HotkeyAction::maintenance, 0, false};
    return {};
}

bool CapsLockLatch::press() {
    if (held_) return false;
    held_ = true;
    return true;
}

bool ModifierTracker::key(std::uint32_t keysym, bool press) {
    for (std::size_t i = 0; i < std::size(kModifierKeys); ++i) {
        if (kModifierKeys[i].keysym != keysym) continue;
        const std::uint32_t bit = 1U << i;
        down_ = press ? down_ | bit : down_ & ~bit;
        return true;
    }
    return false;
}

std::uint32_t ModifierTracker::held() const {
    std::uint32_t modifiers = 0;
    for (std::size_t i = 0; i < std::size(kModifierKeys); ++i)
        if ((down_ & (1U << i)) != 0) modifiers |= kModifierKeys[i].modifier;
    return modifiers;
}

std::vector<GrabbedKey> SwallowableKeys() {
    std::vector<GrabbedKey> keys;
    for (char32_t digit = U'1'; digit <= U'8'; ++digit) {
        keys.push_back({digit, kCtrl | kShift | kAlt});
        keys.push_back({digit, kCtrl | kShift | kAlt | kSuper});
    }
    keys.push_back({U'K', kCtrl | kShift | kSuper});
    return keys;
}

std::vector<std::uint32_t> LockVariants(std::uint32_t lock_mask, std::uint32_t numlock_mask) {
    return {0, lock_mask, numlock_mask, lock_mask | numlock_mask};
}

struct GlobalKeyHooks::State final : platform::desktop::KeyHookListener {
    State(app::ServerEnd& end, windows::Companions& companions) : end(end), companions(companions) {}

    app::ServerEnd& end;
    windows::Companions& companions;
    CapsLockLatch caps;
    ModifierTracker modifiers;
    std::unique_ptr<platform::desktop::X11KeyHooks> hooks;

    void raw_key(const platform::desktop::HookKey& key, bool press) override {
        const std::uint32_t keysym = key.keysym;
        if (keysym == kCapsLockKeysym) {
            if (!press)
                caps.release();
            else if (caps.press())
                Global::set_caps_lock_active(!Global::caps_lock_active());
            return;
        }
        if (modifiers.key(keysym, press) || !press) return;
        // The menu never takes the focus, so Esc typed anywhere is told to it; it closes when open.
        if (keysym == kEscapeKeysym)
            platform::post_window_message(Global::menu_window(), platform::wm::key_down, schemes::vk::escape, 0);
        // The grabbed keys act where they are grabbed; the rest only when they name an action.
        const KeyDecision d = DecideKeyDown(keysym, modifiers.held(), Global::candidate_window_visible());
        switch (d.action) {
            case HotkeyAction::exit_server:
                windows::EndServer(end, false);
                break;
            case HotkeyAction::restart_server:
                windows::EndServer(end, true);
                break;
            case HotkeyAction::maintenance:
                platform::post_window_message(Global::candidate_host_window(), platform::kMaintenanceKeyMessage, 0,
                                              0);
                break;
            default: break;
        }
    }

    bool grabbed_key(const platform::desktop::HookKey& key, std::uint32_t held) override {
        const KeyDecision d = DecideKeyDown(key.keysym, held, Global::candidate_window_visible());
        if (d.action == HotkeyAction::delete_candidate)
            platform::post_window_message(Global::candidate_host_window(), platform::kDeleteCandidateMessage,
                                          static_cast<std::uintptr_t>(d.digit), 0);
        if (d.action == HotkeyAction::keyboard_panel)
            companions.LaunchKeyboardPanel();
        return d.swallow;
    }

    // The menu's window decides whether the click was outside it; the click goes on regardless.
    void raw_button(std::int32_t x, std::int32_t y) override {
        platform::post_window_message(Global::menu_window(), platform::kClickElsewhereMessage, 0,
                                      platform::caret_param(x, y));
    }

    // The toolbar decides whether the window now in front is full screen.
    void foreground_changed(std::uint32_t window) override {
        platform::post_window_message(Global::toolbar_window(), platform::kForegroundChangedMessage, 0,
                                      static_cast<std::intptr_t>(window));
    }
    bool follows_foreground() const override { return true; }
};

std::unique_ptr<GlobalKeyHooks> GlobalKeyHooks::Start(const std::string& display,
                                                      app::ServerEnd& end,
                                                      windows::Companions& companions) {
    if (display.empty()) return nullptr;
    auto state = std::make_unique<State>(end, companions);
    std::vector<platform::desktop::KeyGrab> grabs;
    for (const GrabbedKey& k : SwallowableKeys()) {
        grabs.push_back({static_cast<std::uint32_t>(platform::to_lower_ascii(k.key)), k.modifiers});
    }
    state->hooks = platform::desktop::X11KeyHooks::open(display, grabs, *state);
    if (!state->hooks) {
        diagnostic_log::log("global keys unavailable on display {}", display);
        return nullptr;
    }
    // From here on the count follows the key; it starts from the display's lock.
    Global::set_caps_lock_active(state->hooks->caps_lock_at_start());
    return std::unique_ptr<GlobalKeyHooks>(new GlobalKeyHooks(std::move(state)));
}

GlobalKeyHooks::GlobalKeyHooks(std::unique_ptr<State> state) : state_(std::move(state)) {}

GlobalKeyHooks::~GlobalKeyHooks() {
    // The hooks' thread ends before the state it calls into.
    state_->hooks.reset();
}

}  // namespace windows
