#include "services/voice/push_to_talk.h"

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
    const VoiceKey key = event.key;
    const bool win = key == VoiceKey::left_win || key == VoiceKey::right_win;
    if (key == VoiceKey::escape) return controller.recording;
    if (!controller.input_active) return false;
    const bool hold_key = win || key == VoiceKey::right_alt || key == VoiceKey::left_ctrl || key == VoiceKey::right_ctrl;
    if (mode != HoldMode::none)
        return (!event.down && hold_key) || (key == VoiceKey::space && triggers.hold_space_lock);
    if (!event.down) return false;
    const bool ctrl = left_ctrl_.load() || right_ctrl_.load() || (event.sticky & platform::kModCtrl) != 0;
    return (key == VoiceKey::f9 && triggers.ctrl_f9 && ctrl) ||
           (key == VoiceKey::right_alt && (triggers.ralt || triggers.rctrl_ralt)) || (win && triggers.ctrl_win && ctrl);
}

KeyDecision PushToTalk::on_key(const VoiceKeyEvent& event, const VoiceTriggers& triggers,
                               const VoiceControllerView& controller) {
    const VoiceKey key = event.key;
    const bool down = event.down;
    const HoldMode mode_at_entry = hold_mode_.load();
    KeyDecision decision;
    // The controller takes a lock only when its worker gets to the message, after the recording
    // has started: a hold key let go of right after Space, even before the microphone opened,
    // finds the recording locked all the same. Forgotten once no hold or recording is left.
    const bool holding = mode_at_entry != HoldMode::none;
    if (!controller.recording && !controller.locked && !holding) lock_asked_.store(false);
    const bool locked = controller.locked || (lock_asked_.load() && (controller.recording || holding));

    const bool sticky_ctrl = (event.sticky & platform::kModCtrl) != 0;

    switch (key) {
    case VoiceKey::left_ctrl: left_ctrl_.store(down); break;
    case VoiceKey::right_ctrl: right_ctrl_.store(down); break;
    case VoiceKey::left_win: left_win_.store(down); break;
    case VoiceKey::right_win: right_win_.store(down); break;
    case VoiceKey::right_alt: right_alt_.store(down); break;
    default: break;
    }

    // Keys typed into a program that holds the whole keyboard are that program's: nothing acts,
    // nothing is kept from it, and a recording under way ends without its text.
    if (event.keyboard_held_elsewhere && may_act(event, triggers, controller, mode_at_entry) &&
        event.keyboard_held_elsewhere()) {
        hold_mode_.store(HoldMode::none);
        lock_asked_.store(false);
        f9_swallowed_.store(false);
        if (!down && key == VoiceKey::f9) f9_down_.store(false);
        if (!down && key == VoiceKey::right_alt) ralt_swallowed_.store(false);
        if (!down && (key == VoiceKey::left_win || key == VoiceKey::right_win)) win_swallowed_.store(false);
        if (controller.recording || mode_at_entry != HoldMode::none) decision.message = VoiceMessage::cancel;
        return decision;
    }

    // Only a recording takes Esc: the work after it (recognising, polishing) leaves the key to the
    // application, whose Esc must not throw the dictation away.
    if (key == VoiceKey::escape && controller.recording) {
        if (down) {
            decision.message = VoiceMessage::cancel;
            lock_asked_.store(false);
        }
        decision.swallow = true;
        return decision;
    }

    if (controller.input_active) {
        if (key == VoiceKey::f9) {
            if (triggers.ctrl_f9) {
                if (down) {
                    const bool first = !f9_down_.exchange(true);
                    if (first && (left_ctrl_.load() || right_ctrl_.load() || sticky_ctrl)) {
                        f9_swallowed_.store(true);
                        return {.swallow = true, .message = VoiceMessage::toggle};
                    }
                } else {
                    f9_down_.store(false);
                    if (f9_swallowed_.exchange(false)) return {.swallow = true, .message = std::nullopt};
                }
            } else if (!down) {
                f9_down_.store(false);
                f9_swallowed_.store(false);
            }
        }

        if (mode_at_entry != HoldMode::none && !down) {
            if (hold_keys_released(mode_at_entry)) {
                hold_mode_.store(HoldMode::none);
                if (!locked) decision.message = VoiceMessage::stop;
            }
        } else if (mode_at_entry == HoldMode::none && down) {
            const bool ctrl_held = left_ctrl_.load() || right_ctrl_.load() || sticky_ctrl;
            HoldMode started = HoldMode::none;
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
            if (started != HoldMode::none) {
                sticky_ctrl_hold_.store(started != HoldMode::right_alt && sticky_ctrl && !right_ctrl_.load() &&
                                        (started == HoldMode::rctrl_ralt || !left_ctrl_.load()));
                hold_mode_.store(started);
                decision.message = locked ? VoiceMessage::stop : VoiceMessage::start;
                lock_asked_.store(false);
            }
        }

        if (key == VoiceKey::space && hold_mode_.load() != HoldMode::none && triggers.hold_space_lock) {
            if (down && !locked) {
                decision.message = VoiceMessage::lock;
                lock_asked_.store(true);
            }
            decision.swallow = true;
            return decision;
        }
    }

    const bool is_win = key == VoiceKey::left_win || key == VoiceKey::right_win;
    if (key == VoiceKey::right_alt && ralt_swallowed_.load()) decision.swallow = true;
    if (is_win && win_swallowed_.load()) decision.swallow = true;
    if (!down && key == VoiceKey::right_alt) ralt_swallowed_.store(false);
    if (!down && is_win) win_swallowed_.store(false);
    return decision;
}

bool PushToTalk::reset() {
    for (std::atomic<bool>* flag : {&left_ctrl_, &right_ctrl_, &left_win_, &right_win_, &right_alt_, &f9_down_,
                                    &f9_swallowed_, &win_swallowed_})
        flag->store(false);
    hold_mode_.store(HoldMode::none);
    lock_asked_.store(false);
    sticky_ctrl_hold_.store(false);
    return ralt_swallowed_.exchange(false);
}

}  // namespace voice
