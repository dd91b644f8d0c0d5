/*
 * Choices are driven through on_select_candidate, and the tests then read the prepared reply, the
 * texts the fake session was asked to select and the steps kept in the composition. The Selection
 * fixture is itself the SelectionSide, so a test steers a choice by setting its fields and reads
 * what was learned from its counters. Because show() puts the same list into the fake session and
 * the global candidate list and prepares the page texts, it has to run before a choice. The last
 * fixture covers the wait for a painted page, using page generations and a second thread.
 */
#include "session/editing/candidate_selection.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "app/text.h"
#include "platform/pipe_kinds.h"
#include "platform/utf16.h"
#include "session/editing/learning_jobs.h"
#include "session/global/page_snapshot.h"
#include "session/view/client_replies.h"
#include "session/view/page_texts.h"
#include "tests/support/global_state_fixture.h"
#include "tests/support/inline_learning_jobs.h"

namespace lifecycle {
namespace {

using schemes::WordItem;
namespace kind = schemes::CandidateKind;

// The reading goes in as both the first and the last constructor argument, so a test that cares
// about the syllable count passes it only once.
WordItem word(std::string text, std::string pinyin = "ni'hao", std::int32_t k = kind::Word) {
    return WordItem(pinyin, std::move(text), 0, k, pinyin);
}

// The layers above as a selection sees them, recording what it asked.
class Selection : public testsupport::SessionSidesTest, protected SelectionSide {
protected:
    // The tests look only at how many jobs a choice queued, through jobs_taken, so the jobs
    // themselves are not run.
    Selection() {
        learning.run_jobs = false;
    }
    SelectionSide& side() { return *this; }
    void record_first_word_hit(bool hit) override { first_word_hits.push_back(hit); }
    bool caps_lock_active() override { return caps_lock; }
    // Only the number of calls is kept; the arguments are dropped, so a test can tell that a word
    // was learned but not which one.
    void learn_word(const std::string&, const std::string&, bool, std::shared_ptr<session::IInputSession>) override {
        ++learned_words;
    }
    std::chrono::milliseconds render_wait() override { return render_wait_limit; }
    LearningJobQueue* learning_jobs() override { return &learning; }
    // True plays a transcription that used the choice up; the slot is ignored, so a digit past the
    // page can take this path too.
    bool commit_transcription(int, std::uint64_t, std::uint64_t, std::u16string_view) override {
        return transcription_takes_choice;
    }

