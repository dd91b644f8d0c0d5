/*
 * Runs the composition editing functions against a fake input session and checks both places an
 * edit shows up: the text handed back to the session and the process-wide composition record. A
 * case lays down the session input, raw input and caret, sends a key through edit_composition,
 * then reads the fake's raw_text_set and the global composition. Because that state is shared by
 * the process, the fixture resets it before and after a test and installs its own session in
 * between. A second fixture adds a recording client for the functions that answer with a reply or
 * rebuild the candidate page.
 */
#include "session/editing/composition_editing.h"

#include <gtest/gtest.h>

#include "app/text.h"
#include "config/config.h"
#include "config/settings.h"
#include "engine/schemes/virtual_keys.h"
#include "platform/utf16.h"
#include "session/global/global_state.h"
#include "session/global/prefix_modes.h"
#include "session/view/client_replies.h"
#include "tests/support/fake_input_session.h"
#include "tests/support/fresh_global_records.h"
#include "tests/support/fresh_settings.h"
#include "tests/support/quiet_sides.h"

namespace editing {
namespace {

// Turns Backspace and the arrows into segment-wise keys in the cases below.
constexpr std::uint32_t kCtrl = 2;

class CompositionEditing : public ::testing::Test {
protected:
    // The session goes in last, so whatever the two resets do to the global records happens before
    // it is installed.
    void SetUp() override {
        testsupport::fresh_global_records();
        testsupport::fresh_settings();
        Global::input_session() = session;
    }
    // Resets again so that modes, settings and partial selections left by a test do not reach the
    // next one in the process.
    void TearDown() override {
        testsupport::fresh_global_records();
        testsupport::fresh_settings();
    }
    testsupport::QuietSessionSides quiet;
    // Brings session and composition into agreement, so the caret counts as valid for the input; a
    // test that wants them to differ overwrites raw_input afterwards. Clearing raw_text_set keeps
    // a text handed back in an earlier case from being read as this one's. Partial selections are
    // left as they are.
    void type_into(const std::string& input, std::size_t caret) {
        session->input = session->composition_text = input;
        Global::composition().raw_input = input;
        Global::composition().caret = caret;
        session->raw_text_set.reset();
    }
    // The state after the partial selection of "ni" from "nihao": "hao" remains.
    void select_ni() {
        // The caret must stand at the start of the remaining code: there Backspace undoes the
        // selection instead of deleting a byte.
        type_into("hao", 0);
        Global::CompositionState& c = Global::composition();
        Global::PartialStep step;
        // An undo puts this in front of "hao", which gives "nihao" with the caret at 2, right
        // behind the returned code.
        step.consumed_input = "ni";
        step.before.learnable = true;
        // The index and the input below it are what an undo remembers for the highlight, as
        // restore_position 3 and restore_input "nihao".
        step.candidate_index = 3;
        step.input_to_caret = "nihao";
        c.partial_steps.push_back(step);
        c.partial.active = true;
        c.partial.selected_prefix = "你";
        c.partial.source_pinyin = "ni";
    }
    // Shared with the global slot, so the test can read from the fake what the code under test did
    // to it.
    std::shared_ptr<testsupport::FakeInputSession> session = std::make_shared<testsupport::FakeInputSession>();
};

TEST_F(CompositionEditing, KeysEditAtTheCaret) {
    struct Case {
        const char* name;
        std::string input;
        std::size_t caret;
        // Byte offsets where the syllable segments start. In "ni'hao" the second one is 3, behind
        // the apostrophe: Ctrl+Backspace at 6 removes bytes 3 to 5, then the apostrophe left at
        // the end, so "ni" remains with the caret at 2.
        std::vector<std::size_t> segments;
        std::uint32_t key;
        char16_t ch;
        std::uint32_t flags;
        std::string text;  // handed back to the session; empty: nothing handed back
        std::size_t caret_after;
        bool handled;
    };
    // An edit that changes nothing, such as Delete at the end, still hands the unchanged text
    // back, while a refused apostrophe hands back nothing and yet counts as an editing key.
    // Ctrl+Backspace inside a segment removes just the part before the caret: "nihao" at 1 becomes
    // "ihao".
    const Case cases[] = {
        {"Ctrl+Backspace takes the segment and the apostrophe left last", "ni'hao", 6, {0, 3}, schemes::vk::back, 8, kCtrl,
         "ni", 2, true},
        {"Ctrl+Backspace inside the first segment", "nihao", 1, {0, 2}, schemes::vk::back, 8, kCtrl, "ihao", 0, true},
        {"Ctrl+Backspace that deletes nothing is a Backspace", "nihao", 0, {0, 2}, schemes::vk::back, 8, kCtrl, "nihao", 0,
         false},
        {"Backspace", "nihao", 5, {}, schemes::vk::back, 8, 0, "niha", 4, false},
        {"Delete at the caret", "nihao", 2, {}, 0x2E, 0, 0, "niao", 2, false},
        {"Delete at the end", "nihao", 5, {}, 0x2E, 0, 0, "nihao", 5, false},
        {"a letter goes in at the caret", "nhao", 1, {}, 'I', u'i', 0, "nihao", 2, false},
        {"a letter key without its character", "nhao", 1, {}, 'I', 0, 0, "nihao", 2, false},
        {"an apostrophe separates", "nihao", 2, {}, schemes::vk::apostrophe, u'\'', 0, "ni'hao", 3, false},
        {"no apostrophe after an apostrophe", "ni'", 3, {}, schemes::vk::apostrophe, u'\'', 0, "", 3, false},
        {"no apostrophe before an apostrophe", "ni'hao", 2, {}, schemes::vk::apostrophe, u'\'', 0, "", 2, false},
        {"Ctrl+Right to the next segment", "nihaoa", 1, {0, 2, 4}, schemes::vk::right, 0, kCtrl, "", 2, true},
        {"Ctrl+Right after the last segment stays", "nihaoa", 4, {0, 2, 4}, schemes::vk::right, 0, kCtrl, "", 4, true},
        {"Ctrl+Left to the segment before", "nihaoa", 3, {0, 2, 4}, schemes::vk::left, 0, kCtrl, "", 2, true},
        {"Right moves one byte", "nihao", 2, {0, 2}, schemes::vk::right, 0, 0, "", 3, false},
        {"Left stops at the start", "nihao", 0, {0, 2}, schemes::vk::left, 0, 0, "", 0, false},
    };
    for (const Case& c : cases) {
        type_into(c.input, c.caret);
        session->segments = c.segments;
        bool handled = false;
        EXPECT_TRUE(edit_composition(c.key, c.ch, c.flags, 0, true, handled)) << c.name;
        EXPECT_EQ(handled, c.handled) << c.name;
        // A missing text becomes the empty string, which is how the cases write "nothing handed
        // back".
        EXPECT_EQ(session->raw_text_set.value_or(""), c.text) << c.name;
        EXPECT_EQ(Global::composition().caret, c.caret_after) << c.name;
        // An empty text is a marker here and not an expected input, so the raw input is compared
        // only when there is a text.
        if (!c.text.empty()) {
            EXPECT_EQ(Global::composition().raw_input, c.text) << c.name;
        }
    }
}

TEST_F(CompositionEditing, AKeyThatIsNoEditingKeyChangesNothing) {
    type_into("ni", 2);
    // Starts as true to show that the call itself sets it to false.
    bool handled = true;
    EXPECT_FALSE(edit_composition(schemes::vk::comma, u',', 0, 0, true, handled));
    EXPECT_FALSE(handled);
    EXPECT_FALSE(session->raw_text_set.has_value());
    EXPECT_EQ(Global::composition().raw_input, "ni");
}

TEST_F(CompositionEditing, BackspaceGivesTheCodeOfAPartialSelectionBack) {
    select_ni();
    bool handled = false;
    ASSERT_TRUE(edit_composition(schemes::vk::back, 8, 0, 0, true, handled));
    EXPECT_TRUE(handled);
    const Global::CompositionState& c = Global::composition();
    EXPECT_EQ(c.raw_input, "nihao");
    EXPECT_EQ(session->raw_text_set, "nihao");
    EXPECT_EQ(c.caret, 2u);
    EXPECT_FALSE(c.partial.active);
    EXPECT_TRUE(c.partial_steps.empty());
    EXPECT_EQ(c.restore_position, 3) << "the earlier highlight comes back";
    EXPECT_EQ(c.restore_input, "nihao");
}

TEST_F(CompositionEditing, KeysTypedAfterASelectionAreDeletedBeforeItIsUndone) {
    select_ni();
    // Moves the caret from the start to the end of "hao", so the following keys edit the remaining
    // code and do not touch the selection.
    Global::composition().caret = 3;
    bool handled = false;
    ASSERT_TRUE(edit_composition('A', u'a', 0, 0, true, handled));
    EXPECT_EQ(Global::composition().raw_input, "haoa");
    // The next key edits a copy of the session's input, so the fake must carry the first key's
    // result; Backspace at 4 then removes the 'a'.
    session->input = "haoa";
    ASSERT_TRUE(edit_composition(schemes::vk::back, 8, 0, 0, true, handled));
    EXPECT_FALSE(handled);
    EXPECT_EQ(Global::composition().raw_input, "hao");
    EXPECT_TRUE(Global::composition().partial.active) << "the selection stays";
    ASSERT_EQ(Global::composition().partial_steps.size(), 1u);
}

// From this same state a plain Backspace gives "nihao"; with Ctrl the step is popped and "ni" does
// not come back.
TEST_F(CompositionEditing, CtrlBackspaceAtTheStartDropsTheSelectedWordAndItsCode) {
    select_ni();
    bool handled = false;
    ASSERT_TRUE(edit_composition(schemes::vk::back, 8, kCtrl, 0, true, handled));
    EXPECT_TRUE(handled);
    const Global::CompositionState& c = Global::composition();
    EXPECT_EQ(c.raw_input, "hao");
    EXPECT_FALSE(c.partial.active);
    EXPECT_TRUE(c.partial.selected_prefix.empty());
    EXPECT_TRUE(c.partial_steps.empty());
}

TEST_F(CompositionEditing, UndoWithoutASelectionChangesNothing) {
    // A local record is enough, since both functions work on the composition passed to them.
    Global::CompositionState c;
    c.raw_input = "hao";
    EXPECT_FALSE(undo_partial_selection(c));
    EXPECT_FALSE(restore_partial_selection(c));
    EXPECT_EQ(c.raw_input, "hao");
}

TEST_F(CompositionEditing, DigitsInIpaModeGoOnlyIntoCodeAndToneInput) {
    Global::set_ipa_mode(quiet.window, true);
    // A digit is accepted into an empty input or behind one of the two prefixes. After "a" the
    // call returns false and hands nothing back.
    for (const auto& [input, inserted] : {std::pair<std::string, bool>{"code:", true}, {"tone:", true}, {"", true},
                                          {"a", false}}) {
        type_into(input, input.size());
        bool handled = false;
        EXPECT_EQ(edit_composition('1', u'1', 0, 0, true, handled), inserted) << input;
        EXPECT_EQ(session->raw_text_set.has_value(), inserted) << input;
        if (inserted) {
            EXPECT_EQ(*session->raw_text_set, input + "1");
        }
    }
}

// A key that finds the session's input changed behind the caret at 0 types at the end of the
// input, also in a Japanese session; only R mode, whose raw input carries the 'R' the session
// never sees, keeps the caret where it is, and only for a client whose mode state says so.
TEST_F(CompositionEditing, ACaretAtTheStartOfAChangedInputMovesToItsEnd) {
    struct Case {
        const char* name;
        bool japanese;
        bool r_mode;
        int mode_state;
        std::string raw_input;
        std::string typed;  // handed back to the session
    };
    // In the first two rows "konn" differs from the raw input "konni", so the caret moves from 0
    // to 4 and the 'a' lands at the end. In R mode it stays at 0 and gives "akonn"; with mode
    // state 0 the same raw input is treated like the first rows.
    const Case cases[] = {
        {"pinyin", false, false, 1, "konni", "konna"},
        {"Japanese", true, false, 0, "konni", "konna"},
        {"R mode", false, true, 1, "Rkonn", "akonn"},
        {"R mode from a client without the mode state", false, true, 0, "Rkonn", "konna"},
    };
    for (const Case& c : cases) {
        config::set_language_state(c.japanese ? 2 : 0);
        // Assigned for every case, so the flag does not carry over from the row before.
        prefix_mode::flags().r_mode = c.r_mode;
        type_into("konn", 0);
        // Replaces what type_into stored, to make the raw input differ from the session's where
        // the case needs it.
        Global::composition().raw_input = c.raw_input;
        bool handled = false;
        EXPECT_TRUE(edit_composition('A', u'a', 0, c.mode_state, true, handled)) << c.name;
        EXPECT_EQ(session->raw_text_set.value_or(""), c.typed) << c.name;
    }
}

// Escape and the refresh after an edit answer the client: replies recorded here.
class EditReplies : public CompositionEditing {
protected:
    // Declared before client_, which keeps a reference to it: members are destroyed in reverse
    // order, so the vector outlives its user.
    std::vector<std::string> replies;
    // Every reply is sent, and recorded as "kind text".
    struct Replies final : Global::ClientSide {
        explicit Replies(std::vector<std::string>& replies) : replies(replies) {}
        Global::ReplyOutcome send_reply(std::uint64_t, std::uint64_t, std::int32_t kind, std::uint64_t,
                                        std::u16string_view text) override {
            replies.push_back(std::to_string(kind) + " " + platform::utf16_to_utf8(std::u16string(text)));
            return Global::ReplyOutcome::sent;
        }
        std::vector<std::string>& replies;
    } client_{replies};
    // Built from quiet and client_, so it has to stay behind both.
    const Global::SessionSides sides{{quiet.window, quiet.workers}, client_, quiet.page_view};
};

TEST_F(EditReplies, EscapeKeepsTheChosenWordsOnlyWhenAsked) {
    struct Case {
        const char* name;
        bool keep;
        const char* preedit_style;
        const char* reply;
        bool prefix_stays;
    };
    // The setting alone decides between the replies; the preedit style of the second row changes
    // nothing in what the client receives.
    const Case cases[] = {
        {"kept", true, "pinyin", "14 \t你\t你\t0", true},
        {"kept, the window empties its page", true, "empty", "14 \t你\t你\t0", true},
        {"not kept", false, "pinyin", "14 \t\t\t0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config::update_settings([&](config::Settings& s) {
            s.input.escape_keeps_selected_word = c.keep;
            s.appearance.candidate_window_preedit_style = c.preedit_style;
        });
        select_ni();
        // Gives the page a candidate, so that finding it empty afterwards proves it was cleared.
        Global::candidate_list().replace_candidates({schemes::WordItem("hao", "好", 0, 0, "")});
        replies.clear();
        escape_keep_selected_prefix(sides, 1, 2, 3, "hao");
        EXPECT_EQ(replies, std::vector<std::string>{c.reply});
        EXPECT_EQ(Global::composition().partial.active, c.prefix_stays);
        EXPECT_TRUE(Global::composition().raw_input.empty());
        EXPECT_TRUE(Global::candidate_list().candidates.empty()) << "the window keeps at most the preedit line";
    }
}

TEST_F(EditReplies, TheRefreshPutsAnUndoneHighlightBackOnlyForItsInput) {
    struct Case {
        const char* name;
        std::string remembered;
        std::int32_t page;
        std::int32_t highlight;
    };
    // With five candidates to a page, position 7 is page 1, highlight 2 (7 = 1 * 5 + 2). When the
    // remembered input does not match, the page starts at the top, and the position is dropped in
    // both cases.
    const Case cases[] = {
        {"the input it belongs to", "nihao", 1, 2},
        {"another input", "nihaoa", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        type_into("nihao", 5);
        // Twelve candidates, so that position 7 exists on the second page.
        for (int i = 0; i < 12; ++i) session->list.emplace_back("nihao", "w" + std::to_string(i), 0, 0, "");
        Global::candidate_list().page_size = 5;
        Global::composition().restore_position = 7;
        Global::composition().restore_input = c.remembered;
        refresh_after_edit(sides, 1, 2, u"");
        EXPECT_EQ(Global::candidate_list().page_index, c.page);
        EXPECT_EQ(Global::candidate_list().highlighted_index, c.highlight);
        EXPECT_EQ(Global::composition().restore_position, -1);
        // The loop above appends, so without this the second case would start with the first one's
        // list.
        session->list.clear();
    }
}

}  // namespace
}  // namespace editing
