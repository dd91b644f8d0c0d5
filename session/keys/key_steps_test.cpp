#include "session/keys/key_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/schemes/virtual_keys.h"
#include "session/editing/candidate_selection.h"
#include "session/global/global_state.h"
#include "session/global/prefix_modes.h"
#include "session/input_session.h"
#include "session/view/client_replies.h"
#include "tests/support/global_state_fixture.h"

namespace keys {
namespace {

// Records what the steps ask of the layer above.
class FakeServices final : public KeyServices {
public:
    // Lines stand in call order and most carry an argument, so one comparison checks which service
    // was called, in what order and with what value.
    std::vector<std::string> calls;

    bool push(std::uint64_t, std::uint64_t, std::int32_t kind, const std::u16string&) override {
        calls.push_back("push " + std::to_string(kind));
        return true;
    }
    void suppress_next_hide(std::uint64_t, std::uint64_t) override { calls.push_back("suppress hide"); }
    void switch_input_language(const KeyRequest& key) override {
        calls.push_back("language " + std::to_string(key.context));
    }
    void toggle_character_set(const KeyRequest& key) override {
        calls.push_back("character set at " + std::to_string(key.caret_x) + "," + std::to_string(key.caret_y));
    }
    void toggle_ipa_mode() override { calls.push_back("IPA mode"); }
    // The slot is recorded as it arrives, counted from zero: Ctrl+2 shows up as "transcription 1".
    bool commit_transcription(int slot, const KeyRequest&) override {
        calls.push_back("transcription " + std::to_string(slot));
        return true;
    }
    void restore_saved_candidate_page() override { calls.push_back("restore page"); }
    void navigate(const KeyRequest& key, bool) override { calls.push_back("navigate " + std::to_string(key.key)); }
    std::shared_ptr<session::IInputSession> create_japanese_session() override {
        calls.push_back("japanese session");
        return nullptr;
    }
    // Hands out a reference to the fake's own member, which is valid only while the fake lives.
    lifecycle::SelectionSide& selection() override { return no_services; }

    lifecycle::SelectionSide no_services;
};

// Records the kinds of the replies sent; every client is current.
class RecordingClientSide final : public Global::ClientSide {
public:
    std::vector<std::int32_t> replies;

