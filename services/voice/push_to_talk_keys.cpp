#include "services/voice/push_to_talk_keys.h"

#include <algorithm>
#include <atomic>
#include <mutex>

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

}  // namespace

VoiceKey voice_key_of(std::uint32_t keysym) {
    switch (keysym) {
    case kEscapeSym: return VoiceKey::escape;
    case kSpaceSym: return VoiceKey::space;
    case kSuperLSym: return VoiceKey::left_win;
    case kSuperRSym: return VoiceKey::right_win;
    case kF9Sym: return VoiceKey::f9;
    case kControlLSym: return VoiceKey::left_ctrl;
    case kControlRSym: return VoiceKey::right_ctrl;
    case kAltRSym: return VoiceKey::right_alt;
    default: return VoiceKey::other;
    }
}

std::vector<platform::desktop::KeyGrab> push_to_talk_grabs(const VoiceTriggers& triggers,
                                                           const VoiceControllerView& controller, HoldMode hold) {
    std::vector<platform::desktop::KeyGrab> grabs;
    if (!triggers.voice_input) return grabs;
    if (triggers.ralt) grabs.push_back({kAltRSym, 0});
    if (triggers.rctrl_ralt) grabs.push_back({kAltRSym, platform::kModCtrl});
    if (triggers.ctrl_win) {
        grabs.push_back({kSuperLSym, platform::kModCtrl});
        grabs.push_back({kSuperRSym, platform::kModCtrl});
    }
    if (triggers.ctrl_f9) grabs.push_back({kF9Sym, platform::kModCtrl});
    if (hold != HoldMode::none && triggers.hold_space_lock) grabs.push_back({kSpaceSym, 0});
    if (controller.recording) grabs.push_back({kEscapeSym, 0});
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
    // The swallow decided for the last raw press; its grabbed press follows it on the same connection.
    std::atomic<std::uint32_t> last_press{0};
    std::atomic<bool> last_swallow{false};

    void refresh() {
        // The state is read under the lock: a refresh from another thread cannot put back grabs
        // older than the ones it replaced.
        std::lock_guard lock(grab_mutex);
        const auto grabs = push_to_talk_grabs(decisions.triggers(), decisions.controller(), decisions.hold());
        const bool same = grabs.size() == grabbed.size() &&
                          std::equal(grabs.begin(), grabs.end(), grabbed.begin(), [](const auto& a, const auto& b) {
                              return a.keysym == b.keysym && a.modifiers == b.modifiers;
                          });
        if (same || !x11) return;
        // Another program holding one of the keys leaves it to that program: said, so that a key
        // that does nothing has a reason in the log.
        for (const platform::desktop::KeyGrab& taken : x11->set_grabs(grabs))
            diagnostic_log::log("voice: key 0x{:x} (modifiers 0x{:x}) is held by another program", taken.keysym,
                                taken.modifiers);
        grabbed = grabs;
    }

    void raw_key(std::uint32_t keysym, bool press) override {
        const KeyDecision decision = decisions.decide({.key = voice_key_of(keysym), .down = press});
        if (press) {
            last_swallow = decision.swallow;
            last_press = keysym;
        }
        refresh();
    }
    bool grabbed_key(std::uint32_t keysym, std::uint32_t) override {
        return last_press.load() == keysym && last_swallow.load();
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

void PushToTalkKeys::release_right_alt() {
    if (state_->injector) state_->injector->release_key(kAltRSym);
}

}  // namespace voice
