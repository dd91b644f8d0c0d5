#include "services/voice/push_to_talk_keys.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "app/diagnostic_log.h"
#include "platform/desktop/x11_input.h"
#include "platform/key_modifiers.h"

namespace voice {

namespace {

constexpr std::uint32_t kEscapeSym = 0xff1b;
constexpr std::uint32_t kSpaceSym = 0x20;
constexpr std::uint32_t kSuperLSym = 0xffeb;
constexpr std::uint32_t kSuperRSym = 0xffec;
constexpr std::uint32_t kF9Sym = 0xffc6;
constexpr std::uint32_t kControlLSym = 0xffe3;
constexpr std::uint32_t kControlRSym = 0xffe4;
constexpr std::uint32_t kAltRSym = 0xffea;

// The right Alt key by its place; by its keysym only on a keyboard that leaves it unnamed.
platform::desktop::KeyGrab right_alt(std::uint32_t modifiers) {
    return {.keysym = kAltRSym, .modifiers = modifiers, .more_modifiers = true, .place = "RALT"};
}

}  // namespace

VoiceKey voice_key_of(const platform::desktop::HookKey& key) {
    if (right_alt(0).takes(key)) return VoiceKey::right_alt;
    switch (key.keysym) {
    case kEscapeSym: return VoiceKey::escape;
    case kSpaceSym: return VoiceKey::space;
    case kSuperLSym: return VoiceKey::left_win;
    case kSuperRSym: return VoiceKey::right_win;
    case kF9Sym: return VoiceKey::f9;
    case kControlLSym: return VoiceKey::left_ctrl;
    case kControlRSym: return VoiceKey::right_ctrl;
    default: return VoiceKey::other;
    }
}

std::vector<platform::desktop::KeyGrab> push_to_talk_grabs(const VoiceTriggers& triggers,
                                                           const VoiceControllerView& controller, HoldMode hold) {
    // Each key the decisions take, whatever else is held: they never look at the other modifiers.
    const auto with = [](std::uint32_t keysym, std::uint32_t modifiers) {
        return platform::desktop::KeyGrab{.keysym = keysym, .modifiers = modifiers, .more_modifiers = true};
    };
    std::vector<platform::desktop::KeyGrab> grabs;
    // Without a combination to watch for, the keys are not watched at all.
    if (!triggers.any_combination()) return grabs;
    // Only a recording takes Esc, whether voice input is on or not.
    if (controller.recording) grabs.push_back(with(kEscapeSym, 0));
    // The combinations act only while voice input is on: else they are ordinary keys, which reach
    // their program as they do without the server, never held back by a grab.
    if (!controller.input_active) return grabs;
    if (triggers.ralt) grabs.push_back(right_alt(0));
    if (triggers.rctrl_ralt) grabs.push_back(right_alt(platform::kModCtrl));
    if (triggers.ctrl_win) {
        grabs.push_back(with(kSuperLSym, platform::kModCtrl));
        grabs.push_back(with(kSuperRSym, platform::kModCtrl));
    }
    if (triggers.ctrl_f9) grabs.push_back(with(kF9Sym, platform::kModCtrl));
    // Our own typing's spaces are not the user's: grabbed, each would take the focus for a moment.
    if (hold != HoldMode::none && space_may_lock(triggers, controller)) grabs.push_back(with(kSpaceSym, 0));
    return grabs;
}

// The hooks end before the state goes: they tell it on their thread.
struct PushToTalkKeys::State final : platform::desktop::KeyHookListener {
    explicit State(Decisions& decisions) : decisions(decisions) {}
    Decisions& decisions;
    std::unique_ptr<platform::desktop::X11KeyHooks> x11;
    std::shared_ptr<platform::desktop::X11Input> injector;
    std::mutex grab_mutex;
    std::vector<platform::desktop::KeyGrab> grabbed;
    // Of each key another program holds, the modifiers last said in the log (under grab_mutex).
    std::map<std::uint32_t, std::string> told_refused;
    // The swallow decided for the last raw press (by key code); its grabbed press follows it on
    // the same connection.
    std::atomic<std::uint32_t> last_press{0};
    std::atomic<bool> last_swallow{false};
    // The codes of the hold keys held now, by key (the hooks' thread only).
    std::map<VoiceKey, std::uint8_t> held;
    // What each key code down was at its press (the hooks' thread only).
    std::array<VoiceKey, 256> pressed_as{};
    // The code of the right Alt key last pressed, for release_right_alt from any thread.
    std::atomic<std::uint8_t> right_alt_code{0};
    // Whether another program held the keyboard when last asked (the hooks' thread only).
    bool held_elsewhere = false;

    // Asked by the decisions of a key that would act; said in the log once each time it begins.
    bool keyboard_held_elsewhere() {
        platform::desktop::X11KeyHooks* hooks = nullptr;
        {
            std::lock_guard lock(grab_mutex);
            hooks = x11.get();
        }
        const bool held = hooks != nullptr && hooks->keyboard_held_elsewhere();
        if (held && !held_elsewhere)
            diagnostic_log::log("voice: another program holds the keyboard; push-to-talk leaves its keys to it");
        held_elsewhere = held;
        return held;
    }