    // Keeps only the kind and reports the reply as sent, so the steps run here as if delivery
    // succeeded.
    Global::ReplyOutcome send_reply(std::uint64_t, std::uint64_t, std::int32_t kind, std::uint64_t,
                                    std::u16string_view) override {
        replies.push_back(kind);
        return Global::ReplyOutcome::sent;
    }
    bool is_current_client(std::uint64_t, std::uint64_t) override { return true; }
};

class KeySteps : public testsupport::GlobalStateTest {
protected:
    FakeServices services;
    RecordingClientSide client_;
    const candidate_view::PageViewServices page_view{};
    // Members are initialised in declaration order, so this one must stay below client_ and
    // page_view, which it is built from.
    const Global::SessionSides sides{{window_side, workers}, client_, page_view};
};

TEST(KeyStepList, CommandsComeBeforeTheEngineAndTheAnswerAfterIt) {
    std::vector<std::string_view> names;
    for (const KeyStep& step : key_steps()) names.push_back(step.name);
    // Gives a step's index. A name that is not in the list gives names.size(), which compares as
    // later than any real step, so renaming a step means changing its name here too.
    const auto at = [&names](std::string_view name) {
        return std::find(names.begin(), names.end(), name) - names.begin();
    };
    ASSERT_EQ(names.front(), "commit context") << "every key request sets the commit context first";
    EXPECT_LT(at("lone-Shift language cycle"), at("take stock"));
    EXPECT_LT(at("Ctrl+Enter or Ctrl+digit transcription"), at("the engine"));
    EXPECT_LT(at("punctuation commits"), at("the engine"));
    EXPECT_LT(at("the engine"), at("answer an edit"));
    EXPECT_LT(at("answer an edit"), at("select by key"));
    EXPECT_EQ(names.back(), "paging and highlight");
    for (const KeyStep& step : key_steps()) EXPECT_NE(step.take, nullptr) << step.name;
}

// In flags, 1 is Shift and 2 is Ctrl, so 3 is Ctrl+Shift and 2 is Ctrl alone. Letters and digits
// are given as their character, capitals for letters.
KeyRequest key_of(std::uint32_t key, std::uint32_t flags = 0) {
    KeyRequest request;
    request.key = key;
    request.flags = flags;
    return request;
}

// A chord that belongs to the layer above goes there and never reaches the engine.
TEST_F(KeySteps, ChordsGoToTheServicesAboveAndNotToTheEngine) {
    KeyRequest toggle;
    toggle.toggle_ipa = true;
    KeyRequest lone_shift = key_of(schemes::vk::shift);
    // The expected line is built from this same context, so the case also checks that the flags
    // reach the service unchanged.
    lone_shift.context = kFlagLoneShift | kFlagLanguageTarget1;
    lone_shift.features.trilingual_cycle = true;
    KeyRequest character_set = key_of('F', 3);
    character_set.caret_x = 40;
    character_set.caret_y = 60;
    struct Case {
        const char* name;
        KeyRequest key;
        std::vector<std::string> calls;
    };
    // The whole list of calls is compared, so an extra call fails a case just as a missing one
    // does.
    const Case cases[] = {
        {"the IPA toggle request", toggle, {"IPA mode"}},
        {"a lone Shift with the trilingual cycle", lone_shift, {"language " + std::to_string(lone_shift.context)}},
        {"Ctrl+Shift+F at the request's caret", character_set, {"character set at 40,60"}},
        {"Ctrl+Shift+E from a client without its own toggle", key_of('E', 3), {"IPA mode"}},
        {"Ctrl+2 commits the second transcription", key_of('2', 2), {"transcription 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture and both records only grow. Without clearing, the second
        // case would still hold "IPA mode" from the first.
        services.calls.clear();
        session->keys.clear();
        handle_key(c.key, services, sides);
        EXPECT_EQ(services.calls, c.calls);
        EXPECT_TRUE(session->keys.empty());
    }
}

// What the client announced changes where a chord goes.
TEST_F(KeySteps, AClientWithItsOwnIpaToggleTypesCtrlShiftE) {
    // The same key and flags as the Ctrl+Shift+E case above, where the IPA mode service is called;
    // only the announced feature differs.
    KeyRequest key = key_of('E', 3);
    key.features.ipa_toggle = true;
    handle_key(key, services, sides);
    EXPECT_TRUE(std::find(services.calls.begin(), services.calls.end(), "IPA mode") == services.calls.end());
}

TEST_F(KeySteps, APagingKeyIsHandedOnWithItsValue) {
    Global::candidate_list().replace_candidates({schemes::WordItem("ni", "你", 0, 0, "")});
    // The session's input and the composition must tell the same story: "ni" in both, with the
    // caret at 2, its end.
    session->input = session->composition_text = "ni";
    Global::composition().raw_input = "ni";
    Global::composition().caret = 2;
    handle_key(key_of(schemes::vk::page_down), services, sides);
    // Calling back() on an empty vector is undefined, so the test has to stop here if nothing was
    // recorded. Only the last call is compared, which leaves room for others before it.
    ASSERT_FALSE(services.calls.empty());
    EXPECT_EQ(services.calls.back(), "navigate " + std::to_string(schemes::vk::page_down));
}

// The mode state is 0 for a client that does not show it, and editing reads R mode's kana input
// from it: for such a client Left with the caret after the 'R' finds the caret at the front of an
// input the session changed, so it starts from the end, as anywhere else.
TEST_F(KeySteps, EditingReadsTheModeStateOfTheClient) {
    ASSERT_EQ(Global::mode_state_bits() & 1, 1) << "R mode is available";
    struct Case {
        const char* name;
        bool shows_mode_state;
        std::uint64_t caret;  // after Left, counting the 'R'
    };
    // "Rka" is 3 long and the caret starts at 1, just after the 'R'. With the mode state shown,
    // Left does not cross the 'R' and the caret stays at 1. Without it, the move starts from the
    // end, and 3 - 1 gives 2.
    const Case cases[] = {{"a client that shows the mode state", true, 1},
                          {"a client that does not", false, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set up afresh for each case, because handling the key can move the caret and change the
        // input. The session holds "ka" without the 'R', while raw_input and the caret count it.
        prefix_mode::flags().r_mode = true;
        session->input = session->composition_text = "ka";
        Global::composition().raw_input = "Rka";
        Global::composition().caret = 1;
        KeyRequest left = key_of(schemes::vk::left);
        left.features.mode_state = c.shows_mode_state;
        handle_key(left, services, sides);
        EXPECT_EQ(Global::composition().caret, c.caret);
    }
}

}  // namespace
}  // namespace keys