    std::chrono::milliseconds render_wait_limit{kRenderWaitMs};
    // The session gets its copy before the list is moved into the global state; the other way
    // round it would hold nothing. The page size is set before the page texts are built from it.
    void show(std::vector<WordItem> list, std::int32_t page_size = 9) {
        session->list = list;
        Global::CandidateListState& state = Global::candidate_list();
        state.replace_candidates(std::move(list));
        state.page_size = page_size;
        candidate_markup::ensure_page_texts(page_view);
    }
    // Each text carries its 0-based index in the whole list, so "w6" is the seventh candidate
    // whatever the page size.
    std::vector<WordItem> words(int n) {
        std::vector<WordItem> out;
        for (int i = 0; i < n; ++i) out.push_back(word("w" + std::to_string(i)));
        return out;
    }
    // On by default, so that a digit takes the candidate's own text; tests of the transcription
    // path switch it off.
    bool caps_lock = true;  // the Chinese text, not its transcription
    bool transcription_takes_choice = false;
    testsupport::InlineLearningJobs learning;
    // Declared below `learning` because members are initialised in declaration order and this
    // reference binds into that object.
    int& jobs_taken = learning.taken;
    int learned_words = 0;
    // One entry per recorded statistic: an empty vector means nothing was counted, which differs
    // from {false}, a counted miss.
    std::vector<bool> first_word_hits;
};

TEST_F(Selection, ChoicesOutsideThePageAreRefusedWithoutAskingTheSession) {
    struct Case {
        const char* name;
        std::uint32_t key;
        int slot;
        bool caps_lock;
    };
    // Slot -1 leaves the slot to the key. A page of 5 has slots 0 to 4, so '9', which means slot
    // 8, falls outside it, and the given slot 5 is the first one past the end.
    const Case cases[] = {
        {"digit 9 on a page of 5", '9', -1, true},
        {"digit 9 without Caps Lock", '9', -1, false},
        {"a key that selects nothing", 'a', -1, true},
        {"digit 0", '0', -1, true},
        {"a slot past the page", 0, 5, true},
    };
    for (const Case& c : cases) {
        show(words(5), 5);
        caps_lock = c.caps_lock;
        on_select_candidate(side(), sides, c.key, 1, 1, c.slot, true, u"");
        EXPECT_EQ(Global::candidate_list().reply_text, kOutOfRangeText) << c.name;
        EXPECT_EQ(Global::reply_kind(), platform::kReplySelectionNone) << c.name;
        EXPECT_TRUE(session->selected.empty()) << c.name;
    }
    // The list of the last case is still shown, so this accepted choice also proves that the
    // refusals above came from the key or slot and not from a fixture unable to select.
    on_select_candidate(side(), sides, 0, 1, 1, 0, true, u"");
    EXPECT_EQ(session->selected, std::vector<std::string>{"w0"}) << "a given slot needs no key";
}

// A choice that commits nothing leaves the reply's text as the page build prepared it, the
// highlighted candidate's: on the pronunciation page, a digit past the page in IPA mode, a digit
// that committed the candidate's transcription.
TEST_F(Selection, AChoiceThatCommitsNothingAnswersWithThePreparedText) {
    // Each set_up switches on one reason for the choice to commit nothing. Without any of them,
    // '9' on this page of 5 would answer "OutofRange", as in the test above.
    struct Case {
        const char* name;
        std::function<void()> set_up;
    };
    const Case cases[] = {
        {"pronunciation page", [] { Global::substitute_lists().pronunciation_page_active = true; }},
        {"IPA mode", [this] { Global::set_ipa_mode(window_side, true); }},
        {"transcription committed",
         [this] {
             // Caps Lock off routes the digit to commit_transcription, and the fake then reports
             // the choice as used up.
             caps_lock = false;
             transcription_takes_choice = true;
         }},
    };
    for (const Case& c : cases) {
        c.set_up();
        show(words(5), 5);
        // With the highlight on slot 1 the expected text is "w1", which cannot be mistaken for the
        // first candidate. The texts are built again because show() prepared them before the
        // highlight moved.
        Global::candidate_list().highlighted_index = 1;
        candidate_markup::build_page_texts(page_view);
        on_select_candidate(side(), sides, '9', 1, 1, -1, true, u"");
        EXPECT_EQ(Global::reply_kind(), platform::kReplySelectionNone) << c.name;
        EXPECT_EQ(Global::candidate_list().reply_text, u"w1") << c.name;
        EXPECT_TRUE(session->selected.empty()) << c.name;
        // All the switches are turned off, whichever one was set, so the next case meets just its
        // own.
        Global::substitute_lists().pronunciation_page_active = false;
        Global::set_ipa_mode(window_side, false);
        caps_lock = true;
        transcription_takes_choice = false;
    }
}

TEST_F(Selection, AChoiceThroughTheSessionCommitsAndLearns) {
    struct Case {
        const char* name;
        std::uint32_t key;
        schemes::SchemeType source;
        std::string committed;
        int ranking_jobs;
        std::vector<bool> hits;
    };
    // Taking the first candidate needs no ranking job, while a later one queues one and counts as
    // a miss. The Japanese case asks for statistics like the others, yet expects neither a job nor
    // a hit.
    const Case cases[] = {
        {"the first candidate", '1', schemes::SchemeType::Quanpin, "你好", 0, {true}},
        {"a later one", '2', schemes::SchemeType::Quanpin, "拟好", 1, {false}},
        {"space takes the highlighted one", ' ', schemes::SchemeType::Quanpin, "拟好", 1, {false}},
        {"a Japanese word learns nothing", '2', schemes::SchemeType::JapaneseRomaji, "拟好", 0, {}},
    };
    for (const Case& c : cases) {
        std::vector<WordItem> list{word("你好"), word("拟好")};
        for (WordItem& w : list) w.source_scheme = c.source;
        show(list);
        // The highlight sits on the second candidate, so space must give 拟好; a choice that fell
        // back to the first slot would show up as 你好.
        Global::candidate_list().highlighted_index = 1;
        session->selected.clear();
        // A non-empty input gives the last check its meaning: it can only be empty afterwards if
        // the choice ended the composition.
        session->input = "nihao";
        jobs_taken = 0;
        first_word_hits.clear();
        on_select_candidate(side(), sides, c.key, 1, 1, -1, true, u"");
        EXPECT_EQ(session->selected, std::vector<std::string>{c.committed}) << c.name;
        EXPECT_EQ(Global::reply_kind(), platform::kReplyCommitText) << c.name;
        EXPECT_EQ(Global::candidate_list().reply_text, platform::utf8_to_utf16(c.committed)) << c.name;
        EXPECT_EQ(jobs_taken, c.ranking_jobs) << c.name;
        EXPECT_EQ(first_word_hits, c.hits) << c.name;
        EXPECT_TRUE(session->input.empty()) << c.name << ": the composition ends";
    }
}

TEST_F(Selection, OnlyReadingsOfAtMostSevenSyllablesAreLearnedAsPhrases) {
    struct Case {
        std::string reading;
        int learned;
    };
    // Syllables are separated by apostrophes: six of them make seven syllables, which is still
    // learned, and a seventh makes eight, which is not. The text is the same in both cases, so
    // only the reading decides.
    const Case cases[] = {{"a'b'c'd'e'f'g", 1}, {"a'b'c'd'e'f'g'h", 0}};
    for (const Case& c : cases) {
        show({word("一二三四五六七八", c.reading, kind::Sentence)});
        learned_words = 0;
        on_select_candidate(side(), sides, 0, 1, 1, 0, false, u"");
        EXPECT_EQ(learned_words, c.learned) << c.reading;
    }
}

TEST_F(Selection, EachPartialStepKeepsWhatCameBeforeItForUndo) {
    session->input = "nihaoma";
    int step = 0;
    // Stands in for a session that takes "ni" from "nihaoma" and leaves "haoma", then takes "hao"
    // and leaves "ma". The counter moves on only after both arrays were read, so the consumed part
    // and what is left belong to the same step.
    session->on_select = [&step](testsupport::FakeInputSession& s, const std::string&) {
        const char* consumed[] = {"ni", "hao"};
        const char* left[] = {"haoma", "ma"};
        s.input = left[step];
        session::SelectionResult result;
        result.partial = true;
        result.consumed_input = consumed[step++];
        return result;
    };
    show({word("你", "ni"), word("好", "hao")});
    // The merged selection has to be in place before the choice, since the partial state is
    // checked against it afterwards.
    session->merged = {.source_pinyin = "ni", .selected_text = "你", .preedit = "你haoma"};
    on_select_candidate(side(), sides, 0, 1, 1, 0, false, u"");
    session->merged = {.source_pinyin = "ni'hao", .selected_text = "你好", .preedit = "你好ma"};
    show({word("好", "hao")});
    on_select_candidate(side(), sides, 0, 1, 1, 0, false, u"");

    const Global::CompositionState& composition = Global::composition();
    ASSERT_EQ(composition.partial_steps.size(), 2u);
    EXPECT_EQ(composition.partial_steps[0].consumed_input, "ni");
    // Nothing had been chosen before the first step, so undoing it must lead back to no partial
    // selection at all; the second step must lead back to 你.
    EXPECT_FALSE(composition.partial_steps[0].before.active);
    EXPECT_EQ(composition.partial_steps[1].consumed_input, "hao");
    EXPECT_TRUE(composition.partial_steps[1].before.active);
    EXPECT_EQ(composition.partial_steps[1].before.selected_prefix, "你");
    EXPECT_EQ(composition.partial_steps[1].before.source_pinyin, "ni");
    EXPECT_EQ(composition.partial.selected_prefix, "你好");
    EXPECT_EQ(composition.raw_input, "ma");
    EXPECT_EQ(Global::reply_kind(), platform::kReplySelectionPartial);
    EXPECT_EQ(Global::candidate_list().reply_text, partial_selection_payload(false, "ma", "你好"));
}

TEST_F(Selection, APartialPayloadCarriesTheCaretOnlyInsideTheInputAndWhenTheClientAsked) {
    struct Case {
        bool feature;
        std::uint64_t caret;
        bool carries;
    };
    // "ma" has two bytes: caret 1 lies between them and is sent, caret 2 is the end and is left
    // out, and without the feature even caret 1 is.
    const Case cases[] = {{true, 1, true}, {true, 2, false}, {false, 1, false}};
    for (const Case& c : cases) {
        Global::composition().caret = c.caret;
        const std::u16string plain = Global::build_client_text_payload("ma", "你");
        const std::u16string text = partial_selection_payload(c.feature, "ma", "你");
        EXPECT_EQ(text, c.carries ? plain + u"\t1" : plain) << c.feature << " " << c.caret;
    }
}

TEST_F(Selection, CandidateAtSlotStaysOnTheCurrentPage) {
    // Seven words in pages of 3 put w0 to w2, w3 to w5 and w6 on pages 0, 1 and 2, so the last
    // page has one valid slot.
    show(words(7), 3);
    Global::candidate_list().page_index = 2;
    // The view made by show() predates the change of page, so it is dropped to make the next call
    // build one for page 2.
    Global::candidate_list().clear_page_view();
    candidate_markup::ensure_page_texts(page_view);
    WordItem out;
    const struct {
        int slot;
        const char* text;  // null: none
    } cases[] = {{0, nullptr}, {1, "w6"}, {2, nullptr}, {-1, nullptr}};
    for (const auto& c : cases) {
        EXPECT_EQ(candidate_at_slot(c.slot, out), c.text != nullptr) << c.slot;
        if (c.text) {
            EXPECT_EQ(out.text, c.text);
        }
    }
}

class RenderWait : public Selection {
protected:
    RenderWait() {
        Global::set_candidate_window_shown(true);
        Global::next_page_generation();
        // The painted generation is one behind the newest, which together with a shown window
        // makes a wait due.
        Global::note_painted_generation(Global::next_page_generation() - 1);  // an older page on screen
    }
};

TEST_F(RenderWait, ADigitWaitsForThePageItRefersToButNotForever) {
    ASSERT_TRUE(Global::render_wait_due());
    EXPECT_FALSE(wait_for_rendered_page(side(), '1')) << "no report of the new page: the wait ends by itself";

    // A limit this long leaves the painted report as the practical reason for a true result, even
    // on a slow machine. It may arrive before or during the wait; both must succeed.
    render_wait_limit = std::chrono::minutes(1);
    std::thread window([] { Global::note_painted_generation(Global::latest_page_generation()); });
    EXPECT_TRUE(wait_for_rendered_page(side(), '1')) << "ends once the window painted the page";
    window.join();
    EXPECT_FALSE(Global::render_wait_due());
    EXPECT_TRUE(wait_for_rendered_page(side(), '1')) << "nothing to wait for";
}

}  // namespace
}  // namespace lifecycle
