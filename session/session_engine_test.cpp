/*
 * Checks the session engine against scripted providers that answer from prepared lists and count
 * what they are asked. A test starts an engine of one scheme type, fills the lists, types keys and
 * then compares the engine's state or the providers' counts. The cases cover the choice of
 * provider, scheme switches, mixed Wubi and pinyin lists, cache clearing, the options carried by
 * requests and word edits.
 */
#include "session/session_engine.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/schemes/wubi_scheme.h"
#include "tests/support/session_fixture.h"
#include "tests/support/shown_candidates.h"

namespace session {
namespace {

using schemes::SchemeType;
using testsupport::Shown;
using testsupport::word;
namespace CandidateKind = schemes::CandidateKind;

// Keeps pointers to the scripted providers beside the engine that was given them. Lists and
// counters belong to the latest start(), so a test has to script its providers after that call.
class SessionEngineTest : public ::testing::Test {
public:
    // Replaces the engine and its three providers, so a loop that calls this for each case begins
    // again with fresh counters and default options.
    SessionEngine& start(SchemeType type) {
        auto providers = testsupport::scripted_providers();
        pinyin = providers.pinyin;
        wubi = providers.wubi;
        japanese = providers.japanese;
        engine = std::make_unique<SessionEngine>(type, shuangpin::xiaohe_layout(), std::move(providers.set));
        return *engine;
    }

