/*
 * Runs candidate builds against a scripted session, a small dictionary and a worker side that only
 * collects mixed queries. A case arms settings or prefix flags, describes the session through
 * typed(), runs a build through built(), and then reads the global list, the window calls, the
 * log, the English ticket or the collected queries. Flags, settings and the list are global, so a
 * case with several rows sets its state again for each one. The last cases call the helper
 * functions directly, with no build.
 */
#include "platform/ascii.h"
#include "session/global/candidate_build.h"

#include <gtest/gtest.h>

#include <regex>

#include "config/config.h"
#include "config/settings.h"
#include "engine/userdict/fixed_positions.h"
#include "engine/userdict/slots.h"
#include "engine/userdict/user_database.h"
#include "session/global/async_requests.h"
#include "session/global/global_state.h"
#include "session/global/prefix_modes.h"
#include "tests/support/dictionary_fixture.h"
#include "tests/support/fresh_settings.h"
#include "tests/support/global_state_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

namespace {

using schemes::SchemeType;
using schemes::WordItem;
namespace Kind = schemes::CandidateKind;

using testsupport::texts;

// The base fixture supplies the session, the window side with its call counters and the settings
// helper; this class adds a data folder of its own. The members depend on each other in
// declaration order: the folder, then the paths in it, then the user database path.
class CandidateBuild : public testsupport::GlobalStateTest {
protected:
    CandidateBuild() {
        // Each row is code, text, weight. The first group holds the words, the last one the quick
        // phrases; the weights decide the order that the K input case expects.
        testsupport::build_main_dictionary(data.main_dictionary(),
                                           {{"zhong'guo", "中国", 9}, {"zhong'guo'ren", "中国人", 5}}, {},
                                           {{"ab", "甲乙", 5},
                                            {"abc", "甲乙丙", 9},
                                            {"ac", "甲丙", 9},
                                            {"ni", "你呢", 9},
                                            {"ni", "拟", 5}});
        // The build finds the user database through the configured data folder, so the
        // configuration must name this folder before a case writes learned rows to `user`.
        testsupport::fresh_settings(data);
    }
    // The body runs before the members are destroyed, so the settings have left the temporary
    // folder and the cached databases are dropped while that folder still exists.
    ~CandidateBuild() override {
        testsupport::fresh_settings();
        user_dictionary::invalidate_user_databases();
    }

    // The session typed `input` (its composition in lower case) and lists `list`.
    void typed(const std::string& input, std::vector<WordItem> list = {}) {
        session->input = input;
        // The input keeps its capitals because they select the prefix modes, while the composition
        // does not: "Jzg" is composed as "jzg", which is the key the jianpin case expects.
        session->composition_text = platform::ascii_lowercase_copy(input);
        session->list = std::move(list);
    }

    // `request_text`: the text the client's request carried.
    const std::vector<WordItem>& built(std::uint64_t client = 3, std::uint64_t epoch = 4,
                                       std::u16string_view request_text = u"") {
        candidate_build::build_candidates({window_side, mixed_workers}, client, epoch,
                                          request_text);
        // The reference is to the global list itself, so a later build changes what an earlier
        // result shows; check one result before asking for the next.
        return Global::candidate_list().candidates;
    }

