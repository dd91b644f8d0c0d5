/*
 * Drives the mode switches against the real settings and shared state, with fake sessions and a
 * client side that records each reply as text. The tests follow one switch or a pair of them and
 * then look at the recorded reply, the stored language and mode state, and the number of sessions
 * made. That number tells a reused session from a newly built one. Client 7, epoch 8 and request 9
 * are arbitrary values used throughout.
 */
#include "ipc/dispatch/language_switches.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/settings.h"
#include "ipc/clients/client_registry.h"
#include "ipc/dispatch/candidate_navigation.h"
#include "ipc/dispatch/dispatch_test_support.h"
#include "session/editing/candidate_selection.h"
#include "ipc/lifecycle/lifecycle_worker.h"
#include "session/global/prefix_modes.h"
#include "session/view/client_replies.h"
#include "tests/support/fresh_settings.h"
#include "tests/support/global_state_fixture.h"

namespace lifecycle {
namespace {

using schemes::SchemeType;
using testsupport::FakeInputSession;

// The prefix flags are shared by the whole process, so they are cleared before and after each test
// to keep R mode from leaking into the next one.
class LanguageSwitches : public testsupport::GlobalStateTest {
protected:
    LanguageSwitches() {
        client_registry::disconnect_all();
        prefix_mode::flags() = {};
    }
    ~LanguageSwitches() override { prefix_mode::flags() = {}; }
    // Turns UTF-16 into plain characters for comparison. Units from 0x80 up become '?', so
    // expected replies can be told apart by their ASCII content alone.
    static std::string app_text(std::u16string_view text) {
        std::string out;
        for (const char16_t unit : text) out += unit < 0x80 ? static_cast<char>(unit) : '?';
        return out;
    }

