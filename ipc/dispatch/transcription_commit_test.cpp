/*
 * Drives the commit of a transcription and the row actions of the candidate window against a fake
 * input session. The first fixture writes a four-row reading table, connects a fake client and
 * shows a list; its tests then pick a 0-based slot and compare what the client was pushed with
 * what the session and the global composition record still hold. The second fixture works over a
 * user database and calls the row actions, whose slots count from 1. In both, the list has to be
 * shown before an action, since a slot only means something on a shown page.
 */
#include "ipc/dispatch/transcription_commit.h"

#include <gtest/gtest.h>

#include <optional>

#include "app/text.h"
#include "config/config.h"
#include "engine/schemes/virtual_keys.h"
#include "engine/userdict/slots.h"
#include "ipc/clients/client_registry.h"
#include "ipc/dispatch/candidate_navigation.h"
#include "ipc/dispatch/request_dispatch.h"
#include "platform/pipe_kinds.h"
#include "session/editing/candidate_selection.h"
#include "session/editing/learning_jobs.h"
#include "session/global/candidate_build.h"
#include "session/view/client_replies.h"
#include "session/view/page_texts.h"
#include "tests/support/fake_tsf_client.h"
#include "tests/support/fresh_global_records.h"
#include "tests/support/fresh_settings.h"
#include "tests/support/global_state_fixture.h"
#include "tests/support/lifecycle_queue_drain.h"
#include "tests/support/quiet_sides.h"
#include "tests/support/test_support.h"
#include "tests/support/user_database_fixture.h"

namespace lifecycle {
namespace {

using schemes::WordItem;
namespace kind = schemes::CandidateKind;

// The transcriptions of 你 and 好 from the fixture's table, joined by one space in the order of the
// characters.
constexpr const char16_t* kNihaoIpa = u"ni˨˩˦ xɑʊ˨˩˦";

// A page over a tiny rule table, shown to a connected client that is current.
class Transcription : public testsupport::GlobalStateTest {
protected:
    // Registry and queue are process-wide, so both are emptied before the new client connects. In
    // the table 你 and 好 have one reading each and need no question, while 行 has two and stays open
    // until the user picks one.
    Transcription() {
        client_registry::disconnect_all();
        testsupport::empty_lifecycle_queue();
        testsupport::write_file(dir / "beijing-toned.tsv",
                                "你\tni\tni˨˩˦\t3\n好\thao\txɑʊ˨˩˦\t3\n行\txing\tɕiŋ˧˥\t2\n行\txing\tɕiŋ˥˩\t4\n");
        client.emplace(0x100000001);
        epoch = client->activate();
        session->types_keys = true;
    }
    ~Transcription() override {
        client.reset();
        client_registry::disconnect_all();
        testsupport::empty_lifecycle_queue();
    }
    // Session and global record get the same words, so that a row picked in the one can be
    // selected in the other. The copy for the session comes first because the next statement moves
    // the list away, and the page texts come last because they are made from the list just placed.
    void show(std::vector<WordItem> list) {
        session->list = list;
        Global::candidate_list().replace_candidates(std::move(list));
        candidate_markup::ensure_page_texts(view_services);
    }
    // The session takes "nihao" of the input and keeps `rest`.
    void choosing_leaves(std::string rest, std::string consumed = "nihao") {
        // Both strings are captured by value, since the callback runs after this function has
        // returned. Whether the selection is partial follows from the rest alone: "ma" makes it
        // partial, "" makes it whole. The consumed text is reported as given, even where it does
        // not fit the input.
        session->on_select = [rest, consumed](testsupport::FakeInputSession& s, const std::string&) {
            s.input = rest;
            session::SelectionResult result;
            result.partial = !rest.empty();
            result.consumed_input = consumed;
            return result;
        };
    }

