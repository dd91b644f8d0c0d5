#pragma once
// The push-to-talk decisions over the desktop's key events: which combination holds a recording,
// the Ctrl+F9 toggle, Space locking a hold, Esc cancelling a recording, and which key events are
// kept from applications. Pure over its flags; the desktop feeds it key events and carries out
// the results. The flags are atomics because the controller's threads reset and read them too.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "config/voice_input_config.h"
#include "platform/window_messages.h"

namespace voice {

// The keys the decisions name, by their Windows virtual-key codes.
enum class VoiceKey : std::uint16_t {
    other = 0,
    escape = 27,
    space = 32,
    left_win = 91,
    right_win = 92,
    f9 = 120,
    left_ctrl = 162,
    right_ctrl = 163,
    right_alt = 165,
};

// Which hold combination is down.
enum class HoldMode : std::int32_t { none = 0, right_alt = 1, ctrl_win = 2, rctrl_ralt = 3 };

// What the hook asks of the controller's window (the controller's message numbers).
enum class VoiceMessage : std::uint32_t {
    start = platform::kVoiceStartMessage,
    stop = platform::kVoiceStopMessage,
    toggle = platform::kVoiceToggleMessage,
    lock = platform::kVoiceLockMessage,
    cancel = platform::kVoiceCancelMessage,
};

struct VoiceKeyEvent {
    VoiceKey key = VoiceKey::other;
    bool down = false;
    // The modifiers latched or locked at its press (platform::KeyModifier bits, StickyKeys): a
    // latched or locked Ctrl counts as held.
    std::uint32_t sticky = 0;
    // Whether another program holds the whole keyboard (a screen locker), asked only of an event
    // that would act: none then does, and a recording under way is cancelled. None: no program.
    std::function<bool()> keyboard_held_elsewhere{};
};

// The push-to-talk settings the decisions read.
struct VoiceTriggers {
    bool voice_input = false;
    bool ralt = true;
    bool ctrl_f9 = true;
    bool ctrl_win = false;
    bool rctrl_ralt = false;
    bool hold_space_lock = true;

    static VoiceTriggers from(const config::VoiceInputConfig& settings);
    // Whether any hold or toggle combination is on (Space lock alone needs no keys).
    bool any_combination() const { return voice_input && (ralt || ctrl_f9 || ctrl_win || rctrl_ralt); }
};

// The controller's state as the decisions see it.
struct VoiceControllerView {
    bool input_active = false;
    bool recording = false;
    bool locked = false;
    // Our own typing sends keys, or the hooks have yet to see its last: a Space now is a typed
    // one, never the user's lock, and reaches the program.
    bool typing = false;
};

// Whether Space during a hold locks it now: the setting is on and no Space is ours.
inline bool space_may_lock(const VoiceTriggers& triggers, const VoiceControllerView& controller) {
    return triggers.hold_space_lock && !controller.typing;
}

struct KeyDecision {
    bool swallow = false;
    std::optional<VoiceMessage> message;
    bool operator==(const KeyDecision&) const = default;
};

class PushToTalk {
public:
    KeyDecision on_key(const VoiceKeyEvent& event, const VoiceTriggers& triggers, const VoiceControllerView& controller);

    // Forgets every held key and the hold; true when a right-Alt press was being kept from
    // applications, whose key-up must then be injected.
    bool reset();
    // A deactivation ends the hold without a stop.
    void end_hold() { hold_mode_.store(HoldMode::none); }
    HoldMode hold_mode() const { return hold_mode_.load(); }
    bool ralt_swallowed() const { return ralt_swallowed_.load(); }

private:
    bool hold_keys_released(HoldMode mode) const;
    // Whether the event is a press that would start, lock, toggle or cancel something now.
    bool may_act(const VoiceKeyEvent& event, const VoiceTriggers& triggers, const VoiceControllerView& controller,
                 HoldMode mode) const;

    // The steps of a key event, in order; a step that settles the event returns its decision.
    // Whether a lock asked for is in force for this event.
    bool lock_in_force(const VoiceControllerView& controller, HoldMode mode);
    // The held state of the hold keys.
    void track_key(const VoiceKeyEvent& event);
    // Another program holds the whole keyboard: nothing acts, a recording under way is cancelled.
    std::optional<KeyDecision> leave_to_keyboard_holder(const VoiceKeyEvent& event, const VoiceTriggers& triggers,
                                                        const VoiceControllerView& controller, HoldMode mode);
    // Esc during a recording cancels it and is taken.
    std::optional<KeyDecision> cancel_on_escape(const VoiceKeyEvent& event, const VoiceControllerView& controller);
    // Ctrl+F9 toggles a recording; its F9 is taken, up to its release.
    std::optional<KeyDecision> toggle_on_f9(const VoiceKeyEvent& event, const VoiceTriggers& triggers);
    // A hold combination let go of ends the hold, one pressed starts it: the message to post.
    std::optional<VoiceMessage> end_or_start_hold(const VoiceKeyEvent& event, const VoiceTriggers& triggers,
                                                  HoldMode mode, bool locked);
    // Space during a hold locks the recording and is taken, unless our own typing runs; true when
    // it did.
    bool lock_on_space(const VoiceKeyEvent& event, const VoiceTriggers& triggers,
                       const VoiceControllerView& controller, bool locked, KeyDecision& decision);
    // Whether the event is of a hold key kept from applications, up to its release.
    bool swallow_hold_key(const VoiceKeyEvent& event);

    std::atomic<HoldMode> hold_mode_{HoldMode::none};
    std::atomic<bool> left_ctrl_{false};
    std::atomic<bool> right_ctrl_{false};
    std::atomic<bool> left_win_{false};
    std::atomic<bool> right_win_{false};
    std::atomic<bool> right_alt_{false};
    std::atomic<bool> f9_down_{false};
    std::atomic<bool> f9_swallowed_{false};
    std::atomic<bool> ralt_swallowed_{false};
    std::atomic<bool> win_swallowed_{false};
    // A lock sent during the recording now running, which the controller may not have taken yet.
    std::atomic<bool> lock_asked_{false};
    // The hold running began with a latched or locked Ctrl, not one held: its other key ends it.
    std::atomic<bool> sticky_ctrl_hold_{false};
};

}  // namespace voice