    testsupport::TempDir dir;
    app::DataPaths data{dir.path()};
    std::string user = user_dictionary::user_database_path(data);
    // Declared before the workers, which hold a reference to it and append each query they are
    // given.
    std::vector<english_ime::MixedQuery> mixed;
    // Only the mixed queries are looked at.
    struct Workers final : testsupport::QuietWorkers {
        explicit Workers(std::vector<english_ime::MixedQuery>& queries) : queries(queries) {}
        void submit_mixed_query(english_ime::MixedQuery&& q) override { queries.push_back(std::move(q)); }
        std::vector<english_ime::MixedQuery>& queries;
    } mixed_workers{mixed};
};

// The number makes every text different, so no entry can be lost as a duplicate and the size of
// the built list shows only what was cut.
std::vector<WordItem> letters(int count) {
    std::vector<WordItem> out;
    for (int i = 0; i < count; ++i) out.emplace_back("a", "字" + std::to_string(i), 0, Kind::Word, "a");
    return out;
}

TEST_F(CandidateBuild, AOneLetterCompositionKeepsTwentyFourAndIsTimed) {
    testsupport::LogCapture log;
    typed("a", letters(30));
    EXPECT_EQ(built().size(), 24u);
    EXPECT_EQ(calls.page_refreshes, 1);
    EXPECT_EQ(Global::candidate_client(), (Global::ClientEpoch{3, 4}));
    const auto lines = log.lines();
    // An assertion that stops the case, because the first line is read right after it.
    ASSERT_EQ(lines.size(), 1u);
    const std::regex shape(
        "candidate build total_ms=([0-9.]+) query_ms=([0-9.]+) fixed_pos_ms=([0-9.]+) branch_ms=([0-9.]+) "
        "ui_ms=([0-9.]+) english_ms=([0-9.]+) mixed_ms=([0-9.]+) items=24");
    // regex_match must cover the whole line, so the fixed "items=24" at the end also proves that
    // the logged count is the one after the cut from 30.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, shape)) << lines[0];
    double stages = 0;
    // Group 1 is the total; groups 2 to 7 are the six stages.
    for (std::size_t i = 2; i <= 7; ++i) stages += std::stod(m[i]);
    // Seven printed numbers can each be off by 0.05 through rounding, and 7 x 0.05 gives the
    // allowance of 0.35.
    EXPECT_GE(std::stod(m[1]) + 0.35, stages) << "the total covers the stages (each rounded to 0.1)";

    typed("ab", letters(30));
    EXPECT_EQ(built().size(), 30u) << "only one letter is cut";
}

TEST_F(CandidateBuild, LearnedQuickPhraseSlotAndAPinnedCandidate) {
    settings([](config::Settings& s) { s.utility.quick_phrase_candidates = true; });
    // The pinned word is looked up under the pinyin of the composition, so this has to equal the
    // "ni" under which the position is stored further down.
    session->pinyin = "ni";
    {
        // The block lets go of this database handle before the build reads the same file.
        auto db = user_dictionary::open_shared_database(user);
        ASSERT_TRUE(db);
        // The slot counts from 0: slot 1 leaves one word, 尼, ahead of the phrases, and both
        // phrases go in there together, the heavier 你呢 first.
        ASSERT_TRUE(user_dictionary::write_quick_phrase_slot(db.get(), "", "ni", 1));
    }
    const std::vector<WordItem> words = {WordItem("ni", "尼", 0, Kind::Word, "ni"),
                                         WordItem("ni", "泥", 0, Kind::Word, "ni"),
                                         WordItem("ni", "你", 0, Kind::Word, "ni")};
    typed("ni", words);
    EXPECT_EQ(texts(built()), (std::vector<std::string>{"尼", "你呢", "拟", "泥", "你"})) << "slot 1: places 2 and 3";

    // Pinned positions count from 1, unlike the slot. The expected order is the one above with 泥
    // then moved to the front, so 尼 still stands before the phrases; pinning first and inserting
    // at slot 1 afterwards would put 你呢 second.
    ASSERT_TRUE(user_dictionary::set_fixed_candidate_position(user, "ni", "ni", "泥", 1));
    typed("ni", words);
    EXPECT_EQ(texts(built()), (std::vector<std::string>{"泥", "尼", "你呢", "拟", "你"}));
    EXPECT_EQ(Global::candidate_list().candidates[0].fixed_position, 1);

    // The pin is still stored, so 泥 stays first when only the phrases go away.
    settings([](config::Settings& s) { s.utility.quick_phrase_candidates = false; });
    typed("ni", words);
    EXPECT_EQ(texts(built()), (std::vector<std::string>{"泥", "尼", "你"})) << "quick phrases not mixed in";
}

TEST_F(CandidateBuild, PrefixModesChooseTheirOwnSource) {
    struct Case {
        const char* name;
        const char* input;
        // A plain function pointer is enough, since the lambdas capture nothing and set global
        // flags.
        void (*arm)();
        std::vector<std::string> expected;
        std::int32_t kind;
    };
    // For "Kab" the phrase codes that begin with "ab" are listed by weight, 甲乙丙 with 9 before 甲乙
    // with 5. The code "ac" also weighs 9 but does not match.
    const Case cases[] = {
        {"K with lower-case letters", "Kab", [] { prefix_mode::flags().quick_phrase = true; }, {"甲乙丙", "甲乙"},
         Kind::QuickPhrase},
        // K with a capital letter is still an armed prefix input: nothing, so the request text.
        {"K with a capital", "KAb", [] { prefix_mode::flags().quick_phrase = true; }, {"Kab"}, Kind::Sentence},
        {"Y query", "Yhello", [] { prefix_mode::flags().y_mode = true; }, {"hello"}, Kind::Literal},
        {"U radicals", "Uabc", [] { prefix_mode::flags().unicode_mode = true; }, {"木"}, Kind::Word},
    };
    // These are what the session answers to a radical look-up; the query it was asked with is
    // checked after the loop.
    session->radicals = {WordItem("abc", "木", 0, Kind::Word, "")};
    for (const Case& c : cases) {
        // The flags outlive a build, so without this the K flag of the first rows would still be
        // set in the Y and U rows.
        Global::clear_prefix_mode_flags();
        c.arm();
        // The three session words are there to be ignored: if a mode fell through to the session's
        // own list, they would show up in the result.
        typed(c.input, letters(3));
        const auto& list = built(3, 4, u"Kab");
        EXPECT_EQ(texts(list), c.expected) << c.name;
        for (const WordItem& item : list) EXPECT_EQ(item.kind, c.kind) << c.name;
    }
    // One entry for four rows: only the U row asks for radicals, and it asks without its U.
    EXPECT_EQ(session->radical_queries, std::vector<std::string>{"abc"});
}

TEST_F(CandidateBuild, DateTimeModeListsLocalEntries) {
    prefix_mode::flags().date_time_mode = true;
    typed("Triqi");
    const auto& list = built();
    // An empty list would pass the loop below without checking anything.
    ASSERT_FALSE(list.empty());
    EXPECT_LE(list.size(), 17u);
    for (const WordItem& item : list) EXPECT_EQ(item.kind, Kind::LocalMode);
}

TEST_F(CandidateBuild, JianpinWordsAreKeyedByTheComposition) {
    prefix_mode::flags().jianpin_mode = true;
    // After the J come the initials of zhong'guo. 中国人 would need a third one, so it must not be
    // listed.
    typed("Jzg");
    const auto& list = built();
    ASSERT_EQ(texts(list), std::vector<std::string>{"中国"});
    EXPECT_EQ(list[0].key, "jzg");
}

TEST_F(CandidateBuild, TheLiteralFallbackNeedsTheCaretAwayFromTheStartOrNoInput) {
    struct Case {
        const char* name;
        const char* input;
        std::size_t caret;
        bool ipa;
        bool literal;
        std::u16string request = u"ab";
    };
    // The session lists nothing and "xq" matches nothing, so only the request text can fill the
    // list, and each row changes one condition. An empty input has no position but 0, so it has
    // its own row to show that it is not refused the way a caret before typed text is.
    const Case cases[] = {
        {"caret at the end", "xq", std::string::npos, false, true},
        {"caret at the start", "xq", 0, false, false},
        {"no input", "", std::string::npos, false, true},
        {"IPA mode", "xq", std::string::npos, true, false},
        {"a request without text", "xq", std::string::npos, false, false, u""},
        {"no input and no text", "", std::string::npos, false, false, u""},
    };
    for (const Case& c : cases) {
        // The IPA mode is global, so it is set in every row, also to switch it off again after the
        // row that uses it.
        Global::set_ipa_mode(window_side, c.ipa);
        typed(c.input);
        session->caret = c.caret;
        const auto& list = built(3, 4, c.request);
        // Stops the case on a wrong size, because the first entry is read next.
        ASSERT_EQ(list.size(), c.literal ? 1u : 0u) << c.name;
        if (c.literal) {
            EXPECT_EQ(list[0].text, "ab") << c.name;
            EXPECT_EQ(list[0].key, "ab") << c.name;
            EXPECT_EQ(list[0].kind, Kind::Sentence) << c.name;
            EXPECT_EQ(list[0].weight, 1) << c.name;
        }
    }
}

TEST_F(CandidateBuild, OnlyAYQueryAsksForEnglishWords) {
    prefix_mode::flags().y_mode = true;
    typed("Yhel");
    built(3, 4);
    // The ticket is found under "hel", the input without its Y, and carries the client given to
    // the build.
    const Global::AsyncCandidateTicket asked = Global::english_ticket_if_current("hel", 1);
    EXPECT_EQ(asked.client_id, 3u);
    // The case leaves the Y flag set, so it is the input without a leading Y that ends the English
    // query.
    typed("ni");
    built(3, 4);
    EXPECT_EQ(Global::english_ticket_if_current("hel", 1).generation, 0u) << "withdrawn";
    EXPECT_FALSE(Global::english_query_pending());
}

TEST_F(CandidateBuild, TheMixedQueryFollowsItsSettingsAndTheCaret) {
    struct Case {
        const char* name;
        bool emoji;
        std::size_t caret;
        bool partial;
        bool expect_text;
        bool expect_emoji;
    };
    const Case cases[] = {
        {"emoji at the end", true, std::string::npos, false, true, true},
        {"emoji with the caret inside", true, 1, false, false, false},
        {"nothing mixed", false, std::string::npos, false, false, false},
        {"partial selection", true, std::string::npos, true, false, false},
    };
    for (const Case& c : cases) {
        settings([&](config::Settings& s) { s.general.emoji_mixed_input = c.emoji; });
        // A partial selection has already fixed part of the input, and the row for it expects no
        // mixed look-up even with the caret at the end.
        Global::composition().partial.active = c.partial;
        typed("nihao");
        session->caret = c.caret;
        // Emptied before each build, so that the size of 1 below counts this build's query alone.
        mixed.clear();
        built();
        ASSERT_EQ(mixed.size(), 1u) << c.name << ": the query is sent in every case";
        // When no look-up is due the query still goes out, but with empty text and emoji off.
        // Caret 1 stands between the "n" and the "i" of "nihao", which is enough for that.
        EXPECT_EQ(mixed[0].text, c.expect_text ? "nihao" : "") << c.name;
        EXPECT_EQ(mixed[0].emoji, c.expect_emoji) << c.name;
    }
}

TEST_F(CandidateBuild, APronunciationPageIsOnlyRepainted) {
    testsupport::LogCapture log;
    Global::substitute_lists().pronunciation_page_active = true;
    // Two entries on the page against five in the session: a size of 2 afterwards shows that the
    // build left the list alone.
    Global::candidate_list().replace_candidates(letters(2));
    typed("a", letters(5));
    built();
    EXPECT_EQ(Global::candidate_list().candidates.size(), 2u);
    EXPECT_EQ(calls.page_refreshes, 1);
    EXPECT_TRUE(mixed.empty());
    // The build returns before the timing line is written, so a repaint leaves no trace in the
    // log.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(CandidateBuild, ABuildEndsTheLocalModeListWithoutRestoringIt) {
    Global::SubstituteLists& s = Global::substitute_lists();
    s.local_mode_overlay_active = true;
    s.local_mode_overlay_text = "rq";
    // Four saved entries against two from the session tell the outcomes apart: a size of 2 means
    // the new list won and the saved one was dropped.
    s.saved_candidates = letters(4);
    typed("ni", letters(2));
    EXPECT_EQ(built().size(), 2u);
    EXPECT_FALSE(s.local_mode_overlay_active);
    EXPECT_TRUE(s.local_mode_overlay_text.empty());
    EXPECT_TRUE(s.saved_candidates.empty());
}

TEST_F(CandidateBuild, SymbolCodesAndKeywordsOfTheMixedQuery) {
    // The code text is the full pinyin behind the double-pinyin keys "rkqi". Its separators are
    // dropped before it is used as a symbol code or keyword, and it counts for double pinyin only.
    session->code = "ri'qi";
    EXPECT_EQ(candidate_build::mixed_symbol_codes("rkqi", SchemeType::Shuangpin), (std::vector<std::string>{"riqi", "rkqi"}));
    EXPECT_EQ(candidate_build::mixed_symbol_codes("rkqi", SchemeType::Quanpin), std::vector<std::string>{"rkqi"});
    // A digit in the input rules out every code, including the one from the code text.
    EXPECT_TRUE(candidate_build::mixed_symbol_codes("rk1", SchemeType::Shuangpin).empty());
    EXPECT_EQ(candidate_build::date_time_keyword("riqi", SchemeType::Quanpin), "riqi");
    EXPECT_EQ(candidate_build::date_time_keyword("rkqi", SchemeType::Shuangpin), "riqi");
    EXPECT_EQ(candidate_build::date_time_keyword("rkqi", SchemeType::Quanpin), "");
    EXPECT_EQ(candidate_build::date_time_keyword("Riqi", SchemeType::Quanpin), "");
}

TEST_F(CandidateBuild, QueryPinyinSegmentsTheCodeOrPinyin) {
    struct Case {
        const char* composition;
        const char* code;
        const char* pinyin;
        const char* expected;
    };
    // The code goes before the pinyin where there is one, and it is segmented anew: "nih'ao", with
    // its separator in the wrong place, comes out as "ni'hao". Letters that form no syllables keep
    // one separator between each.
    const Case cases[] = {
        {"nihao", "", "ni'hao", "ni'hao"},
        {"nihao", "nih'ao", "", "ni'hao"},
        {"n", "", "n", "n"},
        {"qqq", "", "q'q'q", "q'q'q"},
    };
    for (const Case& c : cases) {
        typed(c.composition);
        session->code = c.code;
        session->pinyin = c.pinyin;
        EXPECT_EQ(candidate_build::query_pinyin(), c.expected) << c.composition;
    }
}

TEST_F(CandidateBuild, CommitPartsOfAChosenCandidate) {
    struct Case {
        const char* name;
        const char* composition;
        WordItem candidate;
        const char* query;
        const char* consumed;
    };
    const auto wubi = [](std::string key, std::string text) {
        WordItem w(std::move(key), std::move(text), 0, Kind::Word, "");
        // The scheme of the candidate, not that of the session, decides that its key is used
        // instead of pinyin.
        w.source_scheme = SchemeType::Wubi;
        return w;
    };
    // Without pinyin of its own a candidate takes one syllable per character: 中国 takes two of
    // three, and 中国人民 has four characters but can take only the two there are. With no text to
    // count, its key is used. A wubi word is learned under its key "gg" even if "ggtt" was typed.
    const Case cases[] = {
        {"two characters of three syllables", "zhongguoren", WordItem("zhongguoren", "中国", 0, Kind::Word, ""),
         "zhong'guo'ren", "zhong'guo"},
        {"the candidate's own pinyin", "zhongguoren", WordItem("x", "中国人", 0, Kind::Word, "zhong'guo'ren"),
         "zhong'guo'ren", "zhong'guo'ren"},
        {"more characters than syllables", "zhongguo", WordItem("k", "中国人民", 0, Kind::Word, ""), "zhong'guo",
         "zhong'guo"},
        {"one letter", "z", WordItem("z", "在", 0, Kind::Word, ""), "z", "z"},
        {"no text", "zhongguo", WordItem("k", "", 0, Kind::Word, ""), "zhong'guo", "k"},
        {"wubi with its key", "ggtt", wubi("gg", "五"), "gg", "gg"},
        {"wubi without a key", "ggtt", wubi("", "五"), "ggtt", ""},
    };
    for (const Case& c : cases) {
        typed(c.composition);
        const candidate_build::CommitParts parts = candidate_build::commit_parts(c.candidate);
        EXPECT_EQ(parts.query, c.query) << c.name;
        EXPECT_EQ(parts.consumed, c.consumed) << c.name;
    }
    // Without a session there is no composition to fall back on, so the query is empty too.
    // consumed_pinyin() works from its arguments alone and still gives an answer.
    Global::input_session().reset();
    EXPECT_EQ(candidate_build::commit_parts(wubi("", "五")).query, "");
    EXPECT_EQ(candidate_build::consumed_pinyin(WordItem("k", "中国", 0, Kind::Word, ""), "zhong'guo'ren"), "zhong'guo");
}

}  // namespace
