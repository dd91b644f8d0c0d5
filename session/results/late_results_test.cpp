/*
 * Calls the late-result handlers directly and checks which answers change the candidate list. A
 * test sets the input and the page with typed(), makes a request to get a generation, alters one
 * condition and compares page() with the expected texts. For English words, glosses and mixed
 * candidates a started worker produces the answer, and an Inbox brings it to the test, which then
 * calls the handler itself. The candidate list, the settings and the mode flags are global, so the
 * fixtures and the loops over cases put them back before the next check.
 */
#include "session/results/late_results.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "config/config.h"
#include "config/settings.h"
#include "engine/candidates/cloud/cloud_candidates.h"
#include "engine/candidates/english/english_db.h"
#include "engine/schemes/date_time_modes.h"
#include "engine/userdict/user_database.h"
#include "session/global/async_requests.h"
#include "session/global/candidate_build.h"
#include "session/global/global_state.h"
#include "session/global/mixed_candidates.h"
#include "session/global/prefix_modes.h"
#include "session/view/client_replies.h"
#include "session/view/page_glosses.h"
#include "session/view/page_texts.h"
#include "tests/support/dictionary_fixture.h"
#include "tests/support/fresh_settings.h"
#include "tests/support/global_state_fixture.h"
#include "tests/support/test_support.h"

namespace lifecycle {
namespace {

using schemes::WordItem;
namespace kind = schemes::CandidateKind;

using testsupport::texts;

// What a background worker handed over, waited for without a time limit that could fail a test
// on a slow machine (the wait gives up only after 20 s).
template <typename T>
class Inbox {
public:
    // Runs on the worker's side. The value is stored under the lock before the notification, so a
    // waiting test cannot miss it.
    void put(T value) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(value));
        changed_.notify_all();
    }
    // Hands out the values in order of arrival, one per call. Delivered items stay in the vector
    // and only the index moves: after two put() calls the first wait returns item 0, the second
    // item 1.
    T wait_next() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return items_.size() > taken_; });
        // Tested again because the wait may have ended by timeout. The failure is recorded but
        // does not stop the test, which goes on with an empty T; T therefore needs a default
        // constructor.
        if (items_.size() <= taken_) {
            ADD_FAILURE() << "nothing delivered";
            return T{};
        }
        return items_[taken_++];
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<T> items_;
    std::size_t taken_ = 0;
};

class WorkerResults : public testsupport::GlobalStateTest {
protected:
    WorkerResults() {
        testsupport::fresh_settings(data);
        // The same pair that ClientThree accepts, so the page counts as current unless a test
        // changes it.
        Global::set_candidate_client(3, 4);
    }
    ~WorkerResults() override {
        // The workers stop first, so none of them can deliver while the global state is being
        // reset. The databases are invalidated here in the body, while the temporary folder still
        // exists: the members are destroyed afterwards.
        server_workers.english.stop();
        server_workers.mixed.stop();
        clear_pending_ai_candidate();
        candidate_view::forget_page_glosses();
        testsupport::fresh_settings();
        user_dictionary::invalidate_user_databases();
    }

    // The session typed `input` and offers `list`, which is also the page.
    void typed(const std::string& input, std::vector<WordItem> list) {
        // Input, composition and pinyin get the same text, so whichever of them a handler compares
        // will match. A test that needs a divided reading sets pinyin afterwards.
        session->input = session->composition_text = input;
        session->pinyin = input;
        session->list = list;
        // Apart from the input and the two permissions the token keeps its defaults. Without
        // accepts_ai the comparison of tokens would fail even for an unchanged session.
        session::SessionStateToken token;
        token.input = input;
        token.accepts_cloud = token.accepts_ai = true;
        session->token = token;
        // The list is moved only here, after the session has taken its copy; both then start with
        // the same candidates.
        Global::candidate_list().replace_candidates(std::move(list));
    }
    std::vector<std::string> page() const { return texts(Global::candidate_list().candidates); }