    // The order of these members matters, as C++ initialises them as declared: the page view takes
    // the path of `dir`, `sides` is built from `no_client` and `view_services`, and `selection`
    // from `desktop`, `no_pages` and `sides`.
    testsupport::TempDir dir;
    const candidate_view::PageViewServices view_services{dir.path()};
    Global::ClientSide no_client;  // replies go nowhere; the pushes are the answer
    const Global::SessionSides sides{{window_side, workers}, no_client, view_services};
    struct NoDesktop final : tsf_clients::ClientDesktop {
        bool caps_lock_active() override { return false; }
        bool owns_foreground_focus(std::uint64_t) override { return false; }
    } desktop;
    NavigationSide no_pages;
    DispatchSelection selection{desktop, no_pages, sides};
    // Optional because the client may only be created in the constructor's body, once the registry
    // has been emptied.
    std::optional<testsupport::FakeTsfClient> client;
    std::uint64_t epoch = 0;
};

TEST_F(Transcription, APartialCommitPushesTheConsumedLengthAndKeepsTheRestComposed) {
    session->input = "nihaoma";
    show({WordItem("nihao", "你好", 0, kind::Word, "ni'hao")});
    choosing_leaves("ma");
    // A digit without Caps Lock commits the transcription; the pushes are the answer.
    on_select_candidate(selection, sides, '1', client->id, epoch, -1, true, u"");

    const std::vector<ipc::TsfPush> pushes = client->pushes();
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].kind, platform::kPushCommitWithCount);
    // The count is the length of the consumed input, 5 for "nihao", and not the two characters of
    // the candidate; a tab separates it from the text.
    EXPECT_EQ(testsupport::push_text(pushes[0]), std::u16string(u"5\t") + kNihaoIpa);
    EXPECT_EQ(session->input, "ma");
    EXPECT_EQ(Global::composition().raw_input, "ma");
    // The caret lands at the end of what remains: "ma" is two characters long.
    EXPECT_EQ(Global::composition().caret, 2u);
    EXPECT_EQ(Global::reply_kind(), platform::kReplySelectionNone);
    EXPECT_EQ(hide_suppression().count, 1) << "the client's hide after the commit must not close the rest";
}

// With nothing left over the selection is not partial, so the push has another kind and carries
// neither count nor tab. Slot 0 is the row that the digit '1' picks in the test above.
TEST_F(Transcription, AWholeCommitPushesTheTextAlone) {
    session->input = "nihao";
    show({WordItem("nihao", "你好", 0, kind::Word, "ni'hao")});
    choosing_leaves("");
    EXPECT_TRUE(commit_candidate_transcription(sides, 0, client->id, epoch, u""));
    const std::vector<ipc::TsfPush> pushes = client->pushes();
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].kind, platform::kPushCommitText);
    EXPECT_EQ(testsupport::push_text(pushes[0]), kNihaoIpa);
    EXPECT_TRUE(session->input.empty());
    EXPECT_TRUE(Global::composition().raw_input.empty());
}

// Session input, recorded raw input and the characters fed to the session again must all equal
// `composed`. In the second case the reported "ni" and the rest "ma" make four of the seven
// characters typed, so the whole input is expected back instead of the rest.
TEST_F(Transcription, NothingTypedIsLost) {
    struct Case {
        const char* name;
        std::uint64_t epoch_offset;  // 1: a client that is no longer current, so the push fails
        std::string input, rest, consumed;
        std::string composed;
    };
    const Case cases[] = {
        {"a failed push", 1, "nihaoma", "ma", "nihao", "nihaoma"},
        {"a session that consumed less than it reports", 0, "nihaoma", "ma", "ni", "nihaoma"},
        {"marks in the rest", 0, "nihaoxi'an`a", "xi'an`a", "nihao", "xi'an`a"},
    };
    for (const Case& c : cases) {
        // One session serves all cases, so its records are cleared each time; otherwise the
        // characters of an earlier case would stand in front of the expected ones.
        session->input = c.input;
        session->keys.clear();
        session->characters.clear();
        show({WordItem("nihao", "你好", 0, kind::Word, "ni'hao")});
        choosing_leaves(c.rest, c.consumed);
        EXPECT_TRUE(
            commit_candidate_transcription(sides, 0, client->id, epoch + c.epoch_offset, u""))
            << c.name;
        EXPECT_EQ(session->input, c.composed) << c.name;
        EXPECT_EQ(Global::composition().raw_input, c.composed) << c.name;
        // Each character arrives as itself, never as the key whose code equals its byte.
        EXPECT_EQ(session->characters, std::vector<std::uint16_t>(c.composed.begin(), c.composed.end())) << c.name;
        // An apostrophe is the byte 0x27, which as a virtual key is the right arrow, and a
        // backtick is 0x60, which is keypad 0. Bytes replayed as key codes would move the caret or
        // type a digit.
        for (std::uint32_t key : session->keys) {
            EXPECT_NE(key, schemes::vk::right) << c.name << ": an apostrophe is no arrow key";
            EXPECT_NE(key, 0x60u) << c.name << ": a backtick is no keypad key";
        }
        // Takes this case's pushes and drops them, as only the text that stays composed is judged
        // here.
        client->pushes();
    }
}

// The two return values tell an unusable row from a missing one. Slot 0 holds a candidate with no
// reading in the table, so the key is used up and nothing is selected; slot 1 lies past the single
// row, so the caller goes on with its normal selection.
TEST_F(Transcription, ACandidateWithoutATranscriptionUsesUpTheKeyAndCommitsNothing) {
    session->input = "abc";
    show({WordItem("abc", "abc", 0, kind::Word, "")});
    EXPECT_TRUE(commit_candidate_transcription(sides, 0, client->id, epoch, u""));
    EXPECT_TRUE(session->selected.empty());
    EXPECT_TRUE(client->pushes().empty());
    EXPECT_FALSE(commit_candidate_transcription(sides, 1, client->id, epoch, u""))
        << "no candidate there: select normally";
}

