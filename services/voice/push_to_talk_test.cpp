/*
 * Drives the push-to-talk key hook with scripted key events and checks what it decides for each:
 * whether the key is kept from the application and which message is posted. The hook keeps state
 * between events, so each script runs in order on a hook of its own. No real controller takes
 * part: the first test states its view step by step, which lets it lag or fail, while the second
 * derives the view from the messages the hook returned. The last two tests cover reset and the
 * trigger settings.
 */
#include "services/voice/push_to_talk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/key_modifiers.h"

namespace voice {
namespace {

using K = VoiceKey;
using M = VoiceMessage;
constexpr std::optional<M> none = std::nullopt;

// Rows fill the members by position, so their order is part of the table: {K::space, true, false,
// none, true, false, true, true} is a Space press that must pass without a message while
// recording, not locked, input active and typing. A member added anywhere but at the end shifts
// the existing rows.
struct Step {
    K key;
    bool down;
    bool swallow;
    std::optional<M> message;
    // The controller as this event finds it.
    bool recording = false;
    // May be true while recording is false: the row about a failed start has that pair and still
    // expects the next hold to post stop.
    bool locked = false;
    bool input_active = true;
    // Our own typing runs.
    bool typing = false;
};

// The steps share one hook, so a step's expected result depends on those before it.
struct Case {
    std::string name;
    VoiceTriggers triggers;
    std::vector<Step> steps;
};

// The other members keep their defaults. The rows rely on right Alt, Ctrl+F9 and the Space lock
// being on by default; the last test shows that no further combination is.
constexpr VoiceTriggers kDefaults{.voice_input = true};

TEST(PushToTalkTest, DecisionsOverKeySequences) {
    // In the row where the hold is let go of before the lock is taken, step 1 posts lock, but the
    // view still says unlocked at step 3, where right Alt comes up. A hook that looked only at the
    // view would post stop there; none is expected, so it has to remember the lock it asked for.
    // Step 4 then stops, and step 6, with recording false again, starts afresh.
    const std::vector<Case> cases = {
        {"right Alt holds once despite auto-repeat and never reaches the application",
         kDefaults,
         {{K::right_alt, true, true, M::start},
          {K::right_alt, true, true, none, true},
          {K::right_alt, true, true, none, true},
          {K::right_alt, false, true, M::stop, true},
          {K::right_alt, true, true, M::start}}},
        {"right Ctrl then right Alt is a mode-3 hold before plain right Alt; right Ctrl passes",
         {.voice_input = true, .ralt = true, .rctrl_ralt = true},
         {{K::right_ctrl, true, false, none},
          {K::right_alt, true, true, M::start},
          {K::right_ctrl, false, false, M::stop, true},
          {K::right_alt, false, true, none}}},
        {"Ctrl+Win swallows the Win key only; releasing Ctrl stops",
         {.voice_input = true, .ctrl_win = true},
         {{K::left_ctrl, true, false, none},
          {K::left_win, true, true, M::start},
          {K::left_ctrl, false, false, M::stop, true},
          {K::left_win, false, true, none}}},
        {"Ctrl+Win: releasing Win stops",
         {.voice_input = true, .ctrl_win = true},
         {{K::right_ctrl, true, false, none},
          {K::right_win, true, true, M::start},
          {K::right_win, false, true, M::stop, true},
          {K::right_ctrl, false, false, none}}},
        {"Ctrl+F9 toggles once; its repeats pass; its key-up is swallowed",
         kDefaults,
         {{K::left_ctrl, true, false, none},
          {K::f9, true, true, M::toggle},
          {K::f9, true, false, none, true},
          {K::f9, false, true, none, true},
          {K::left_ctrl, false, false, none, true}}},
        {"F9 without Ctrl passes",
         kDefaults,
         {{K::f9, true, false, none}, {K::f9, false, false, none}}},
        {"Space during a hold locks; release does not stop; the hold again stops; Space stays swallowed",
         kDefaults,
         {{K::right_alt, true, true, M::start},
          {K::space, true, true, M::lock, true},
          {K::space, false, true, none, true, true},
          {K::right_alt, false, true, none, true, true},
          {K::space, true, false, none, true, true},
          {K::right_alt, true, true, M::stop, true, true},
          {K::space, true, true, none, true, true},
          {K::right_alt, false, true, none, false, true}}},
        {"a hold let go of before the controller took Space's lock stays locked; the hold again stops",
         kDefaults,
         {{K::right_alt, true, true, M::start},
          {K::space, true, true, M::lock, true},
          {K::space, false, true, none, true},
          {K::right_alt, false, true, none, true},
          {K::right_alt, true, true, M::stop, true},
          {K::right_alt, false, true, none, true, true},
          {K::right_alt, true, true, M::start}}},
        {"Space before the recording has started locks it all the same: the release does not stop",
         kDefaults,
         {{K::right_alt, true, true, M::start},
          {K::space, true, true, M::lock},
          {K::space, true, true, none},
          {K::space, false, true, none},
          {K::right_alt, false, true, none},
          {K::right_alt, true, true, M::stop, true, true},
          {K::right_alt, false, true, none, true, true}}},
        {"a lock asked before a start that then failed is forgotten: the next hold starts",
         kDefaults,
         {{K::right_alt, true, true, M::start},
          {K::space, true, true, M::lock},
          {K::right_alt, false, true, none},
          {K::right_alt, true, true, M::start},
          {K::right_alt, false, true, M::stop, true}}},
        {"a lock the controller never took is forgotten once the recording ended",
         kDefaults,
         {{K::right_alt, true, true, M::start},
          {K::space, true, true, M::lock, true},
          {K::right_alt, false, true, none, true},
          {K::right_alt, true, true, M::start}}},
        {"our typing's Space during a hold passes and locks nothing; the user's Space after it locks",
         kDefaults,
         {{K::right_alt, true, true, M::start},
          {K::space, true, false, none, true, false, true, true},
          {K::space, false, false, none, true, false, true, true},
          {K::space, true, true, M::lock, true},
          {K::space, false, true, none, true, true},
          {K::right_alt, false, true, none, true, true}}},
        {"a hold started while our typing runs is not locked by its Space: its release stops",
         kDefaults,
         {{K::right_alt, true, true, M::start, false, false, true, true},
          {K::space, true, false, none, false, false, true, true},
          {K::space, false, false, none, false, false, true, true},
          {K::right_alt, false, true, M::stop, true}}},
        {"a hold stopping a locked recording takes none of our typing's spaces",
         kDefaults,
         {{K::right_alt, true, true, M::stop, true, true},
          {K::space, true, false, none, false, false, true, true},
          {K::space, false, false, none, false, false, true, true},
          {K::right_alt, false, true, M::stop}}},
        {"Space without a hold passes",
         kDefaults,
         {{K::space, true, false, none}, {K::space, false, false, none}}},
        {"Esc passes without a recording, cancels and is swallowed during one",
         kDefaults,
         {{K::escape, true, false, none},
          {K::escape, false, false, none},
          {K::escape, true, true, M::cancel, true},
          {K::escape, false, true, none, true}}},
        {"a lock left by a failed start makes the hold post stop",
         kDefaults,
         {{K::right_alt, true, true, M::start},
          {K::space, true, true, M::lock},
          {K::right_alt, false, true, none, false, true},
          {K::right_alt, true, true, M::stop, false, true}}},
        {"without an active client no hold starts, yet a swallowed press keeps its key-up",
         kDefaults,
         {{K::right_alt, true, true, M::start},
          {K::right_alt, true, true, none, true, false, false},
          {K::right_alt, false, true, none, true, false, false},
          {K::right_alt, true, false, none, false, false, false},
          {K::right_alt, false, false, none, false, false, false}}},
        {"right Alt with its trigger off passes",
         {.voice_input = true, .ralt = false},
         {{K::right_alt, true, false, none}, {K::right_alt, false, false, none}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case ends with right Alt still down; on a shared hook that press would leak
        // into the next case.
        PushToTalk hook;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            // Steps count from 0, so step 3 of the first case is the key-up that stops.
            SCOPED_TRACE("step " + std::to_string(i));
            const Step& s = c.steps[i];
            // The view is what the row states, not what earlier messages imply. A start that never
            // led to a recording is played by leaving recording false.
            const KeyDecision got = hook.on_key({s.key, s.down}, c.triggers,
                                                {.input_active = s.input_active, .recording = s.recording,
                                                 .locked = s.locked, .typing = s.typing});
            // Swallowing and posting are checked apart because either may come without the other:
            // right Ctrl's release posts stop yet passes, while a repeat of right Alt is swallowed
            // without a message. A mismatch does not end the case, so one wrong decision may bring
            // further failures in later steps.
            EXPECT_EQ(got.swallow, s.swallow);
            EXPECT_EQ(got.message, s.message);
        }
    }
}

// Whether another program holds the keyboard is asked only of a press that would act now: never
// of a release (a hold's end is asked about where its dictation is delivered), of a repeat, or of
// right Alt as AltGr where only the two-key hold is on and right Ctrl is not held.
TEST(PushToTalkTest, OnlyAPressThatWouldActAsksWhetherTheKeyboardIsHeldElsewhere) {
    // Only the number of queries is checked for these events; what is swallowed or posted is left
    // to the table above.
    struct Event {
        K key;
        bool down;
        bool asks;
        // Modifiers latched rather than held. With kModCtrl here a right Alt press acts as the
        // two-key hold although no Ctrl key-down came before it.
        std::uint32_t sticky = 0;
        bool typing = false;  // our own typing runs
    };
    struct Sequence {
        std::string name;
        VoiceTriggers triggers;
        std::vector<Event> events;
    };
    // With right Alt alone and Ctrl+F9 off, one combination is left that can act, so a query on a
    // bare right Alt would be a mistake.
    const VoiceTriggers two_key_hold{.voice_input = true, .ralt = false, .ctrl_f9 = false, .rctrl_ralt = true};
    // Locking and stopping count as acting, not only starting: the sequence locked with Space asks
    // three times, at the press that starts, at Space and at the press that stops.
    const std::vector<Sequence> sequences = {
        {"AltGr with only the two-key hold on", two_key_hold, {{K::right_alt, true, false}, {K::right_alt, false, false}}},
        {"right Ctrl + right Alt", two_key_hold,
         {{K::right_ctrl, true, false}, {K::right_alt, true, true}, {K::right_alt, false, false},
          {K::right_ctrl, false, false}}},
        {"right Alt with a latched Ctrl", two_key_hold,
         {{K::right_alt, true, true, platform::kModCtrl}, {K::right_alt, false, false}}},
        {"a right Alt hold locked with Space, stopped by the hold again", kDefaults,
         {{K::right_alt, true, true}, {K::space, true, true}, {K::space, false, false}, {K::right_alt, false, false},
          {K::right_alt, true, true}, {K::right_alt, false, false}}},
        {"Ctrl+F9 and its repeat", kDefaults,
         {{K::left_ctrl, true, false}, {K::f9, true, true}, {K::f9, true, false}, {K::f9, false, false},
          {K::left_ctrl, false, false}}},
        {"F9 alone", kDefaults, {{K::f9, true, false}, {K::f9, false, false}}},
        {"other keys", kDefaults, {{K::other, true, false}, {K::space, true, false}, {K::escape, true, false}}},
        {"our typing's Space during a hold", kDefaults,
         {{K::right_alt, true, true}, {K::space, true, false, 0, true}, {K::space, false, false, 0, true}}},
    };
    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        PushToTalk hook;
        VoiceControllerView controller{.input_active = true};
        for (std::size_t i = 0; i < sequence.events.size(); ++i) {
            SCOPED_TRACE("event " + std::to_string(i));
            const Event& e = sequence.events[i];
            // Counted anew for each event. The callback refers to this local, so it is valid only
            // during the on_key call below.
            int asked = 0;
            controller.typing = e.typing;
            const KeyDecision got = hook.on_key(
                {.key = e.key, .down = e.down, .sticky = e.sticky, .keyboard_held_elsewhere = [&] {
                     // The answer lets the press go on to act, so that its message can move the
                     // controller below.
                     ++asked;
                     return false;
                 }},
                sequence.triggers, controller);
            EXPECT_EQ(asked, e.asks ? 1 : 0);
            // Plays a controller that obeys at once. Toggle can count as a start because the one
            // sequence with Ctrl+F9 toggles once, from idle.
            if (got.message == M::start || got.message == M::toggle) controller.recording = true;
            if (got.message == M::lock) controller.locked = true;
            // The lock ends with the recording. In the locked sequence the view goes from
            // recording to recording and locked, then back to neither.
            if (got.message == M::stop) controller.recording = controller.locked = false;
        }
    }
}

TEST(PushToTalkTest, ResetReportsAHeldRightAltOnce) {
    PushToTalk hook;
    // Called only to put the hook into a hold, so its decision is ignored. The view never says
    // recording, so what reset returns comes from the hook's own state.
    hook.on_key({K::right_alt, true}, kDefaults, {.input_active = true});
    EXPECT_EQ(hook.hold_mode(), HoldMode::right_alt);
    EXPECT_TRUE(hook.reset());
    EXPECT_EQ(hook.hold_mode(), HoldMode::none);
    EXPECT_FALSE(hook.reset());
    // After the reset the key-up of that press is no longer the hook's.
    EXPECT_FALSE(hook.on_key({K::right_alt, false}, kDefaults, {.input_active = true}).swallow);
}

TEST(PushToTalkTest, TriggersNeedTheMasterSwitchAndACombination) {
    // The combinations keep their defaults, so the master switch alone makes the difference to the
    // next check.
    EXPECT_FALSE((VoiceTriggers{.voice_input = false}).any_combination());
    EXPECT_TRUE((VoiceTriggers{.voice_input = true}).any_combination());
    // The Space lock only extends a hold that something else started, so it is no combination by
    // itself. Right Alt and Ctrl+F9 are turned off by name because both default to on.
    EXPECT_FALSE((VoiceTriggers{.voice_input = true, .ralt = false, .ctrl_f9 = false, .hold_space_lock = true})
                     .any_combination());
}

}  // namespace
}  // namespace voice
