/*
 * Checks the server-wide records by calling their functions and reading back the records, the
 * texts handed to the input session and the counted calls to the window side. The session, the
 * sides, the workers and the counters come from the fixture, as the suite class adds nothing. The
 * records are global, so the steps within a test build on each other and their order matters: a
 * history, a client or an open page set by one step is what the next step starts from. The reset
 * test fills many records first, so that an idle value afterwards shows that it was put back.
 */
#include "session/global/global_state.h"

#include <gtest/gtest.h>

#include "session/global/async_requests.h"
#include "session/global/prefix_modes.h"
#include "tests/support/fresh_global_records.h"
#include "tests/support/global_state_fixture.h"

namespace {

using schemes::WordItem;

class GlobalRecords : public testsupport::GlobalStateTest {};

// All items share the code "k" and differ in text only, which is enough for tests that look at
// list sizes, positions and flags.
std::vector<WordItem> words(std::initializer_list<const char*> texts) {
    std::vector<WordItem> out;
    for (const char* text : texts) out.emplace_back("k", text, 0, schemes::CandidateKind::Word, "");
    return out;
}

TEST_F(GlobalRecords, CommitHistoryKeepsItsLastKilobyteFromACharacterStart) {
    // `kept` is the expected size in bytes after both texts were remembered. The first row joins
    // 1020 and 9 bytes to 1029, so 5 are dropped and 1024 stay. In the second row the same cut
    // falls inside a character, and moving on to byte 7 leaves 1022.
    struct Case {
        const char* name;
        std::string history;
        std::string committed;
        std::size_t kept;
        std::string kept_start;
    };
    const std::string han = "汉";  // three bytes
    const Case cases[] = {
        {"ascii", std::string(1020, 'a'), "123456789", 1024, "aaa"},
        // Byte 5 of the combined text is the second byte of 汉: both continuation bytes go too.
        {"inside a character", "abcd" + han + std::string(1013, 'x'), "123456789", 1022, "xxx"},
        {"short", "ab", "c", 3, "abc"},
    };
    for (const Case& c : cases) {
        // The cases share the global history, so each one starts from fresh records. The fixture's
        // session is put in place again after that, and its recorded texts are emptied so that the
        // checks below see this case only.
        testsupport::fresh_global_records();
        Global::input_session() = session;
        session->preceding_texts.clear();
        Global::set_commit_context(1, 1, false);
        Global::remember_committed_text(c.history);
        Global::remember_committed_text(c.committed);
        const std::string& history = Global::commit_history();
        EXPECT_EQ(history.size(), c.kept) << c.name;
        EXPECT_EQ(history.substr(0, c.kept_start.size()), c.kept_start) << c.name;
        // The newest text must survive whole at the end: trimming takes bytes from the front only.
        EXPECT_EQ(history.substr(history.size() - c.committed.size()), c.committed) << c.name;
        ASSERT_FALSE(session->preceding_texts.empty()) << c.name;
        // The session receives the history after trimming, not the text that was just committed.
        EXPECT_EQ(session->preceding_texts.back(), history) << c.name;
    }
}

TEST_F(GlobalRecords, CommitHistoryFollowsTheClientAndEpochAndHonoursSuppression) {
    Global::set_commit_context(7, 1, false);
    Global::remember_committed_text("你好");
    // Setting the same pair again must neither empty the history nor tell the session, since this
    // call comes with every key request.
    Global::set_commit_context(7, 1, false);
    EXPECT_EQ(Global::commit_history(), "你好");
    EXPECT_EQ(session->preceding_texts.size(), 1u);

    Global::set_commit_context(7, 1, true);
    Global::remember_committed_text("世界");
    EXPECT_EQ(Global::commit_history(), "你好") << "suppressed";
    EXPECT_EQ(session->preceding_texts.size(), 1u) << "the session is not told while suppressed";

    // A new epoch of the same client is enough to empty the history, and the session is handed the
    // empty text so that it stops using the old one.
    Global::set_commit_context(7, 2, false);
    EXPECT_EQ(Global::commit_history(), "");
    ASSERT_EQ(session->preceding_texts.size(), 2u);
    EXPECT_EQ(session->preceding_texts.back(), "");
    Global::set_commit_context(8, 2, false);  // nothing left to empty: the session is not told again
    EXPECT_EQ(session->preceding_texts.size(), 2u);
}

TEST_F(GlobalRecords, UilessModeFollowsActivationAndTheRequestMarker) {
    constexpr std::uint32_t kUilessMarker = 0x80000000u;
    // The three values are the request type, the key code and the flags. Type 11 with a non-zero
    // code turns uiless mode on, and the window side is torn down at this change.
    Global::update_uiless_mode(record_sides, {11, 1, 0});
    EXPECT_TRUE(Global::is_uiless());
    EXPECT_EQ(calls.hide_candidate_window, 1);
    EXPECT_EQ(calls.hide_caret, 1);
    EXPECT_EQ(calls.forget_glosses, 1);

    Global::update_uiless_mode(
        record_sides, {0, 'A', 0});  // requested at activation: stays on, no second teardown
    EXPECT_TRUE(Global::is_uiless());
    EXPECT_EQ(calls.hide_candidate_window, 1);

    Global::update_uiless_mode(record_sides, {12, 0, 0});
    EXPECT_FALSE(Global::is_uiless());
    EXPECT_EQ(calls.posts(), 2) << "leaving uiless mode posts nothing";

    // With code 0 the activation does not ask for uiless mode, so from here the marker of each key
    // request decides: on with bit 31, off again without it. The unmarked key further up left the
    // mode on because the activation had asked for it.
    Global::update_uiless_mode(record_sides, {11, 0, 0});
    EXPECT_FALSE(Global::is_uiless());
    Global::update_uiless_mode(record_sides, {0, 'A', kUilessMarker});
    EXPECT_TRUE(Global::is_uiless()) << "inferred from a key of a uiless composition";
    Global::update_uiless_mode(record_sides, {0, 'A', 0});
    EXPECT_FALSE(Global::is_uiless());
    Global::update_uiless_mode(record_sides, {5, 0, kUilessMarker});
    EXPECT_FALSE(Global::is_uiless()) << "other request types change nothing";
}

TEST_F(GlobalRecords, CandidateClientNeedsBothClientAndEpoch) {
    struct Case {
        std::uint64_t client, epoch;
        Global::ClientEpoch stored;
    };
    // Half a pair is stored as (0, 0), so a client without an epoch cannot be taken for a real
    // one.
    for (const Case& c : {Case{3, 4, {3, 4}}, Case{3, 0, {0, 0}}, Case{0, 4, {0, 0}}}) {
        Global::set_candidate_client(c.client, c.epoch);
        EXPECT_EQ(Global::candidate_client(), c.stored);
    }
    // The last case left (0, 0) stored, yet asking for that pair gives false: an empty pair stands
    // for no client and matches nothing.
    EXPECT_FALSE(Global::is_candidate_client({0, 0}));
    Global::set_candidate_client(3, 4);
    EXPECT_TRUE(Global::is_candidate_client({3, 4}));
    EXPECT_FALSE(Global::is_candidate_client({3, 5}));
}

TEST_F(GlobalRecords, ClearingThePageViewKeepsTheListAndPosition) {
    Global::CandidateListState& list = Global::candidate_list();
    list.replace_candidates(words({"一", "二", "三"}));
    // The position is set after the list, because replacing the candidates goes back to page 0 and
    // highlight 0.
    list.page_index = 1;
    list.highlighted_index = 2;
    list.page_texts = {u"一"};
    list.page_items.resize(1);
    list.reply_text = u"一";
    list.rendered_item_count = 1;
    list.clear_page_view();
    EXPECT_EQ(list.candidates.size(), 3u);
    EXPECT_EQ(list.page_index, 1);
    EXPECT_EQ(list.highlighted_index, 2);
    EXPECT_TRUE(list.page_texts.empty());
    EXPECT_TRUE(list.page_items.empty());
    EXPECT_TRUE(list.reply_text.empty());
    EXPECT_EQ(list.rendered_item_count, 0);

    list.candidates_on_screen = true;
    list.replace_candidates(words({"四"}));
    EXPECT_EQ(list.candidate_count, 1);
    EXPECT_EQ(list.page_index, 0);
    EXPECT_EQ(list.highlighted_index, 0);
    EXPECT_FALSE(list.candidates_on_screen);
}

TEST_F(GlobalRecords, SubstituteListsAndTheScreenDecideIdleness) {
    EXPECT_TRUE(Global::candidate_window_idle());
    Global::candidate_list().candidates_on_screen = true;
    EXPECT_FALSE(Global::candidate_window_idle());
    Global::candidate_list().candidates_on_screen = false;
    // Each flag is raised alone and lowered before the next, so either one must be enough to make
    // a substitute list active and the window not idle.
    for (bool Global::SubstituteLists::*flag :
         {&Global::SubstituteLists::pronunciation_page_active, &Global::SubstituteLists::local_mode_overlay_active}) {
        Global::substitute_lists().*flag = true;
        EXPECT_TRUE(Global::substitute_list_active());
        EXPECT_FALSE(Global::candidate_window_idle());
        Global::substitute_lists().*flag = false;
    }
}

TEST_F(GlobalRecords, ResetInRModeRestoresTheSessionAndClearsEverything) {
    auto japanese = std::make_shared<testsupport::FakeInputSession>();
    japanese->scheme = schemes::SchemeType::JapaneseRomaji;
    // Puts the Japanese session in place and sets the fixture's session aside; the reset has to
    // bring that one back.
    Global::enter_r_mode(japanese);
    prefix_mode::flags().r_mode = true;
    ASSERT_EQ(Global::input_session(), japanese);

    session->token = session::SessionStateToken{};
    Global::set_candidate_client(5, 6);
    Global::request_english_words(workers, "hello", 5, 6, true);
    english_ime::MixedQuery query;
    query.text = "ni";
    Global::request_mixed_candidates(workers, std::move(query), 5, 6);
    Global::composition().raw_input = "nihao";
    Global::composition().partial.active = true;
    Global::substitute_lists().local_mode_overlay_active = true;
    Global::substitute_lists().saved_candidates = words({"旧"});
    Global::pronunciation_page().chosen["k"] = {};
    Global::pronunciation_page().active = true;
    Global::english_query_pending() = true;
    Global::candidate_list().replace_candidates(words({"你好"}));
    auto filled = std::make_shared<Global::CandidatePageSnapshot>();
    // The snapshot gets a generation of its own, so that reading generation 0 after the reset
    // shows that an empty page took its place.
    filled->generation = Global::next_page_generation();
    Global::store_page_snapshot(std::move(filled));

    Global::reset_composition_state(record_sides);

    EXPECT_EQ(Global::input_session(), session);
    EXPECT_EQ(Global::r_mode_saved_session(), nullptr);
    EXPECT_EQ(japanese->resets, 1) << "the Japanese session is reset before it is dropped";
    EXPECT_FALSE(prefix_mode::flags().r_mode);
    EXPECT_EQ(Global::candidate_client(), (Global::ClientEpoch{0, 0}));
    // Generation 0 in a ticket means that no request is current: a late answer for "hello" or "ni"
    // finds nothing to belong to.
    EXPECT_EQ(Global::english_ticket_if_current("hello", 1).generation, 0u);
    EXPECT_EQ(Global::mixed_ticket_if_current("ni", 1).generation, 0u);
    EXPECT_TRUE(Global::composition().raw_input.empty());
    EXPECT_FALSE(Global::composition().partial.active);
    EXPECT_FALSE(Global::substitute_list_active());
    EXPECT_TRUE(Global::substitute_lists().saved_candidates.empty());
    // Closing the page by itself keeps the chosen readings; the full reset drops these as well.
    EXPECT_TRUE(Global::pronunciation_page().chosen.empty());
    EXPECT_FALSE(Global::pronunciation_page().active);
    EXPECT_FALSE(Global::english_query_pending());
    EXPECT_TRUE(Global::candidate_list().candidates.empty());
    EXPECT_EQ(Global::load_page_snapshot()->generation, 0u);
    EXPECT_EQ(calls.hide_candidate_window, 1);
    EXPECT_EQ(calls.forget_page_text, 1);
    EXPECT_EQ(calls.cancel_translation, 1);
}

// 行 has two readings, 你 one.
ipa::TranscriptionTable pronunciation_table() {
    // The order of the readings is what `choose` counts by: for 行, index 0 is "xing" and index 1
    // is "hang".
    ipa::TranscriptionTable table;
    table.readings["行"] = {{"xing", "ɕiŋ˧˥", 2}, {"hang", "xaŋ˧˥", 2}};
    table.readings["你"] = {{"ni", "ni˨˩˦", 3}};
    return table;
}

TEST_F(GlobalRecords, APronunciationChoiceOpensOnlyWhereReadingsDiffer) {
    const ipa::TranscriptionTable table = pronunciation_table();
    Global::PronunciationPage& page = Global::pronunciation_page();
    // A text with a single reading leaves nothing to ask, so the page stays closed, and choosing
    // on a closed page is refused.
    EXPECT_FALSE(page.choices_for(table, "你", ""));
    EXPECT_FALSE(page.active);
    EXPECT_FALSE(page.choose(0));

    ASSERT_TRUE(page.choices_for(table, "你行", ""));
    EXPECT_TRUE(page.active);
    EXPECT_EQ(page.text, "你行");
    EXPECT_EQ(page.key, ipa::pronunciation_key("你行", ""));
    // 你 is settled without asking, so the first open segment is the second character.
    ASSERT_NE(page.open_segment(), nullptr);
    EXPECT_EQ(page.open_segment()->text, "行");
    EXPECT_FALSE(page.choices_for(table, "行", ""));  // already open
    // Valid indexes are 0 and 1. A refused index leaves the page open with the same segment still
    // waiting.
    EXPECT_FALSE(page.choose(2));                     // 行 has two readings
    EXPECT_TRUE(page.active);

    // This settles the last open segment, so the page closes and the whole transcription, 你
    // included, is stored under the key. The key can still be read from the closed page.
    ASSERT_TRUE(page.choose(1));
    EXPECT_FALSE(page.active);
    EXPECT_EQ(page.open_segment(), nullptr);
    ASSERT_EQ(page.chosen.count(page.key), 1u);
    EXPECT_EQ(page.chosen.at(page.key).ipa, "ni˨˩˦ xaŋ˧˥");

    // Chosen before: asked again, the earlier choice is not offered as settled.
    ASSERT_TRUE(page.choices_for(table, "你行", ""));
    EXPECT_EQ(page.open_segment()->text, "行");
    EXPECT_TRUE(page.transcription.needs_choice);
}

TEST_F(GlobalRecords, AFullCacheOfChoicesStartsAgainWithTheNewOne) {
    const ipa::TranscriptionTable table = pronunciation_table();
    Global::PronunciationPage& page = Global::pronunciation_page();
    // Fills the cache to 255 entries, one below the limit, so that the next choice just fits and
    // the one after it finds the cache full.
    for (std::size_t i = 0; i < Global::kMaxChosenPronunciations - 1; ++i)
        page.chosen["earlier" + std::to_string(i)] = {};
    ASSERT_TRUE(page.choices_for(table, "行", ""));
    ASSERT_TRUE(page.choose(0));
    EXPECT_EQ(page.chosen.size(), Global::kMaxChosenPronunciations);  // 255 earlier and this one

    ASSERT_TRUE(page.choices_for(table, "你行", ""));
    ASSERT_TRUE(page.choose(0));
    // The 256 entries are dropped before the new one is stored, so the choice just made is not
    // lost with them.
    EXPECT_EQ(page.chosen.size(), 1u);
    EXPECT_EQ(page.chosen.count(ipa::pronunciation_key("你行", "")), 1u);
}

}  // namespace