    // Declared before `data`, which is built from its path; members are initialised in the order
    // of declaration.
    testsupport::TempDir dir;
    app::DataPaths data{dir.path()};
    // The workers and the pending AI choice as the server wires them; no AI worker.
    struct Workers final : testsupport::QuietWorkers {
        void clear_pending_ai_candidate() override { lifecycle::clear_pending_ai_candidate(); }
    } server_workers;
    testsupport::GlossForgettingWindowSide window_side_forgetting{calls};
    const ResultPageView view_services;
    // Client 3 of epoch 4 is the current one.
    struct ClientThree final : Global::ClientSide {
        bool is_current_client(std::uint64_t c, std::uint64_t e) override { return c == 3 && e == 4; }
    } client_three;
    // Comes last because it is put together from the sides and workers declared above it.
    const Global::SessionSides result_sides{
        {window_side_forgetting, server_workers}, client_three, view_services};
};

// A plain candidate: the tests tell candidates apart by text and kind, so the other fields stay
// empty or 0.
WordItem word(std::string text) { return WordItem("", std::move(text), 0, kind::Word, ""); }

// The first case is the accepted answer; each of the others spoils a single condition and expects
// the page unchanged. This shows that every condition is enough by itself to drop the answer.
TEST_F(WorkerResults, CloudCandidateJoinsOnlyWhileCurrent) {
    struct Case {
        const char* name;
        std::function<void(std::string& text, std::string& query, std::uint64_t& generation)> change;
        std::vector<std::string> page;
    };
    const std::vector<std::string> unchanged = {"你好", "拟好"};
    const Case cases[] = {
        {"current", [](auto&, auto&, auto&) {}, {"你好", "泥好", "拟好"}},
        {"older generation", [](auto&, auto&, std::uint64_t& g) { --g; }, unchanged},
        {"other input", [](auto&, std::string& q, auto&) { q = "ni'ha"; }, unchanged},
        {"already a candidate", [](std::string& t, auto&, auto&) { t = "拟好"; }, unchanged},
        {"empty text", [](std::string& t, auto&, auto&) { t.clear(); }, unchanged},
        {"page confirmed on screen",
         [](auto&, auto&, auto&) { Global::candidate_list().candidates_on_screen = true; }, unchanged},
        {"pronunciation page", [](auto&, auto&, auto&) { Global::substitute_lists().pronunciation_page_active = true; },
         unchanged},
        {"partial selection", [](auto&, auto&, auto&) { Global::composition().partial.active = true; }, unchanged},
        {"session moved on",
         [this](auto&, auto&, auto&) { session->token->revision += 1; }, unchanged},
        {"cloud switched off",
         [](auto&, auto&, auto&) {
             config::update_settings([](config::Settings& s) { s.general.cloud_candidates = false; });
         },
         unchanged},
    };
    for (const Case& c : cases) {
        // Undoes what the earlier cases switched, since this state is global and would otherwise
        // make later cases pass for the wrong reason.
        config::update_settings([](config::Settings& s) { s.general.cloud_candidates = true; });
        Global::composition().partial.active = false;
        Global::substitute_lists().pronunciation_page_active = false;
        Global::accepted_cloud_candidate().clear();
        typed("nihao", {word("你好"), word("拟好")});
        session->pinyin = "ni'hao";  // the cloud is asked for the reading
        // Requested after the reading is set, so the ticket belongs to the state the answer is
        // meant for. Each round makes its own request and then reads the generation that goes with
        // it.
        Global::request_cloud_candidates(server_workers, "ni'hao", 3, 4);
        std::string text = "泥好", query = "ni'hao";
        std::uint64_t generation = server_workers.cloud.current_generation();
        // The change comes between request and answer, the order in which it would happen while a
        // query is under way.
        c.change(text, query, generation);
        // No token is passed, so the handler takes the ticket's. In the case of the raised
        // revision that token still describes the earlier state, and the candidate has to stay
        // out.
        on_cloud_result(result_sides, text, query, generation, std::nullopt);
        EXPECT_EQ(page(), c.page) << c.name;
        // The accepted record has to agree with the page: set when the candidate joined, still
        // clear when it was dropped.
        EXPECT_EQ(Global::accepted_cloud_candidate().accepted, c.page != unchanged) << c.name;
    }
}

