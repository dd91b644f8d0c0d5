/*
 * Checks when a page sends a gloss batch, when a batch is withdrawn and what happens to the stored
 * glosses. Each request test puts a candidate list into the global state, calls
 * request_page_glosses and reads the outcome from the outstanding flag, the store and the number
 * of translation cancels. That number stands in for batches, since a new batch and a withdrawal
 * each cancel once while a repeated request cancels nothing. The last two tests feed the store
 * directly and look at its limit and at the formatted line.
 */
#include "session/view/page_glosses.h"

#include <gtest/gtest.h>

#include "platform/pipe_kinds.h"
#include "session/global/async_requests.h"
#include "session/global/global_state.h"
#include "session/view/page_texts.h"
#include "tests/support/fresh_global_records.h"
#include "tests/support/global_state_fixture.h"

namespace {

using schemes::WordItem;
namespace Kind = schemes::CandidateKind;

class PageGlosses : public testsupport::GlobalStateTest {
protected:
    // Glosses have to be on, or request_page_glosses would clear the store and send nothing.
    PageGlosses() {
        settings([](config::Settings& s) { s.general.candidate_translations = true; });
    }
    // Store and signature live in a static record that outlasts the fixture; left behind, they
    // could make the next test's first request look like a repeat.
    ~PageGlosses() override {
        candidate_view::forget_page_glosses();
    }

    // Page size 3 splits the four items of kPage over two pages, so the page argument alone
    // changes what is asked for.
    void show(std::vector<WordItem> list, std::int32_t page_size = 3, std::int32_t page = 0) {
        Global::CandidateListState& state = Global::candidate_list();
        state.replace_candidates(std::move(list));
        state.page_size = page_size;
        state.page_index = page;
    }

    // Goes through the same translation_key as the request code, so an entry stored by a test is
    // found by a look-up with equal text and direction.
    static std::string key(std::string text, std::int32_t direction) {
        return Global::translation_key({std::move(text), direction});
    }