    // Declared before `client_`, which holds a reference to it from its construction on.
    std::vector<std::string> replies;
    // Every reply is sent, and recorded as "kind text".
    struct Replies final : Global::ClientSide {
        explicit Replies(std::vector<std::string>& replies) : replies(replies) {}
        Global::ReplyOutcome send_reply(std::uint64_t, std::uint64_t, std::int32_t kind, std::uint64_t,
                                        std::u16string_view text) override {
            replies.push_back(std::to_string(kind) + " " + app_text(text));
            return Global::ReplyOutcome::sent;
        }
        std::vector<std::string>& replies;
    } client_{replies};
    FakeSessionMakers makers_;
    NavigationSide no_pages_;
    WorkerState worker_;
    SelectionSide no_services_;
    const candidate_view::PageViewServices page_view_{};
    // Members are initialised in the order of their declaration, so this and `sides_` come after
    // the objects they refer to.
    const Global::SessionSides session_sides_{{window_side, workers}, client_, page_view_};
    const DispatchSides sides_{makers_, no_pages_, worker_, no_services_, session_sides_};
};

TEST_F(LanguageSwitches, TheLoneShiftNamesItsTarget) {
    struct Case {
        const char* name;
        bool trilingual;
        bool japanese_mode;  // [input] mode japanese
        bool bit27;
        bool bit26;
        const char* reply;
        const char* language_after;
        int native_after;  // the input-language state
        int sessions_made;
    };
    // In the first case bit 27 alone asks for Japanese: the reply starts with 1 and, with no spare
    // to take, one session is made. The two English cases keep the scheme, so they make none. In
    // the last one Japanese is already active and the session already fits.
    const std::vector<Case> cases = {
        {"cycle on, Chinese, bit 27: Japanese", true, false, true, false, "15 1\tni", "japanese", 1, 1},
        {"cycle on, bits 27 and 26: English", true, false, true, true, "15 2\tni", "chinese", 0, 0},
        {"cycle off, bit 27: English, the language stays", false, false, true, false, "15 2\tni", "chinese", 0, 0},
        {"cycle off, bit 27 clear, Japanese active", false, true, false, false, "15 1\tni", "japanese", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::fresh_settings();
        settings([&](config::Settings& s) {
            s.keybindings.trilingual_cycle = c.trilingual;
            if (c.japanese_mode) s.input.mode = "japanese";
        });
        // Starts each round with an unknown input-language state, so the value checked below was
        // set by this round's switch.
        worker_ = {};
        session = std::make_shared<FakeInputSession>();
        // Has to follow the settings above, as the effective scheme is derived from them; a
        // session of another scheme would add to the count.
        session->scheme = config::effective_schema();
        session->input = session->composition_text = "ni";
        Global::input_session() = session;
        // A Japanese session left over from an earlier round would be swapped in and make the
        // count too low.
        Global::spare_session().reset();
        replies.clear();
        makers_.sessions_made = 0;
        switch_input_language(sides_, 7, 8, 9, c.bit27, c.bit26);
        EXPECT_EQ(replies, std::vector<std::string>{c.reply});
        EXPECT_EQ(config::active_language_name(), c.language_after);
        EXPECT_EQ(known_chinese_mode(worker_), c.native_after);
        EXPECT_EQ(makers_.sessions_made, c.sessions_made);
        EXPECT_EQ(Global::input_session()->scheme_type(), config::effective_schema());
    }
}

// The first switch parks the Chinese session as the spare and makes a Japanese one; the second
// swaps them back. The same pointer returns and the count stays at 1.
TEST_F(LanguageSwitches, SwitchingBackReusesTheSpareSession) {
    settings([](config::Settings& s) { s.keybindings.trilingual_cycle = true; });
    session->scheme = config::effective_schema();
    const std::shared_ptr<session::IInputSession> chinese = Global::input_session();
    switch_input_language(sides_, 7, 8, 9, true, false);
    ASSERT_NE(Global::input_session(), chinese);
    switch_input_language(sides_, 7, 8, 9, false, false);
    EXPECT_EQ(Global::input_session(), chinese);
    EXPECT_EQ(makers_.sessions_made, 1);
    // Nothing was typed, so the tab ends the text.
    EXPECT_EQ(replies.back(), "15 0\t");
}

// The cycle is off here, so bit 27 alone means English and the digit is 2. The three text parts
// come from three places: the partial choice, the prefix flags and the session's input.
TEST_F(LanguageSwitches, TheReplyCarriesTheChosenPrefixAndTheRModeLetter) {
    Global::composition().partial.selected_prefix = "AB";
    prefix_mode::flags().r_mode = true;
    Global::r_mode_saved_session() = std::make_shared<FakeInputSession>();
    session->input = "ka";
    switch_input_language(sides_, 7, 8, 9, true, false);
    EXPECT_EQ(replies, std::vector<std::string>{"15 2\tABRka"});
}

// 0xB has the native bit, 4, clear and three others set. English therefore leaves it unchanged,
// and Chinese turns it into 0xF.
TEST_F(LanguageSwitches, TheClientModeStateKeepsItsOtherBits) {
    Global::store_client_mode_state(7, 0xB);
    switch_input_language(sides_, 7, 8, 9, true, false);  // English
    EXPECT_EQ(Global::lookup_client_mode_state(7), 0xB);
    switch_input_language(sides_, 7, 8, 9, false, false);  // Chinese
    EXPECT_EQ(Global::lookup_client_mode_state(7), 0xB | kModeStateNativeBit);
}

// `keep_composition` is true in both calls, so no native-mode push goes to a client and the typed
// input alone decides whether the mode flips.
TEST_F(LanguageSwitches, TheQueuedIpaToggleWaitsUntilNothingIsComposed) {
    session->input = "ni";
    toggle_ipa_mode_task(session_sides_, true);
    EXPECT_FALSE(Global::ipa_mode());
    session->input.clear();
    toggle_ipa_mode_task(session_sides_, true);
    EXPECT_TRUE(Global::ipa_mode());
    // The session keeps an IPA flag of its own, which has to follow the shared one.
    EXPECT_TRUE(session->ipa_mode);
}

}  // namespace
}  // namespace lifecycle