    testsupport::ScriptedProvider* pinyin = nullptr;
    testsupport::ScriptedProvider* wubi = nullptr;
    testsupport::ScriptedProvider* japanese = nullptr;
    std::unique_ptr<SessionEngine> engine;
};

TEST_F(SessionEngineTest, EachSchemeAsksItsOwnProvider) {
    struct Case {
        SchemeType type;
        const char* keys;
        // A pointer to member, because start() assigns the provider pointers anew; the table can
        // name the field before it holds the right object.
        testsupport::ScriptedProvider* SessionEngineTest::*provider;
    };
    for (const Case c : {Case{SchemeType::Quanpin, "ni", &SessionEngineTest::pinyin},
                         Case{SchemeType::Shuangpin, "ni", &SessionEngineTest::pinyin},
                         Case{SchemeType::Wubi, "ab", &SessionEngineTest::wubi},
                         Case{SchemeType::JapaneseRomaji, "ka", &SessionEngineTest::japanese}}) {
        SessionEngine& e = start(c.type);
        testsupport::type_keys(e, c.keys);
        // Two keys make two refreshes, and each refresh asks the provider once.
        EXPECT_EQ((this->*c.provider)->queried.size(), 2u) << c.keys;
        EXPECT_EQ(e.composition(), c.keys);
        EXPECT_EQ(e.request().scheme_type, c.type);
    }
}

TEST_F(SessionEngineTest, SwitchingSchemesEmptiesTheCompositionEvenForTheSameType) {
    SessionEngine& e = start(SchemeType::Quanpin);
    pinyin->lists["ni"] = {word("ni", "你")};
    testsupport::type_keys(e, "ni");
    ASSERT_EQ(e.candidates().size(), 1u);
    e.switch_scheme(SchemeType::Quanpin);
    EXPECT_TRUE(e.composition().empty());
    EXPECT_TRUE(e.request().input.empty());
    EXPECT_TRUE(e.candidates().empty());

    EXPECT_THROW(
        {
            try {
                e.switch_scheme(static_cast<SchemeType>(7));
            } catch (const std::runtime_error& error) {
                // The message is checked inside the handler and the exception thrown on, so that
                // EXPECT_THROW still sees its type.
                EXPECT_STREQ(error.what(), "Unknown scheme type.");
                throw;
            }
        },
        std::runtime_error);
    // make_scheme() throws before scheme_ is replaced, so the old scheme is still installed.
    EXPECT_EQ(e.scheme_type(), SchemeType::Quanpin);
    // Here the throw comes from provider_for(), since delete_word() takes its type from the caller
    // and not from the installed scheme.
    EXPECT_THROW(e.delete_word(static_cast<SchemeType>(4), "a", "b"), std::runtime_error);
}

TEST_F(SessionEngineTest, MixedPinyinLetsAWubiCodeGrowOnlyWithoutAnExactKey) {
    struct Case {
        const char* exact_key;
        bool long_codes;
    };
    // The query is "abcd" both times. A word filed under "abcd" is an exact match, so the code may
    // not grow; one filed under "abc" is not exact, so longer codes are allowed.
    for (const Case c : {Case{"abcd", false}, Case{"abc", true}}) {
        SessionEngine& e = start(SchemeType::Wubi);
        e.set_wubi_options(true, false);
        wubi->lists["abcd"] = {word(c.exact_key, "工")};
        testsupport::type_keys(e, "abcd");
        ASSERT_NE(e.wubi_scheme(), nullptr);
        EXPECT_EQ(e.wubi_scheme()->long_codes(), c.long_codes) << c.exact_key;
    }
}

TEST_F(SessionEngineTest, MixedPinyinPutsTheWildcardsSourceFirstAndDropsRepeatedTexts) {
    struct Case {
        bool wildcard;
        const char* keys;
        std::vector<Shown> expected;
    };
    // Wubi answers 马, 妈 and pinyin answers 马, 吗. Without a wildcard the Wubi words lead, the
    // second 马 is dropped and 吗 is added. With "mz" as a wildcard the pinyin words lead and 妈
    // comes last.
    const std::vector<Case> cases{
        {false, "ma", {{"马", 0}, {"妈", 0}, {"吗", 0}}},
        {true, "mz", {{"马", 0}, {"吗", 0}, {"妈", 0}}},
    };
    for (const Case& c : cases) {
        SessionEngine& e = start(SchemeType::Wubi);
        e.set_wubi_options(true, c.wildcard);
        wubi->lists[c.keys] = {word(c.keys, "马"), word(c.keys, "妈")};
        pinyin->lists[c.keys] = {word(c.keys, "马"), word(c.keys, "吗")};
        testsupport::type_keys(e, c.keys);
        // Confirms that the z really made a wildcard query; without that the expected order would
        // prove nothing.
        ASSERT_EQ(e.request().wildcard, c.wildcard);
        std::vector<Shown> list = testsupport::shown(e.candidates());
        // The first list's own order stays; only the second's repeats go.
        EXPECT_EQ(list, c.expected) << c.keys;
    }
}

TEST_F(SessionEngineTest, AQueryForATextLeavesTheSessionAndTheWubiOptionsAlone) {
    SessionEngine& e = start(SchemeType::Wubi);
    e.set_wubi_options(true, false);
    wubi->lists["ggg"] = {word("ggg", "王")};
    testsupport::type_keys(e, "a");
    // Counted after typing, because with mixed pinyin on the key itself can send a query to the
    // pinyin provider.
    const std::size_t pinyin_queries = pinyin->queried.size();
    EXPECT_EQ(testsupport::shown(e.query_for_text("ggg", "ggg")), (std::vector<Shown>{{"王", 0}}));
    // Mixed pinyin is on in the engine, yet the temporary scheme's query must not reach the pinyin
    // provider.
    EXPECT_EQ(pinyin->queried.size(), pinyin_queries);
    EXPECT_EQ(e.composition(), "a");
}

TEST_F(SessionEngineTest, ClearingCachesReachesThePinyinProviderOnlyForMixedWubi) {
    struct Case {
        SchemeType type;
        bool mixed;
        int wubi_clears, pinyin_clears;
    };
    // The Quanpin case stores the mixed option as well and still expects one clear, not two: the
    // second clear depends on a Wubi scheme being installed.
    for (const Case c : {Case{SchemeType::Wubi, true, 1, 1}, Case{SchemeType::Wubi, false, 1, 0},
                         Case{SchemeType::Quanpin, true, 0, 1}}) {
        SessionEngine& e = start(c.type);
        e.set_wubi_options(c.mixed, false);
        e.clear_caches();
        EXPECT_EQ(wubi->cache_clears, c.wubi_clears);
        EXPECT_EQ(pinyin->cache_clears, c.pinyin_clears);
    }
}

// For Wubi and Japanese the engine answers false by the type of the request, without asking the
// pinyin provider.
TEST_F(SessionEngineTest, OnlyPinyinRequestsExpandTheirSingleLetter) {
    for (const SchemeType type : {SchemeType::Quanpin, SchemeType::Shuangpin, SchemeType::Wubi,
                                  SchemeType::JapaneseRomaji}) {
        SessionEngine& e = start(type);
        testsupport::type_keys(e, "a");
        EXPECT_EQ(e.can_expand_single_letter(), type == SchemeType::Quanpin || type == SchemeType::Shuangpin)
            << static_cast<int>(type);
    }
}

TEST_F(SessionEngineTest, TheEnginesOptionsReachEveryRequest) {
    SessionEngine& e = start(SchemeType::Quanpin);
    // The options are set before typing because the setters do not refresh. Bit 2 alone must turn
    // on the neighbour flag and leave transposition off.
    e.set_typo_correction(kTypoNeighbor);
    e.set_quanpin_helpcode(true);
    e.set_fuzzy_options(8);
    e.set_preceding_text("我们");
    testsupport::type_keys(e, "ni");
    EXPECT_FALSE(e.request().autocorrect_transposition);
    EXPECT_TRUE(e.request().autocorrect_neighbor);
    EXPECT_TRUE(e.request().quanpin_helpcode);
    EXPECT_EQ(e.request().fuzzy_options, 8u);
    EXPECT_EQ(e.request().context, "我们");
}

TEST_F(SessionEngineTest, ATextTakenIntoTheQueryRefreshesTheList) {
    SessionEngine& e = start(SchemeType::Quanpin);
    testsupport::type_keys(e, "ni");
    // An answer of 0 makes the engine query again, and that second query brings the placed word
    // into the list.
    EXPECT_EQ(e.adjust_word_in_query_and_refresh("拟", CandidateKind::Cloud), 0);
    EXPECT_EQ(testsupport::shown(e.candidates()), (std::vector<Shown>{{"拟", CandidateKind::Cloud}}));
    // From here the scripted provider refuses with -1. The engine must pass that number on and
    // skip the refresh, which the unchanged query count shows.
    pinyin->refuse_placing = -1;
    const std::size_t queries = pinyin->queried.size();
    EXPECT_EQ(e.adjust_word_in_query_and_refresh("泥", CandidateKind::Cloud), -1);
    EXPECT_EQ(pinyin->queried.size(), queries);
}

}  // namespace
}  // namespace session