    // forgetting_sides is built from this object, so it has to be declared first: members are
    // initialised in declaration order.
    testsupport::GlossForgettingWindowSide forgetting_side{calls};
    Global::RecordSides forgetting_sides{forgetting_side, workers};
};

// At page size 3 the first page holds 你, 😀 and Nice, and the second holds 好 alone.
const std::vector<WordItem> kPage = {WordItem("ni", "你", 0, Kind::Word, ""), WordItem("ni", "😀", 0, Kind::Emoji, ""),
                                     WordItem("nice", "Nice", 0, Kind::English, ""),
                                     WordItem("hao", "好", 0, Kind::Word, "")};

TEST_F(PageGlosses, OneBatchPerPageAndAWithdrawalWhenAPageNeedsNone) {
    show(kPage);
    candidate_view::request_page_glosses(forgetting_sides);
    EXPECT_TRUE(candidate_view::page_gloss_request_outstanding());
    EXPECT_EQ(calls.cancel_translation, 1) << "a new batch supersedes the translation service's";
    candidate_view::request_page_glosses(forgetting_sides);
    EXPECT_EQ(calls.cancel_translation, 1) << "the same page asks for nothing new";

    // The signature now comes from 好 instead of the first page's items, so a second batch goes out
    // and the count rises from 1 to 2.
    show(kPage, 3, 1);  // the second page
    candidate_view::request_page_glosses(forgetting_sides);
    EXPECT_EQ(calls.cancel_translation, 2);

    // An emoji needs no look-up, so the signature is empty while a batch is still out: it is
    // withdrawn and no new one follows.
    show({WordItem("ni", "😀", 0, Kind::Emoji, "")});
    candidate_view::request_page_glosses(forgetting_sides);
    EXPECT_FALSE(candidate_view::page_gloss_request_outstanding());
    EXPECT_EQ(calls.cancel_translation, 3);
    // Both signatures are now empty and compare equal, so the request returns before it reaches
    // another cancel.
    candidate_view::request_page_glosses(forgetting_sides);
    EXPECT_EQ(calls.cancel_translation, 3) << "cancelled once";
}

TEST_F(PageGlosses, NoBatchWhereGlossesAreNotWanted) {
    struct Case {
        const char* name;
        void (*set_up)(testsupport::FakeInputSession&, const Global::RecordSides&);
        bool keeps_store;
    };
    const Case cases[] = {
        {"glosses off",
         [](testsupport::FakeInputSession&, const Global::RecordSides&) {
             config::update_settings([](config::Settings& s) { s.general.candidate_translations = false; });
         },
         false},
        {"Japanese romaji",
         [](testsupport::FakeInputSession& s, const Global::RecordSides&) {
             s.scheme = schemes::SchemeType::JapaneseRomaji;
         },
         false},
        {"uiless",
         [](testsupport::FakeInputSession&, const Global::RecordSides& sides) {
             Global::update_uiless_mode(sides,
                                        {.type = platform::kRequestActivation, .key_code = 1});
         },
         false},
    };
    for (const Case& c : cases) {
        // Each case starts from the same state: the earlier one may have changed the scheme, the
        // gloss setting or the uiless mode, and the static gloss record carries over between
        // rounds of the loop.
        testsupport::fresh_global_records();
        Global::input_session() = session;
        session->scheme = schemes::SchemeType::Quanpin;
        settings([](config::Settings& s) { s.general.candidate_translations = true; });
        calls = {};
        candidate_view::forget_page_glosses();

        show(kPage);
        candidate_view::request_page_glosses(record_sides);
        // The batch and the stored gloss must exist before set_up runs, or the checks after it
        // would pass without anything having been withdrawn or cleared.
        ASSERT_TRUE(candidate_view::page_gloss_request_outstanding()) << c.name;
        ASSERT_TRUE(candidate_view::store_page_gloss(key("你", 1), "you", true));
        c.set_up(*session, record_sides);
        candidate_view::request_page_glosses(record_sides);
        EXPECT_FALSE(candidate_view::page_gloss_request_outstanding()) << c.name;
        EXPECT_TRUE(candidate_view::page_glosses().empty()) << c.name;
        // One cancel belongs to the first batch, which leaves exactly one for the withdrawal.
        EXPECT_EQ(calls.cancel_translation, 2) << c.name;
    }
}

// A changed endpoint or model behind the same provider makes the page's glosses stale: the store
// empties and the same page asks again at once.
TEST_F(PageGlosses, AnotherTranslationPrefixEmptiesTheStoreAndAsksAgain) {
    show(kPage);
    candidate_view::request_page_glosses(forgetting_sides);
    ASSERT_TRUE(candidate_view::store_page_gloss(key("你", 1), "you", true));
    ASSERT_EQ(calls.cancel_translation, 1);

    calls.translation_cache_prefix = "tencent";  // unchanged
    candidate_view::request_page_glosses(forgetting_sides);
    EXPECT_EQ(candidate_view::page_glosses().size(), 1u);
    EXPECT_EQ(calls.cancel_translation, 1)
        << "the same page under the same prefix asks for nothing";

    // The new prefix differs from the remembered one, so store and signature are both cleared; the
    // unchanged page then no longer matches and is sent again, taking the count from 1 to 2.
    calls.translation_cache_prefix = "ai:p:https://example.test/v1:model-2";
    candidate_view::request_page_glosses(forgetting_sides);
    EXPECT_TRUE(candidate_view::page_glosses().empty());
    EXPECT_TRUE(candidate_view::page_gloss_request_outstanding());
    EXPECT_EQ(calls.cancel_translation, 2) << "the same page asks again";
}

// The end of a composition forgets only the batch: the glosses received stay for the next page
// that shows the same candidates, and so do the late candidates accepted so far.
TEST_F(PageGlosses, TheEndOfACompositionForgetsTheBatchAndKeepsTheGlosses) {
    show(kPage);
    candidate_view::request_page_glosses(forgetting_sides);
    ASSERT_TRUE(candidate_view::store_page_gloss(key("你", 1), "you", true));
    Global::accepted_cloud_candidate() = {true, "你好", "nihao"};
    Global::accepted_ai_candidate() = {true, "你好呀", "nihao"};

    Global::reset_composition_state(forgetting_sides);
    EXPECT_FALSE(candidate_view::page_gloss_request_outstanding());
    // The two counters tell the ways of forgetting apart: the batch is dropped once, the store not
    // at all, which is why the line for 你 can still be read below.
    EXPECT_EQ(calls.forget_gloss_batch, 1);
    EXPECT_EQ(calls.forget_glosses, 0);
    EXPECT_EQ(candidate_view::gloss_line(key("你", 1)), "you");
    EXPECT_TRUE(Global::accepted_cloud_candidate().accepted);
    EXPECT_TRUE(Global::accepted_ai_candidate().accepted);

    show(kPage);
    candidate_view::request_page_glosses(forgetting_sides);
    EXPECT_TRUE(candidate_view::page_gloss_request_outstanding()) << "the next page asks again";
}

TEST_F(PageGlosses, SubstituteListLeavesEverythingAsItIs) {
    show(kPage);
    candidate_view::request_page_glosses(forgetting_sides);
    // The flag is set before glosses are turned off. The request returns at the substitute list
    // check and does not get to the setting, which would have withdrawn the batch.
    Global::substitute_lists().pronunciation_page_active = true;
    settings([](config::Settings& s) { s.general.candidate_translations = false; });
    candidate_view::request_page_glosses(forgetting_sides);
    EXPECT_TRUE(candidate_view::page_gloss_request_outstanding());
}

TEST_F(PageGlosses, StoreEmptiesItselfWhenFull) {
    // Keys k0 to k2047 bring the store exactly to its limit; reaching it empties nothing yet.
    for (std::size_t i = 0; i < candidate_view::kPageGlossLimit; ++i)
        ASSERT_TRUE(candidate_view::store_page_gloss("k" + std::to_string(i), "v", true));
    EXPECT_FALSE(candidate_view::store_page_gloss("k7", "v", true)) << "the same gloss changes nothing";
    // Only the source differs, which counts as a change but adds no entry, so the full store keeps
    // its size.
    EXPECT_TRUE(candidate_view::store_page_gloss("k7", "v", false));
    EXPECT_EQ(candidate_view::page_glosses().size(), candidate_view::kPageGlossLimit);
    // This is key number 2049: the store is emptied first and then holds this entry alone.
    EXPECT_TRUE(candidate_view::store_page_gloss("new", "v", true));
    EXPECT_EQ(candidate_view::page_glosses().size(), 1u);
    EXPECT_FALSE(candidate_view::store_page_gloss("empty", "", true));
}

TEST_F(PageGlosses, LineFollowsTheGlossSettings) {
    const std::string local = key("good", 0);
    const std::string remote = key("fine", 0);
    // Both entries have the same text and differ in their source alone, so any difference between
    // the lines below comes from that flag.
    candidate_view::store_page_gloss(local, "adj. 好, 佳; n. 善", true);
    candidate_view::store_page_gloss(remote, "adj. 好, 佳; n. 善", false);
    EXPECT_EQ(candidate_view::gloss_line(local), "adj. 好, 佳; n. 善");
    EXPECT_EQ(candidate_view::gloss_line("missing"), "");
    settings([](config::Settings& s) {
        s.general.candidate_translation_single_sense = true;
        s.general.candidate_translation_show_pos = false;
    });
    // Single-sense mode leaves the first sense, "好, 佳", and the word class is dropped; the local
    // gloss is cut further to its first word, the remote one keeps both.
    EXPECT_EQ(candidate_view::gloss_line(local), "好");
    EXPECT_EQ(candidate_view::gloss_line(remote), "好, 佳");
}

}  // namespace