    void refresh() {
        // The state is read under the lock: a refresh from another thread cannot put back grabs
        // older than the ones it replaced.
        std::lock_guard lock(grab_mutex);
        const auto grabs = push_to_talk_grabs(decisions.triggers(), decisions.controller(), decisions.hold());
        if (grabs == grabbed || !x11) return;
        // Another program holding one of the keys leaves it to that program: said once, with the
        // modifiers it holds the key with, so that a key that does nothing has a reason in the log.
        for (const platform::desktop::RefusedGrab& refused : x11->set_grabs(grabs)) {
            const std::string with = refused.modifiers_text();
            if (std::exchange(told_refused[refused.grab.keysym], with) == with) continue;
            diagnostic_log::log("voice: another program holds key 0x{:x} with modifiers {}", refused.grab.keysym, with);
        }
        grabbed = grabs;
    }

    // The keys of the hold that `taken` started, as held now: the combination's Ctrl first, then
    // the taken key.
    std::vector<std::uint8_t> hold_keys(VoiceKey taken, HoldMode hold) const {
        std::vector<std::uint8_t> codes;
        const auto add = [&](VoiceKey key) {
            if (const auto at = held.find(key); at != held.end()) codes.push_back(at->second);
        };
        if (hold == HoldMode::rctrl_ralt) add(VoiceKey::right_ctrl);
        if (hold == HoldMode::ctrl_win) {
            add(VoiceKey::left_ctrl);
            add(VoiceKey::right_ctrl);
        }
        add(taken);
        return codes;
    }

    // Lets go of the keys a hold took at once: X counts a swallowed press as held, and every key
    // typed meanwhile, by the user or by voice input, would carry its modifier. The hooks keep
    // each key down until the user's own release, which ends the hold as before.
    void let_go_of(const std::vector<std::uint8_t>& codes) {
        // Taken under the lock: the keys' end moves the hooks out, and they live on until this
        // thread, theirs, is done.
        platform::desktop::X11KeyHooks* hooks = nullptr;
        {
            std::lock_guard lock(grab_mutex);
            hooks = x11.get();
        }
        if (hooks == nullptr || !injector) return;
        for (const std::uint8_t code : codes) {
            hooks->expect_own_release(code);
            if (!injector->release_code(code)) {
                hooks->expect_own_release(code, false);
                diagnostic_log::log("voice: the held key 0x{:x} could not be let go of", code);
            }
        }
    }

    void raw_key(const platform::desktop::HookKey& key, bool press) override {
        // A key is let go of as what it was at its press, whatever the keymap made of its code
        // since (Ctrl let go of under ctrl:swapcaps is still Ctrl's release).
        const VoiceKey voice_key = press ? voice_key_of(key) : std::exchange(pressed_as[key.code], VoiceKey::other);
        if (press) pressed_as[key.code] = voice_key;
        const bool taken = voice_key == VoiceKey::right_alt || voice_key == VoiceKey::left_win ||
                           voice_key == VoiceKey::right_win;
        if (press && voice_key == VoiceKey::right_alt) right_alt_code = key.code;
        if (taken || voice_key == VoiceKey::left_ctrl || voice_key == VoiceKey::right_ctrl) {
            if (press)
                held[voice_key] = key.code;
            else
                held.erase(voice_key);
        }
        const KeyDecision decision = decisions.decide(
            {.key = voice_key,
             .down = press,
             .sticky = key.sticky,
             .keyboard_held_elsewhere = [this] { return keyboard_held_elsewhere(); }});
        // A swallowed right Alt or Win press is one that starts a hold (or ends a locked one).
        if (press && taken && decision.swallow) let_go_of(hold_keys(voice_key, decisions.hold()));
        // A release is never kept back, swallowed or not: X could do it only by holding the whole
        // keyboard from the press on, which keeps every other key from the application meanwhile.
        if (press) {
            last_swallow = decision.swallow;
            last_press = key.code;
        }
        refresh();
    }
    bool grabbed_key(const platform::desktop::HookKey& key, std::uint32_t) override {
        return last_press.load() == key.code && last_swallow.load();
    }
};

std::unique_ptr<PushToTalkKeys> PushToTalkKeys::open(const std::string& display, Decisions& decisions) {
    auto state = std::make_shared<State>(decisions);
    state->x11 = platform::desktop::X11KeyHooks::open(display, {}, *state);
    if (!state->x11) return nullptr;
    state->injector = platform::desktop::X11Input::open(display);
    state->refresh();
    return std::unique_ptr<PushToTalkKeys>(new PushToTalkKeys(std::move(state)));
}

PushToTalkKeys::PushToTalkKeys(std::shared_ptr<State> state) : state_(std::move(state)) {}

PushToTalkKeys::~PushToTalkKeys() {
    std::unique_ptr<platform::desktop::X11KeyHooks> x11;
    std::shared_ptr<platform::desktop::X11Input> injector;
    {
        std::lock_guard lock(state_->grab_mutex);
        x11 = std::move(state_->x11);
    }
    x11.reset();
}

void PushToTalkKeys::refresh() { state_->refresh(); }

void PushToTalkKeys::wait_until_decided() {
    // Normally a round trip and a few decisions; bounded for hooks stuck in a call.
    constexpr std::chrono::milliseconds kLimit{2000};
    platform::desktop::X11KeyHooks* hooks = nullptr;
    {
        std::lock_guard lock(state_->grab_mutex);
        hooks = state_->x11.get();
    }
    // The hooks live as long as these keys; the lock is not held while waiting, as the hooks'
    // decisions renew the grabs under it.
    if (hooks != nullptr && !hooks->wait_until_told(kLimit))
        diagnostic_log::log("voice: the key hooks did not see the typed keys in time");
}

void PushToTalkKeys::release_right_alt() {
    if (const std::uint8_t code = state_->right_alt_code.load(); code != 0) state_->let_go_of({code});
}

}  // namespace voice
