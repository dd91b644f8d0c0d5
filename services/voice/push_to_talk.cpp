/*
 * Turns key events into voice messages and decides which keys are kept from the application.
 * on_key() records the key state, then tries its helpers in a fixed order: a program that holds
 * the keyboard, Esc, Ctrl+F9, the hold keys, Space, and last the swallowing of hold keys. Atomic
 * members carry the hold, the lock request and the swallowed presses from one event to the next,
 * and reset() clears them.
 */
#include "services/voice/push_to_talk.h"

#include <optional>

#include "platform/key_modifiers.h"

namespace voice {

VoiceTriggers VoiceTriggers::from(const config::VoiceInputConfig& settings) {
    return {.voice_input = settings.voice_input,
            .ralt = settings.hotkey_ralt,
            .ctrl_f9 = settings.hotkey_ctrl_f9,
            .ctrl_win = settings.hotkey_ctrl_win,
            .rctrl_ralt = settings.hotkey_rctrl_ralt,
            .hold_space_lock = settings.hotkey_hold_space_lock};
}

bool PushToTalk::hold_keys_released(HoldMode mode) const {
    switch (mode) {
    case HoldMode::right_alt:
        return !right_alt_.load();
    case HoldMode::ctrl_win:
        // The hold ends once either half of the pair is gone: no Ctrl, or no Win. With both Ctrl
        // keys down, letting go of one keeps it. A hold begun on a sticky Ctrl has no Ctrl release
        // to wait for, so Win alone ends it.
        return (!sticky_ctrl_hold_.load() && !left_ctrl_.load() && !right_ctrl_.load()) ||
               (!left_win_.load() && !right_win_.load());
    case HoldMode::rctrl_ralt:
        return (!sticky_ctrl_hold_.load() && !right_ctrl_.load()) || !right_alt_.load();
    default:
        return true;
    }
}

bool PushToTalk::may_act(const VoiceKeyEvent& event, const VoiceTriggers& triggers,
                         const VoiceControllerView& controller, HoldMode mode) const {
    // A release only ends a hold: its dictation is asked about where it is delivered.
    if (!event.down) return false;
    const VoiceKey key = event.key;
    if (key == VoiceKey::escape) return controller.recording;
    if (!controller.input_active) return false;
    // Within a hold the other triggers start nothing, so Space is the one key left that may act.
    if (mode != HoldMode::none) return key == VoiceKey::space && space_may_lock(triggers, controller);
    const bool sticky_ctrl = (event.sticky & platform::kModCtrl) != 0;
    const bool ctrl = left_ctrl_.load() || right_ctrl_.load() || sticky_ctrl;
    const bool win = key == VoiceKey::left_win || key == VoiceKey::right_win;
    // Right Alt alone is AltGr on many keyboards: with the two-key hold alone, it is one only
    // with right Ctrl held, latched or locked.
    const bool right_alt_holds = triggers.ralt || (triggers.rctrl_ralt && (right_ctrl_.load() || sticky_ctrl));
    // f9_down_ still holds the state before this event, because toggle_on_f9() sets it later; a
    // first press passes here and a repeat does not.
    return (key == VoiceKey::f9 && triggers.ctrl_f9 && ctrl && !f9_down_.load()) ||
           (key == VoiceKey::right_alt && right_alt_holds) || (win && triggers.ctrl_win && ctrl);
}

bool PushToTalk::lock_in_force(const VoiceControllerView& controller, HoldMode mode) {
    // The controller takes a lock only when its worker gets to the message, after the recording
    // has started: a hold key let go of right after Space, even before the microphone opened,
    // finds the recording locked all the same. Forgotten once no hold or recording is left.
    const bool holding = mode != HoldMode::none;
    if (!controller.recording && !controller.locked && !holding) lock_asked_.store(false);
    return controller.locked || (lock_asked_.load() && (controller.recording || holding));
}

void PushToTalk::track_key(const VoiceKeyEvent& event) {
    switch (event.key) {
    case VoiceKey::left_ctrl: left_ctrl_.store(event.down); break;
    case VoiceKey::right_ctrl: right_ctrl_.store(event.down); break;
    case VoiceKey::left_win: left_win_.store(event.down); break;
    case VoiceKey::right_win: right_win_.store(event.down); break;
    case VoiceKey::right_alt: right_alt_.store(event.down); break;
    default: break;
    }
}

std::optional<KeyDecision> PushToTalk::leave_to_keyboard_holder(const VoiceKeyEvent& event,
                                                                const VoiceTriggers& triggers,
                                                                const VoiceControllerView& controller, HoldMode mode) {
    // The query comes last, so it is made only for a key that would otherwise act.
    if (!event.keyboard_held_elsewhere || !may_act(event, triggers, controller, mode) ||
        !event.keyboard_held_elsewhere())
        return std::nullopt;
    // The hold and the lock request are forgotten here, so a later release of the hold key sends
    // no stop after this cancel.
    hold_mode_.store(HoldMode::none);
    lock_asked_.store(false);
    f9_swallowed_.store(false);
    KeyDecision decision;
    if (controller.recording || mode != HoldMode::none) decision.message = VoiceMessage::cancel;
    return decision;
}

std::optional<KeyDecision> PushToTalk::cancel_on_escape(const VoiceKeyEvent& event,
                                                        const VoiceControllerView& controller) {
    // Only a recording takes Esc: the work after it (recognising, polishing) leaves the key to the
    // application, whose Esc must not throw the dictation away.
    if (event.key != VoiceKey::escape || !controller.recording) return std::nullopt;
    KeyDecision decision{.swallow = true, .message = std::nullopt};
    if (event.down) {
        decision.message = VoiceMessage::cancel;
        lock_asked_.store(false);
    }
    return decision;
}

std::optional<KeyDecision> PushToTalk::toggle_on_f9(const VoiceKeyEvent& event, const VoiceTriggers& triggers) {
    if (event.key != VoiceKey::f9) return std::nullopt;
    // With the trigger off, a release still clears both flags, so a press made while it was on
    // leaves nothing behind for when it is turned on again.
    if (!triggers.ctrl_f9) {
        if (!event.down) {
            f9_down_.store(false);
            f9_swallowed_.store(false);
        }
        return std::nullopt;
    }
    if (!event.down) {
        f9_down_.store(false);
        if (f9_swallowed_.exchange(false)) return KeyDecision{.swallow = true, .message = std::nullopt};
        return std::nullopt;
    }
    // Only a press that finds F9 up can toggle. Repeats are ignored, and so is Ctrl pressed after
    // F9 is already down, since the flag is set whether or not Ctrl was held.
    const bool first = !f9_down_.exchange(true);
    const bool ctrl = left_ctrl_.load() || right_ctrl_.load() || (event.sticky & platform::kModCtrl) != 0;
    if (!first || !ctrl) return std::nullopt;
    f9_swallowed_.store(true);
    return KeyDecision{.swallow = true, .message = VoiceMessage::toggle};
}

std::optional<VoiceMessage> PushToTalk::end_or_start_hold(const VoiceKeyEvent& event, const VoiceTriggers& triggers,
                                                          HoldMode mode, bool locked) {
    if (mode != HoldMode::none) {
        // Releases are judged by the tracked keys, not by which key this event names, so on_key()
        // must call track_key() first.
        if (event.down || !hold_keys_released(mode)) return std::nullopt;
        hold_mode_.store(HoldMode::none);
        // A locked recording outlives its hold. For example, right Alt down sends start, Space
        // sends lock, right Alt up sends nothing, and the next right Alt down sends stop.
        if (locked) return std::nullopt;
        return VoiceMessage::stop;
    }
    if (!event.down) return std::nullopt;
    const VoiceKey key = event.key;
    const bool sticky_ctrl = (event.sticky & platform::kModCtrl) != 0;
    const bool ctrl_held = left_ctrl_.load() || right_ctrl_.load() || sticky_ctrl;
    HoldMode started = HoldMode::none;
    // The two-key hold is tested before right Alt alone. With both triggers on, the other order
    // would take right Ctrl with right Alt as a plain right Alt hold, which would go on after
    // right Ctrl was released.
    if (triggers.rctrl_ralt && key == VoiceKey::right_alt && (right_ctrl_.load() || sticky_ctrl)) {
        started = HoldMode::rctrl_ralt;
        ralt_swallowed_.store(true);
    } else if (triggers.ctrl_win && (key == VoiceKey::left_win || key == VoiceKey::right_win) && ctrl_held) {
        started = HoldMode::ctrl_win;
        win_swallowed_.store(true);
    } else if (triggers.ralt && key == VoiceKey::right_alt) {
        started = HoldMode::right_alt;
        ralt_swallowed_.store(true);
    }
    if (started == HoldMode::none) return std::nullopt;
    // True when the hold's Ctrl is only latched or locked, with no suitable key down. Left Ctrl
    // counts as suitable for Ctrl+Win but not for the right Ctrl hold: sticky Ctrl with left Ctrl
    // down gives false for the first and true for the second.
    sticky_ctrl_hold_.store(started != HoldMode::right_alt && sticky_ctrl && !right_ctrl_.load() &&
                            (started == HoldMode::rctrl_ralt || !left_ctrl_.load()));
    hold_mode_.store(started);
    lock_asked_.store(false);
    return locked ? VoiceMessage::stop : VoiceMessage::start;
}

bool PushToTalk::lock_on_space(const VoiceKeyEvent& event, const VoiceTriggers& triggers,
                               const VoiceControllerView& controller, bool locked, KeyDecision& decision) {
    if (event.key != VoiceKey::space || hold_mode_.load() == HoldMode::none || !space_may_lock(triggers, controller))
        return false;
    // Once asked for, the lock is in force at the next event, so repeats of Space send no second
    // message. They are still swallowed while the hold lasts, as is its release.
    if (event.down && !locked) {
        decision.message = VoiceMessage::lock;
        lock_asked_.store(true);
    }
    decision.swallow = true;
    return true;
}

bool PushToTalk::swallow_hold_key(const VoiceKeyEvent& event) {
    const bool win = event.key == VoiceKey::left_win || event.key == VoiceKey::right_win;
    // Read before the flags are cleared below, so the release is swallowed along with its press
    // and the application sees neither half.
    const bool swallow =
        (event.key == VoiceKey::right_alt && ralt_swallowed_.load()) || (win && win_swallowed_.load());
    if (!event.down && event.key == VoiceKey::right_alt) ralt_swallowed_.store(false);
    if (!event.down && win) win_swallowed_.store(false);
    return swallow;
}

KeyDecision PushToTalk::on_key(const VoiceKeyEvent& event, const VoiceTriggers& triggers,
                               const VoiceControllerView& controller) {
    // The mode and the lock are taken before the helpers change them: a press that ends a locked
    // recording clears lock_asked_ itself, yet must still be answered with stop.
    const HoldMode mode = hold_mode_.load();
    const bool locked = lock_in_force(controller, mode);
    // Runs ahead of every early return, so the modifier state stays current for events that end at
    // Esc or arrive while input is inactive.
    track_key(event);
    // Keys typed into a program that holds the whole keyboard are that program's: nothing acts,
    // nothing is kept from it, and a recording under way ends without its text.
    if (const auto left = leave_to_keyboard_holder(event, triggers, controller, mode)) return *left;
    if (const auto escape = cancel_on_escape(event, controller)) return *escape;
    KeyDecision decision;
    if (controller.input_active) {
        if (const auto toggle = toggle_on_f9(event, triggers)) return *toggle;
        decision.message = end_or_start_hold(event, triggers, mode, locked);
        if (lock_on_space(event, triggers, controller, locked, decision)) return decision;
    }
    // Reached with input inactive too, so a hold key whose press was swallowed does not leak its
    // release after voice input goes off.
    decision.swallow = swallow_hold_key(event);
    return decision;
}

bool PushToTalk::reset() {
    for (std::atomic<bool>* flag : {&left_ctrl_, &right_ctrl_, &left_win_, &right_win_, &right_alt_, &f9_down_,
                                    &f9_swallowed_, &win_swallowed_})
        flag->store(false);
    hold_mode_.store(HoldMode::none);
    lock_asked_.store(false);
    sticky_ctrl_hold_.store(false);
    // Tells the caller whether a swallowed right Alt press was still waiting for its release, and
    // clears that flag in the same step.
    return ralt_swallowed_.exchange(false);
}

}  // namespace voice