TEST_F(WorkerResults, SecondCloudCandidateReplacesTheFirst) {
    typed("nihao", {word("你好"), word("拟好")});
    Global::request_cloud_candidates(server_workers, "nihao", 3, 4);
    const std::uint64_t generation = server_workers.cloud.current_generation();
    // Both answers carry the same generation, and the ticket is still current for the second. The
    // first gives 你好, 泥好, 拟好; for the second, 泥好 is erased by its kind and 尼好 goes in at the same
    // place, index 1.
    on_cloud_result(result_sides, "泥好", "nihao", generation, std::nullopt);
    on_cloud_result(result_sides, "尼好", "nihao", generation, std::nullopt);
    EXPECT_EQ(page(), (std::vector<std::string>{"你好", "尼好", "拟好"}));
    EXPECT_EQ(Global::accepted_cloud_candidate().text, "尼好");
    // Three and not four: the stored count has to follow the replacement too.
    EXPECT_EQ(Global::candidate_list().candidate_count, 3);
}

// The first four cases each fail one of the handler's guards, which come before the caches are
// cleared, so neither counter may move for them.
TEST_F(WorkerResults, RerankRequeriesOnlyForTheCurrentPage) {
    struct Case {
        const char* name;
        std::function<void()> change;
        int requeries;
    };
    const Case cases[] = {
        {"another client's page", [] { Global::set_candidate_client(3, 5); }, 0},
        {"page confirmed on screen", [] { Global::candidate_list().candidates_on_screen = true; }, 0},
        {"partial selection", [] { Global::composition().partial.active = true; }, 0},
        {"empty list", [] { Global::candidate_list().replace_candidates({}); }, 0},
        {"current", [] {}, 1},
    };
    for (const Case& c : cases) {
        Global::set_candidate_client(3, 4);
        Global::composition().partial.active = false;
        // The session has two candidates before the requery. The cloud one is offered to it again
        // afterwards, which makes three, and the differing size is what leads to the rebuild.
        typed("nihao", {word("你好"), WordItem("", "泥好", 0, kind::Cloud, "")});
        // Only this counter goes back to 0 in each round. The number of cache clears keeps
        // growing, so the case that expects a requery has to stay the last one.
        session->requeries = 0;
        c.change();
        on_rerank_done(result_sides, u"");
        EXPECT_EQ(session->requeries, c.requeries) << c.name;
        EXPECT_EQ(session->candidate_cache_clears > 0, c.requeries > 0) << c.name;
    }
    // The cloud candidate was offered again after the requery, so the list changed and was rebuilt
    // from the session's.
    EXPECT_EQ(page(), (std::vector<std::string>{"你好", "泥好", "泥好"}));
}

class AiResults : public WorkerResults {
protected:
    // The provider is set before the request, and the list before both, so the request belongs to
    // this input. It is the first AI request of the test and gets generation 1.
    AiResults() {
        settings([](config::Settings& s) {
            s.ai_assistant.enabled = true;
            s.ai_assistant.provider = Global::kDefaultAiProvider;
        });
        typed("nihao", {word("e1"), word("e2"), word("e3"), word("e4"), word("e5")});
        Global::request_ai_candidates(server_workers, "nihao", 3, 4);
    }
};

