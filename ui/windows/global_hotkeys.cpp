#include "ui/windows/global_hotkeys.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <mutex>
#include <set>
#include <string>
#include <utility>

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

bool ModifierTracker::key(std::uint8_t code, std::uint32_t keysym, bool press) {
    if (!press) return std::exchange(down_[code], 0) != 0;
    for (const ModifierKey& m : kModifierKeys) {
        if (m.keysym != keysym) continue;
        down_[code] = m.modifier;
        return true;
    }
    return false;
}

std::uint32_t ModifierTracker::held() const {
    std::uint32_t modifiers = 0;
    for (const std::uint32_t modifier : down_) modifiers |= modifier;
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

std::vector<platform::desktop::KeyGrab> SwallowableKeyGrabs(std::uint32_t held, std::uint32_t in_x,
                                                            bool candidate_shown) {
    std::vector<platform::desktop::KeyGrab> grabs;
    const auto add = [&grabs](std::uint32_t key, std::uint32_t modifiers) {
        const platform::desktop::KeyGrab grab{.modifiers = modifiers, .virtual_key = key, .always_taken = true};
        if (std::find(grabs.begin(), grabs.end(), grab) == grabs.end()) grabs.push_back(grab);
    };
    for (const GrabbedKey& k : SwallowableKeys()) {
        if (!DecideKeyDown(k.key, held, candidate_shown).swallow) continue;
        add(k.key, held);
        // X's state without one modifier held: a layout switch took that key's press.
        if ((in_x & ~held) == 0 && std::popcount(held & ~in_x) == 1) add(k.key, in_x);
    }
    return grabs;
}

std::vector<std::uint32_t> LockVariants(std::uint32_t lock_mask, std::uint32_t numlock_mask) {
    return {0, lock_mask, numlock_mask, lock_mask | numlock_mask};
}

struct GlobalKeyHooks::State final : platform::desktop::KeyHookListener {
    State(app::ServerEnd& end, windows::Companions& companions) : end(end), companions(companions) {}

    app::ServerEnd& end;
    windows::Companions& companions;
    std::unique_ptr<platform::desktop::X11KeyHooks> hooks;
    // The hooks once open, for their own thread's callbacks.
    std::atomic<platform::desktop::X11KeyHooks*> live{nullptr};
    // The modifier keys held and the modifiers latched or locked, as last told (the hooks' thread).
    ModifierTracker modifiers;
    std::uint32_t sticky = 0;
    // What the grabs follow, for any thread: the modifiers held, latched or locked, and those
    // X's state has.
    std::atomic<std::uint32_t> held{0};
    std::atomic<std::uint32_t> in_x{0};
    std::mutex arm_mutex;
    std::vector<platform::desktop::KeyGrab> armed;  // under arm_mutex
    std::set<std::pair<char, std::string>> told_refused;  // under arm_mutex

    // Takes the keys that are hotkeys with the modifiers held now, and only with those: every
    // other key and combination reaches its program as it does without the server, with its group
    // and latched modifiers, and never waits for the server, stopped or busy. The modifier keys'
    // presses come before the key's, as a user types, so the grab is in place for it; a page the
    // candidate window shows or hides meanwhile re-arms them at once.
    void arm() {
        platform::desktop::X11KeyHooks* keys = live.load();
        if (keys == nullptr) return;
        std::lock_guard lock(arm_mutex);
        auto wanted = SwallowableKeyGrabs(held.load(), in_x.load(), Global::candidate_window_visible());
        if (wanted == armed) return;
        // Another program holding a hotkey (a window manager's Ctrl+Shift+Alt+digit) keeps it: said
        // once, so that a key that does nothing here has a reason in the log.
        for (const platform::desktop::RefusedGrab& refused : keys->set_grabs(wanted)) {
            const auto key = static_cast<char>(refused.grab.virtual_key);
            if (told_refused.emplace(key, refused.modifiers_text()).second)
                diagnostic_log::log("global keys: another program holds key {} with modifiers {}", key,
                                    refused.modifiers_text());
        }
        armed = std::move(wanted);
    }

    void sticky_modifiers(std::uint32_t now) override {
        sticky = now;
        held = modifiers.held() | sticky;
        arm();
    }
    void state_modifiers(std::uint32_t now) override { in_x = now; }
    // A modifier key's press and the change of X's state it made have both been told.
    void events_told() override { arm(); }

    void raw_key(const platform::desktop::HookKey& key, bool press) override {
        const std::uint32_t keysym = key.keysym;
        if (modifiers.key(key.code, keysym, press)) {
            held = modifiers.held() | sticky;
            arm();
            return;
        }
        if (!press) return;
        // The menu never takes the focus, so Esc typed anywhere is told to it; it closes when open.
        if (keysym == kEscapeKeysym)
            platform::post_window_message(Global::menu_window(), platform::wm::key_down, schemes::vk::escape, 0);
        // Every hotkey acts from the keys seen held, whether a layout switch on two modifier keys
        // left X's state without one of them or not. One that takes its key acts only where its
        // grab took it: a key its grab missed reaches the program whole and does nothing here.
        const KeyDecision d =
            DecideKeyDown(key.virtual_key, modifiers.held() | key.sticky, Global::candidate_window_visible());
        if (d.action == HotkeyAction::none || d.swallow) return;
        // Keys typed into a program that holds the whole keyboard (a screen locker) are its own.
        if (platform::desktop::X11KeyHooks* keys = live.load(); keys && keys->keyboard_held_elsewhere()) {
            diagnostic_log::log("global keys: another program holds the keyboard; its keys act on nothing here");
            return;
        }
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

    // A press the grabs took: the hotkey acts at its press, and its repeats are only kept from the
    // program. The grab took it, so no other program holds the keyboard.
    bool grabbed_key(const platform::desktop::HookKey& key, std::uint32_t in_state) override {
        const KeyDecision d = DecideKeyDown(key.virtual_key, modifiers.held() | key.sticky | in_state,
                                            Global::candidate_window_visible());
        if (!d.swallow || key.repeat) return d.swallow;
        if (d.action == HotkeyAction::delete_candidate)
            platform::post_window_message(Global::candidate_host_window(), platform::kDeleteCandidateMessage,
                                          static_cast<std::uintptr_t>(d.digit), 0);
        if (d.action == HotkeyAction::keyboard_panel) companions.LaunchKeyboardPanel();
        return true;
    }

    // Every toggle of the lock counts, Shift+Caps Lock where Caps Lock switches the layout too, and
    // a Caps Lock that only switches the layout does not.
    void caps_lock(bool locked) override { Global::set_caps_lock_active(locked); }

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
    state->hooks = platform::desktop::X11KeyHooks::open(display, {}, *state);
    if (!state->hooks) {
        diagnostic_log::log("global keys unavailable on display {}", display);
        return nullptr;
    }
    state->live = state->hooks.get();
    // From here on the count follows the key; it starts from the display's lock.
    Global::set_caps_lock_active(state->hooks->caps_lock_at_start());
    return std::unique_ptr<GlobalKeyHooks>(new GlobalKeyHooks(std::move(state)));
}

GlobalKeyHooks::GlobalKeyHooks(std::unique_ptr<State> state) : state_(std::move(state)) {}

void GlobalKeyHooks::FollowCandidateWindow() { state_->arm(); }

GlobalKeyHooks::~GlobalKeyHooks() {
    // The hooks' thread ends before the state it calls into.
    state_->hooks.reset();
}

}  // namespace windows