TEST_F(Transcription, OnThePronunciationPageEachOpenCharacterIsAskedForBeforeTheCommit) {
    // Used for both runs. The result true means here that the key went into opening the page, not
    // that anything was committed.
    const auto open_page = [&] {
        session->input = "xingxing";
        show({WordItem("xingxing", "行行", 0, kind::Word, "xing'xing")});
        choosing_leaves("");
        EXPECT_TRUE(commit_candidate_transcription(sides, 0, client->id, epoch, u""))
            << "the reading is open";
        EXPECT_TRUE(Global::substitute_lists().pronunciation_page_active);
    };
    // The page lists the two readings of 行 at slots 0 and 1, and the way back follows them at slot
    // 2.
    open_page();
    EXPECT_TRUE(commit_candidate_transcription(sides, 2, client->id, epoch, u""))
        << "the back entry";
    EXPECT_FALSE(Global::substitute_lists().pronunciation_page_active);
    EXPECT_EQ(Global::candidate_list().candidates.at(0).text, "行行") << "the candidates are back";
    EXPECT_TRUE(client->pushes().empty());
    EXPECT_TRUE(session->selected.empty());

    // The second run has to begin with no reading chosen, or a leftover choice could answer for a
    // character that the test expects to be asked about.
    Global::pronunciation_page().chosen.clear();
    open_page();
    EXPECT_TRUE(commit_candidate_transcription(sides, 0, client->id, epoch, u""))
        << "the first character";
    EXPECT_TRUE(Global::substitute_lists().pronunciation_page_active) << "the second one is still open";
    EXPECT_TRUE(client->pushes().empty());
    EXPECT_TRUE(commit_candidate_transcription(sides, 1, client->id, epoch, u""))
        << "the second character";
    const std::vector<ipc::TsfPush> pushes = client->pushes();
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].kind, platform::kPushCommitText);
    EXPECT_EQ(testsupport::push_text(pushes[0]), u"ɕiŋ˧˥ ɕiŋ˥˩");
    // Picks on the page select nothing in the session; the one selection recorded belongs to the
    // final commit.
    EXPECT_EQ(session->selected, std::vector<std::string>{"行行"});
}

// Settings and records are process-wide, so they are reset on both sides of a test; in between the
// settings belong to the test's `data`.
class CandidateActions : public testsupport::UserDatabaseTest {
protected:
    CandidateActions() {
        testsupport::fresh_global_records();
        testsupport::fresh_settings(data);
        Global::input_session() = session;
    }
    ~CandidateActions() override {
        testsupport::fresh_global_records();
        testsupport::fresh_settings();
    }
    void show(std::vector<WordItem> list) {
        session->list = list;
        Global::candidate_list().replace_candidates(std::move(list));
        candidate_markup::ensure_page_texts(quiet.page_view);
    }
    std::shared_ptr<testsupport::FakeInputSession> session = std::make_shared<testsupport::FakeInputSession>();
    NavigationSide no_pages;
    testsupport::QuietSessionSides quiet;
};

// Slot 1 is the single character 你: nothing is deleted and the list is not queried again. Slot 2
// is 你好, which reaches the session as its segmented pinyin "ni'hao" with the text, followed by one
// new query. Checking the counter after each call ties that query to the second one.
TEST_F(CandidateActions, DeletingAsksTheSessionOnlyForWordsOfSeveralCharacters) {
    show({WordItem("ni", "你", 0, kind::Word, "ni"), WordItem("nihao", "你好", 0, kind::Word, "ni'hao")});
    apply_candidate_action(quiet.sides, no_pages, LifecycleTaskType::DeleteCandidate, 1, 0, 1, 1,
                           u"");
    EXPECT_TRUE(session->deleted_words.empty());
    EXPECT_EQ(session->requeries, 0) << "the list stays as it is";
    apply_candidate_action(quiet.sides, no_pages, LifecycleTaskType::DeleteCandidate, 2, 0, 1, 1,
                           u"");
    EXPECT_EQ(session->deleted_words, (std::vector<std::pair<std::string, std::string>>{{"ni'hao", "你好"}}));
    EXPECT_EQ(session->requeries, 1);
}

// The input is "Hello", but the position is read back under "hello": the candidate's own word is
// the key, not the spelling typed. Slot 0 is the first place.
TEST_F(CandidateActions, MovingAnEnglishWordToTheTopPutsItsSlotFirst) {
    session->input = "Hello";
    show({WordItem("hello", "hello", 0, kind::English, "")});
    apply_candidate_action(quiet.sides, no_pages, LifecycleTaskType::MoveToTop, 1, 0, 1, 1, u"");
    EXPECT_EQ(user_dictionary::english_slot(user, "hello"), 0);
}

}  // namespace
}  // namespace lifecycle
