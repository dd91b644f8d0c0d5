#pragma once
// The desktop's keys fed to push-to-talk on an X display: every key press and release is seen
// raw, and only the combinations the decisions may keep from applications are grabbed (right
// Alt, Win and F9 with Ctrl as the triggers say, Space during a hold, Esc during a recording),
// each whatever other modifiers are held. Right Alt is the key at that place on the keyboard,
// whatever its layout makes of it (AltGr on many). Only a swallowed key's press is kept from the
// application: every other key reaches it while that key is held. The keys of a hold are let go
// of as soon as it starts, through fake releases, so that X no longer counts them as held: keys
// typed during the hold and the dictation's text arrive plain, as on Windows, where a swallowed
// key never enters the key state. The application gets each such key's release then, and the
// user's own later release, which still ends the hold, reaches no application.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/x11_key_hooks.h"
#include "services/voice/push_to_talk.h"

namespace voice {

// The decision's key for a key of the keyboard.
VoiceKey voice_key_of(const platform::desktop::HookKey& key);

// The combinations to grab in this state.
std::vector<platform::desktop::KeyGrab> push_to_talk_grabs(const VoiceTriggers& triggers,
                                                           const VoiceControllerView& controller, HoldMode hold);

class PushToTalkKeys {
public:
    // What the keys ask of push-to-talk: on the key thread, and on the callers of refresh().
    class Decisions {
    public:
        virtual ~Decisions() = default;
        // Decides one key event (and carries out its message).
        virtual KeyDecision decide(const VoiceKeyEvent& event) = 0;
        virtual VoiceTriggers triggers() = 0;
        virtual VoiceControllerView controller() = 0;
        virtual HoldMode hold() = 0;
    };
    // nullptr without the display or its XInput 2.2. `decisions` must outlive the keys.
    static std::unique_ptr<PushToTalkKeys> open(const std::string& display, Decisions& decisions);
    ~PushToTalkKeys();
    PushToTalkKeys(const PushToTalkKeys&) = delete;
    PushToTalkKeys& operator=(const PushToTalkKeys&) = delete;

    // Renews the grabs after the settings or the controller's state changed. Any thread.
    void refresh();
    // Waits until the keys have decided on every key event made before the call (the keys our own
    // typing sent, synced), for two seconds at most. Any thread but the keys' own.
    void wait_until_decided();
    // Lets go of the right Alt key last pressed, through XTest, as a hold does when it starts; the
    // hooks still take the user's own release for the end of the hold. Every hold lets go of its
    // keys by itself, so nothing needs this now. Any thread.
    void release_right_alt();

    struct State;

private:
    explicit PushToTalkKeys(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace voice