TEST_F(AiResults, DefaultProviderPromotesItsChoiceWhileTheFirstSlotIsHighlighted) {
    // The request has generation 1, so an answer with 2 does not belong to it and the order has to
    // stand.
    on_ai_result(result_sides, "e5", "nihao", 2, session->token);
    EXPECT_EQ(page(), (std::vector<std::string>{"e1", "e2", "e3", "e4", "e5"})) << "an older generation";
    // With the right generation e5 moves from index 4 to index 2; e3 and e4 each go back one place
    // and the number of candidates stays at five.
    on_ai_result(result_sides, "e5", "nihao", 1, session->token);
    EXPECT_EQ(page(), (std::vector<std::string>{"e1", "e2", "e5", "e3", "e4"}));
    EXPECT_EQ(pending_ai_candidate_text(), "e5");

    // A rebuild puts the original order back; every refresh promotes the choice again.
    Global::candidate_list().replace_candidates({word("e1"), word("e2"), word("e3"), word("e4"), word("e5")});
    // No new answer comes in here: the stored text, input and generation are enough to find the
    // ticket again and repeat the promotion.
    revalidate_pending_ai_candidate(client_three);
    EXPECT_EQ(page(), (std::vector<std::string>{"e1", "e2", "e5", "e3", "e4"}));
    // Once the user moved the highlight the list is left alone.
    Global::candidate_list().replace_candidates({word("e1"), word("e2"), word("e3"), word("e4"), word("e5")});
    // With the highlight off the first slot, revalidation leaves the order alone but keeps the
    // choice, which is why the text is still e5 below.
    Global::candidate_list().highlighted_index = 1;
    revalidate_pending_ai_candidate(client_three);
    EXPECT_EQ(page(), (std::vector<std::string>{"e1", "e2", "e3", "e4", "e5"}));
    EXPECT_EQ(pending_ai_candidate_text(), "e5");
    // Another input forgets the choice.
    session->pinyin = "nihaoa";
    // The highlight is still at 1, yet the choice goes: the pinyin is compared with the input of
    // the request before the highlight is looked at.
    revalidate_pending_ai_candidate(client_three);
    EXPECT_EQ(pending_ai_candidate_text(), "");
}

TEST_F(AiResults, OtherProvidersAddTheirCandidateWhereTheArrangementPutsIt) {
    // Changed after the fixture's request, so a second request follows and the answer to the first
    // becomes stale.
    settings([](config::Settings& s) { s.ai_assistant.provider = "custom"; });
    Global::request_ai_candidates(server_workers, "nihao", 3, 4);  // generation 2
    on_ai_result(result_sides, "你好呀", "nihao", 1, session->token);
    EXPECT_EQ(page().size(), 5u) << "the first request is stale";
    // The candidate is inserted at index 2, between e2 and e3, and the arrangement from slot 1
    // then moves it to index 1.
    on_ai_result(result_sides, "你好呀", "nihao", 2, session->token);
    EXPECT_EQ(page(), (std::vector<std::string>{"e1", "你好呀", "e2", "e3", "e4", "e5"})) << "after the first";
    EXPECT_TRUE(Global::accepted_ai_candidate().accepted);
    // Only the default provider leaves a pending choice; a candidate that was added is recorded as
    // accepted instead.
    EXPECT_EQ(pending_ai_candidate_text(), "");
}

TEST_F(WorkerResults, EnglishWordsOfTheYModeReplaceTheList) {
    // The dictionary holds Hel itself besides two longer words, so the test can see that the typed
    // word is not listed twice.
    testsupport::build_english_dictionary(data.file("english.db"),
                                          {{"hel", "Hel", 9}, {"hello", "hello", 8}, {"help", "help", 7}});
    Inbox<std::pair<std::vector<WordItem>, std::uint64_t>> inbox;
    server_workers.english.start(
        data.file("english.db").string(),
        [&](std::vector<WordItem> words, const std::string&, std::uint64_t g) { inbox.put({std::move(words), g}); },
        nullptr);
    prefix_mode::flags().y_mode = true;
    // The input carries the Y prefix, while the request and the answer below use Hel without it.
    typed("YHel", {word("Hel")});
    Global::request_english_words(server_workers, "Hel", 3, 4, true);
    Global::english_query_pending() = true;
    auto [words, generation] = inbox.wait_next();
    // Stops the test if the worker gave nothing; an empty answer would make the checks below
    // meaningless.
    ASSERT_FALSE(words.empty());

    // The handler gets a copy of the words each time, so the same answer can be offered again with
    // another generation or input.
    on_english_words(result_sides, words, "Hel", generation + 1);
    EXPECT_EQ(page(), std::vector<std::string>{"Hel"}) << "another generation";
    // The generation still fits here. What drops the answer is the text: YHelp without its prefix
    // is Help and not Hel.
    session->input = "YHelp";
    on_english_words(result_sides, words, "Hel", generation);
    EXPECT_EQ(page(), std::vector<std::string>{"Hel"}) << "the input moved on";
    session->input = "YHel";
    on_english_words(result_sides, words, "Hel", generation);
    EXPECT_EQ(page(), (std::vector<std::string>{"Hel", "hello", "help"})) << "the typed word first, as typed";
    // The kind shows which Hel is in front: the dictionary's entry was removed, as it equals the
    // input apart from case, and the literal took its place.
    EXPECT_EQ(Global::candidate_list().candidates[0].kind, kind::Literal);
    EXPECT_FALSE(Global::english_query_pending());
}

TEST_F(WorkerResults, GlossesOfTheCurrentBatchReachTheStore) {
    const std::string db = data.file("english.db").string();
    testsupport::build_english_dictionary(db, {{"nice", "nice", 9}});
    // The gloss is stored before the worker starts, so the lookup for nice can be answered from
    // the local database.
    ASSERT_TRUE(english_db::save_gloss(db, false, "nice", "adj. 好的"));
    Inbox<std::pair<std::vector<english_ime::TranslationResult>, std::uint64_t>> inbox;
    server_workers.english.start(db, nullptr, [&](std::vector<english_ime::TranslationResult> r, std::uint64_t g) {
        inbox.put({std::move(r), g});
    });
    // The handler drops glosses while translations are switched off, so the setting has to come
    // before the first request.
    settings([](config::Settings& s) { s.general.candidate_translations = true; });
    typed("nice", {WordItem("nice", "nice", 0, kind::English, ""), word("你")});
    candidate_view::request_page_glosses(result_sides);
    auto [results, generation] = inbox.wait_next();
    // One result for each of the two candidates, whether or not a gloss was found.
    ASSERT_EQ(results.size(), 2u);
    const std::string key = Global::translation_key({"nice", english_ime::kEnglishToChinese});

    // A page change supersedes the batch: its late answer is dropped.
    typed("nice", {WordItem("nice", "nice", 0, kind::English, ""), word("泥")});
    candidate_view::request_page_glosses(result_sides);
    // The old batch does contain the gloss for nice, and nice is on the new page too. It is
    // dropped all the same because its generation has been superseded, so the line stays empty
    // until the second answer is handled.
    on_gloss_results(result_sides, results, generation, false, nullptr);
    EXPECT_EQ(candidate_view::gloss_line(key), "");
    auto [current, current_generation] = inbox.wait_next();
    // There is no translator, so a candidate the worker found nothing for simply stays without a
    // gloss.
    on_gloss_results(result_sides, current, current_generation, false, nullptr);
    EXPECT_EQ(candidate_view::gloss_line(key), "adj. 好的");
    // The gloss came with the worker's answer and not from a translation service, and the store
    // keeps that difference.
    EXPECT_TRUE(candidate_view::page_glosses().at(key).from_local_dictionary);
}

class MixedResults : public WorkerResults {
protected:
    MixedResults() {
        settings([](config::Settings& s) {
            s.utility.date_time_candidates = true;
            s.general.emoji_mixed_input = true;
        });
        // The callback writes to the inbox of this object, which is why the destructor below stops
        // the worker itself and does not leave that to the base class, whose destructor runs after
        // the inbox is gone.
        server_workers.mixed.start(data, [this](english_ime::MixedLookupResult r, const std::string&, std::uint64_t g) {
            inbox.put({std::move(r), g});
        });
    }
    ~MixedResults() override { server_workers.mixed.stop(); }  // before the inbox goes

    // The worker's answer to the build's query for `input`.
    std::pair<english_ime::MixedLookupResult, std::uint64_t> answer(const std::string& input) {
        // Text and date keyword are the same here, so the input serves as the keyword for dates.
        // Each call makes a new request and thereby a new generation, which outdates the answers
        // before it.
        english_ime::MixedQuery query;
        query.text = query.date_time_keyword = input;
        Global::request_mixed_candidates(server_workers, std::move(query), 3, 4);
        return inbox.wait_next();
    }

    Inbox<std::pair<english_ime::MixedLookupResult, std::uint64_t>> inbox;
};

TEST_F(MixedResults, DatesJoinTheListOnlyWhileTheQueryIsCurrent) {
    typed("riqi", {word("日期"), word("日起")});
    auto [result, generation] = answer("riqi");
    // At least two dates are needed to cover both ways in: the first is inserted behind the
    // leading candidate, the others are appended.
    ASSERT_GE(result.date_time.size(), 2u);
    // Set by hand, so the emoji part does not depend on what the worker's data contains.
    result.emoji = {WordItem("riqi", "📅", 0, kind::Emoji, "")};

    struct Case {
        const char* name;
        std::function<void()> change;
        std::uint64_t generation;
    };
    const Case stale[] = {
        {"older generation", [] {}, generation - 1},
        {"input moved on", [this] { session->input = "riqid"; }, generation},
        {"page confirmed on screen", [] { Global::candidate_list().candidates_on_screen = true; },
         generation},
        {"IPA input mode", [this] { Global::set_ipa_mode(window_side_forgetting, true); },
         generation},
        {"Japanese session", [this] { session->scheme = schemes::SchemeType::JapaneseRomaji; },
         generation},
        {"mixed candidates off",
         [] {
             config::update_settings(
                 [](config::Settings& s) { s.utility.mixed_candidates = false; });
         },
         generation},
    };
    for (const Case& c : stale) {
        // Starts from a fresh list each time, so a failure in one case cannot carry over into the
        // next.
        typed("riqi", {word("日期"), word("日起")});
        c.change();
        // The result is passed by value, so the handler moves from its own copy and the original
        // still serves the final, accepted call.
        on_mixed_result(result_sides, result, "riqi", c.generation);
        EXPECT_EQ(page(), (std::vector<std::string>{"日期", "日起"})) << c.name;
        // Mode, scheme and setting are restored after every case, whichever of them it changed.
        // One left behind would make the next cases pass without testing their own condition.
        Global::set_ipa_mode(window_side_forgetting, false);
        session->scheme = schemes::SchemeType::Quanpin;
        settings([](config::Settings& s) { s.utility.mixed_candidates = true; });
    }

    typed("riqi", {word("日期"), word("日起")});
    on_mixed_result(result_sides, result, "riqi", generation);
    const auto& list = Global::candidate_list().candidates;
    // Two typed words, all the dates and one emoji: with three dates this makes six. A date that
    // was lost or added twice would change the sum.
    EXPECT_EQ(list.size(), 2 + result.date_time.size() + 1);
    // Dates go in behind index 0 and the arrangement starts at slot 1, so the first pinyin
    // candidate keeps its place.
    EXPECT_EQ(list.front().text, "日期");
    const auto count = [&](std::int32_t k) {
        return std::count_if(list.begin(), list.end(), [&](const WordItem& w) { return w.kind == k; });
    };
    EXPECT_EQ(count(kind::LocalMode), static_cast<std::ptrdiff_t>(result.date_time.size()));
    EXPECT_EQ(count(kind::Emoji), 1);

    // A newer query for the same input makes this answer stale.
    answer("riqi");
    // The input is the same as in the accepted call above; only the generation has moved on, and
    // that alone has to keep the dates out.
    typed("riqi", {word("日期")});
    on_mixed_result(result_sides, result, "riqi", generation);
    EXPECT_EQ(page(), std::vector<std::string>{"日期"});
}

TEST_F(MixedResults, MenuEntryStaysOutWhenTheMenuIsOff) {
    settings([](config::Settings& s) { s.utility.date_time_menu = false; });
    typed("riqi", {word("日期")});
    auto [result, generation] = answer("riqi");
    on_mixed_result(result_sides, std::move(result), "riqi", generation);
    const auto& list = Global::candidate_list().candidates;
    // Makes sure that dates did join the list; on a page with 日期 alone the next check would hold
    // without proving anything.
    EXPECT_GT(list.size(), 1u);
    EXPECT_TRUE(std::none_of(list.begin(), list.end(), tarnwick::local_modes::is_menu_candidate));
}

}  // namespace
}  // namespace lifecycle
