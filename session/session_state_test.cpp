/*
 * Drives input sessions through typed keys, pending texts and direct calls, and checks their
 * texts, lists, tokens and choices. The fixture builds each session on scripted providers: a test
 * fills a provider's lists by query text, types, and then reads both what the session shows and
 * what the provider was asked. Lists must be filled before typing, because the keys already
 * trigger queries. Many tests run a table of cases with a new session for each, so that no
 * composition or option leaks from one case to the next. The text helpers and the merging of
 * choices are tested without a session.
 */
#include "session/session_state.h"

#include <gtest/gtest.h>

#include "app/data_paths.h"
#include "session/composition_texts.h"
#include "tests/support/dictionary_fixture.h"
#include "tests/support/session_fixture.h"
#include "tests/support/shown_candidates.h"
#include "tests/support/test_support.h"

namespace tarnwick {
namespace {

using schemes::SchemeType;
using testsupport::Shown;
using testsupport::word;
using Offsets = std::vector<std::size_t>;
namespace CandidateKind = schemes::CandidateKind;

// English words for the IPA list: those of the table that begin with the prefix.
class WordTable final : public session::EnglishWordList {
public:
    // Together with limits, records the queries in call order, so a test can check how often the
    // session asked and with which text.
    std::vector<std::string> asked;
    std::vector<int> limits;
    // The limit is recorded but not applied, as the table has just three words.
    std::vector<schemes::WordItem> query_words(const std::string& prefix, int limit) override {
        asked.push_back(prefix);
        limits.push_back(limit);
        std::vector<schemes::WordItem> out;
        for (const char* w : {"hello", "help", "world"})
            if (std::string(w).starts_with(prefix)) out.emplace_back(w, w, 0, CandidateKind::English, "");
        return out;
    }
};

class InputSessionTest : public ::testing::Test {
protected:
    // Makes a session and points the provider members at its providers. A later call redirects
    // them to the newest session, so lists for an earlier one must be filled before the next
    // start. `help_codes` tells the pinyin provider whether its table has codes.
    InputSession& start(SchemeType type, bool help_codes = true) {
        auto providers = testsupport::scripted_providers();
        providers.pinyin->help_codes = help_codes;
        // The pointers are copied out before the provider set is moved into the session.
        pinyin = providers.pinyin;
        wubi = providers.wubi;
        japanese = providers.japanese;
        sessions.push_back(std::make_unique<InputSession>(
            type, shuangpin::xiaohe_layout(), user_dictionary::RuntimeDirectories::defaults(app::DataPaths{dir.path()}),
            std::move(providers.set)));
        return *sessions.back();
    }

    testsupport::TempDir dir;
    testsupport::ScriptedProvider* pinyin = nullptr;
    testsupport::ScriptedProvider* wubi = nullptr;
    testsupport::ScriptedProvider* japanese = nullptr;
    // Held by pointer so that the references returned by start stay valid when the vector grows.
    // Declared last, so the sessions are destroyed before the temporary folder.
    std::vector<std::unique_ptr<InputSession>> sessions;
};

// ---- state and construction ----

TEST_F(InputSessionTest, NewSessionsStartEmptyWithSerialsInTheOrderMade) {
    InputSession& first = start(SchemeType::Quanpin);
    InputSession& second = start(SchemeType::Quanpin);
    // The counter is shared by the whole process, so only the difference between two sessions made
    // in a row is predictable, not the serials themselves.
    EXPECT_EQ(second.serial(), first.serial() + 1);
    EXPECT_EQ(first.revision(), 0u);
    EXPECT_FALSE(first.ipa_mode());
    EXPECT_EQ(first.caret_position(), 0u);
    EXPECT_TRUE(first.text_after_caret().empty());
}

TEST_F(InputSessionTest, EnteringTheIpaModeTwiceResetsOnceAndAResetKeepsTheMode) {
    InputSession& s = start(SchemeType::Quanpin);
    s.set_ipa_mode(true);
    // The mode is already on, so this call returns before the reset and the revision stays at 1.
    s.set_ipa_mode(true);
    EXPECT_EQ(s.revision(), 1u);
    // The text is only pending here; the requery below puts it into the composition.
    s.set_raw_text("ab");
    s.requery();
    EXPECT_EQ(s.input_text(), "ab");
    s.reset();
    EXPECT_TRUE(s.ipa_mode());
    EXPECT_TRUE(s.input_text().empty());
}

TEST_F(InputSessionTest, SettersRebuildAndStartARevisionOnlyOnAChange) {
    InputSession& s = start(SchemeType::Quanpin);
    s.set_quanpin_helpcode(true);  // the value a session starts with
    // Off is the starting value of this switch, so neither of the two calls counts as a change.
    s.set_direct_helpcode(false);
    EXPECT_EQ(s.revision(), 0u);
    s.set_direct_helpcode(true);
    EXPECT_EQ(s.revision(), 1u);
    // A change that reaches the engine but leaves the revision at 1, unlike the help-code
    // switches.
    s.set_typo_correction(session::kTypoTransposition);
    EXPECT_EQ(s.revision(), 1u);
    EXPECT_EQ(s.engine().typo_correction(), session::kTypoTransposition);
}

TEST_F(InputSessionTest, AHelpCodeSchemaOutsideTheKnownNamesChangesNothing) {
    InputSession& s = start(SchemeType::Quanpin);
    // A custom name with a nested or an empty part is refused just like an unknown one.
    for (const char* name : {"nosuch", "custom/a/b", "custom/"}) EXPECT_FALSE(s.set_help_code_schema(name)) << name;
    EXPECT_TRUE(s.set_help_code_schema("xiaohe"));
}

// ---- composition texts ----

TEST_F(InputSessionTest, TheFirstCandidatesKeyMarksTheSyllablesOfThePreedit) {
    InputSession& s = start(SchemeType::Quanpin);
    // The apostrophe in this key is what places the mark in the preedit. The composition, the
    // input text and the code copy stay as typed.
    pinyin->lists["nihao"] = {word("ni'hao", "你好")};
    testsupport::type_keys(s, "nihao");
    EXPECT_EQ(s.preedit(), "ni'hao");
    // Offsets count bytes of the input, not of the preedit: hao starts at 2 and the end is 5,
    // although the marked text is six bytes long.
    EXPECT_EQ(s.segment_offsets(), (Offsets{0, 2, 5}));
    EXPECT_EQ(s.composition(), "nihao");
    EXPECT_EQ(s.input_text(), "nihao");
    EXPECT_EQ(s.code_copy(), "nihao");
}

TEST_F(InputSessionTest, TheCaretMovesToASyllableBoundary) {
    InputSession& s = start(SchemeType::Quanpin);
    pinyin->lists["nihaoma"] = {word("ni'hao'ma", "你好吗")};
    testsupport::type_keys(s, "nihaoma");
    ASSERT_EQ(s.segment_offsets(), (Offsets{0, 2, 5, 7}));
    struct Case {
        std::optional<std::size_t> caret;
        std::size_t position;
        const char* after;
    };
    // Carets 1 and 3 lie inside ni and hao, yet both end at 2, one moving forward and the other
    // back. 40 is clamped to the length 7, and a missing caret also stands at the end.
    for (const Case c : {Case{1, 2, "haoma"}, Case{3, 2, "haoma"}, Case{5, 5, "ma"}, Case{0, 0, "nihaoma"},
                         Case{7, 7, ""}, Case{40, 7, ""}, Case{std::nullopt, 7, ""}}) {
        s.set_caret(c.caret);
        // The 99 only labels the case without a caret in a failure message.
        EXPECT_EQ(s.caret_position(), c.position) << c.caret.value_or(99);
        EXPECT_EQ(s.text_after_caret(), c.after) << c.caret.value_or(99);
    }
    s.set_caret(40);
    // The offset is clamped but not moved to a syllable boundary; caret_position does that.
    EXPECT_EQ(s.caret_offset(), 7u);
}

TEST(CompositionTexts, SegmentMarksAndOffsetsFollowTheLettersOnly) {
    struct MarkCase {
        const char* text;
        std::vector<std::size_t> boundaries;
        const char* marked;
    };
    // An apostrophe already in the text is not doubled. Of the boundaries 5, 2 and 7 only 5 leaves
    // a mark: 2 comes after a larger one, and 7 is the end of the text.
    for (const MarkCase& c : {MarkCase{"nihao", {2}, "ni'hao"}, MarkCase{"ni'hao", {2}, "ni'hao"},
                              MarkCase{"nihaoma", {5, 2, 7}, "nihao'ma"}, MarkCase{"nihao", {}, "nihao"}})
        EXPECT_EQ(session::insert_segment_marks(c.text, c.boundaries), c.marked) << c.text;

    struct OffsetCase {
        const char* input;
        const char* preedit;
        Offsets offsets;
    };
    // A preedit whose letters differ from the input, by one missing or one extra, gives no offsets
    // at all. In xi'an the apostrophe was typed and counts as an input byte, so an starts at 3. A
    // lone apostrophe has no letters and no segments.
    for (const OffsetCase& c : {OffsetCase{"nihao", "ni'hao", {0, 2, 5}}, OffsetCase{"nihao", "ni'ha", {}},
                                OffsetCase{"nihao", "ni'haoo", {}}, OffsetCase{"xi'an", "xi'an", {0, 3, 5}},
                                OffsetCase{"'", "'", {}}})
        EXPECT_EQ(session::segment_offsets_from_preedit(c.input, c.preedit), c.offsets) << c.input << " " << c.preedit;
}

TEST_F(InputSessionTest, HelpLettersLeaveTheSnapshotOfFullPinyin) {
    InputSession& s = start(SchemeType::Quanpin);
    // The capital A is read as a help letter, so the snapshot's input ends before it. Such a
    // composition does not count as plain pinyin and yields no token for asynchronous requests.
    testsupport::type_keys(s, "nihaoA");
    EXPECT_TRUE(s.has_trailing_help_code());
    const auto snapshot = s.composition_snapshot();
    EXPECT_FALSE(snapshot.reads_as_pinyin);
    EXPECT_TRUE(snapshot.pinyin.empty());
    EXPECT_EQ(snapshot.input, "nihao");
    EXPECT_FALSE(s.state_token().has_value());
}

TEST_F(InputSessionTest, TrailingCapitalsAreLettersWhileTheTableHasNoCodes) {
    struct Case {
        SchemeType scheme;
        const char* keys;
        bool help_codes;
        bool help;             // has_trailing_help_code
        const char* input;     // of the composition snapshot
        const char* preedit;
        const char* queried;   // what the provider was asked
        Offsets offsets;
    };
    // The same keys appear with and without codes. For XIAN with codes, AN is help: the snapshot
    // keeps xi and the preedit splits as XI'AN. Without codes all four letters form one syllable.
    // The provider is asked for the lower-case xian either way. For nihcXy the last pair reads as
    // xun without codes and stays Xy with them, while the offsets count typed keys and remain 0,
    // 2, 4 and 6.
    const Case cases[] = {
        {SchemeType::Quanpin, "XIAN", false, false, "xian", "XIAN", "xian", {0, 4}},
        {SchemeType::Quanpin, "xiAN", false, false, "xian", "xiAN", "xian", {0, 4}},
        {SchemeType::Quanpin, "NIHAO", false, false, "nihao", "NI'HAO", "nihao", {0, 2, 5}},
        {SchemeType::Quanpin, "XIAN", true, true, "xi", "XI'AN", "xian", {0, 2, 4}},
        {SchemeType::Shuangpin, "nihcXy", false, false, "nihcxy", "ni'hao'xun", "nihcxy", {0, 2, 4, 6}},
        {SchemeType::Shuangpin, "nihcXy", true, true, "nihc", "ni'hao'Xy", "nihcxy", {0, 2, 4, 6}},
    };
    for (const Case& c : cases) {
        InputSession& s = start(c.scheme, c.help_codes);
        // Shows double pinyin as full pinyin, so a pair read as a syllable can be told from one
        // kept as help letters.
        s.set_shuangpin_preedit_keys(false);
        testsupport::type_keys(s, c.keys);
        const std::string label = std::string(c.keys) + (c.help_codes ? " with codes" : " without codes");
        EXPECT_EQ(s.has_trailing_help_code(), c.help) << label;
        EXPECT_EQ(s.composition_snapshot().input, c.input) << label;
        EXPECT_EQ(s.preedit(), c.preedit) << label;
        EXPECT_EQ(pinyin->queried.back(), c.queried) << label;
        EXPECT_EQ(s.segment_offsets(), c.offsets) << label;
    }
}

TEST_F(InputSessionTest, AChoiceLeavesTrailingCapitalsToTypeOnWhileTheTableHasNoCodes) {
    struct Case {
        bool help_codes;
        bool partial;
        const char* consumed;
        const char* left;
    };
    // Without codes, AN is input and remains after xi is chosen, with its capitals kept. With
    // codes, xi already covers everything but the help letters, so the choice is complete and the
    // input text stays xiAN.
    for (const Case& c : {Case{false, true, "xi", "AN"}, Case{true, false, "xi", "xiAN"}}) {
        InputSession& s = start(SchemeType::Quanpin, c.help_codes);
        testsupport::type_keys(s, "xiAN");
        const auto result = s.select_candidate("xi", "西", "xi", SchemeType::Quanpin);
        EXPECT_EQ(result.partial, c.partial) << c.help_codes;
        EXPECT_EQ(result.consumed_input, c.consumed) << c.help_codes;
        EXPECT_EQ(s.input_text(), c.left) << c.help_codes;
    }
}

// While the table has codes, trailing help letters leave a choice's rest, the snapshot and the
// double-pinyin segments whether or not the help-code switch lets the query read them; without
// codes they are letters the user typed.
TEST_F(InputSessionTest, HelpLettersAreSetApartWhateverTheSwitchSays) {
    struct Case {
        bool switch_on;
        bool help_codes;
        const char* snapshot_input;
        const char* left;  // after choosing ni
        Offsets offsets;   // of the double-pinyin nihcFk
    };
    // The first two rows differ only in the switch and expect the same results. Without codes the
    // capitals belong to the input: the snapshot has them in lower case, and the rest after ni is
    // haoAB as typed. In nihcFk the keys F and k then stand as two segments, which adds the offset
    // 5.
    for (const Case& c : {Case{true, true, "nihao", "hao", {0, 2, 4, 6}},
                          Case{false, true, "nihao", "hao", {0, 2, 4, 6}},
                          Case{true, false, "nihaoab", "haoAB", {0, 2, 4, 5, 6}}}) {
        const std::string label = std::string(c.switch_on ? "switch on" : "switch off") +
                                  (c.help_codes ? " with codes" : " without codes");
        InputSession& s = start(SchemeType::Quanpin, c.help_codes);
        s.set_quanpin_helpcode(c.switch_on);
        testsupport::type_keys(s, "nihaoAB");
        EXPECT_EQ(s.composition_snapshot().input, c.snapshot_input) << label;
        const auto result = s.select_candidate("ni", "你", "ni", SchemeType::Quanpin);
        EXPECT_TRUE(result.partial) << label;
        EXPECT_EQ(result.consumed_input, "ni") << label;
        EXPECT_EQ(s.input_text(), c.left) << label;

        // A second session, since the offsets are those of double pinyin while the checks above
        // need full pinyin.
        InputSession& d = start(SchemeType::Shuangpin, c.help_codes);
        d.set_shuangpin_helpcode(c.switch_on);
        testsupport::type_keys(d, "nihcFk");
        EXPECT_EQ(d.segment_offsets(), c.offsets) << label;
    }
}

TEST_F(InputSessionTest, TheIpaModeShowsItsOwnTextWhileTheCodeCopyKeepsTheQuery) {
    InputSession& s = start(SchemeType::Quanpin);
    testsupport::type_keys(s, "ni");
    // Entering the mode resets the session, so the typed ni is gone before the new text arrives.
    s.set_ipa_mode(true);
    s.set_raw_text("Hel");
    s.requery();
    // All four accessors must give the IPA text with its capital kept. The pointers refer to
    // strings returned by reference, so nothing is copied.
    for (const std::string* text : {&s.composition(), &s.input_text(), &s.query_text(), &s.pinyin_text()})
        EXPECT_EQ(*text, "Hel");
    EXPECT_EQ(s.preedit(), "Hel");
    // IPA text has no syllables, hence no offsets.
    EXPECT_TRUE(s.segment_offsets().empty());
}

// ---- candidate lists ----

TEST_F(InputSessionTest, ACaretInsideTheInputQueriesTheTextBeforeItOnce) {
    InputSession& s = start(SchemeType::Quanpin);
    pinyin->lists["nihao"] = {word("ni'hao", "你好")};
    pinyin->lists["ni"] = {word("ni", "你")};
    testsupport::type_keys(s, "nihao");
    const auto asked_for_ni = [&] { return std::count(pinyin->queried.begin(), pinyin->queried.end(), "ni"); };
    // Typing nihao passes through ni and may query it already, so the test compares with this
    // count instead of assuming zero.
    const auto typed = asked_for_ni();
    // Byte 2 is the boundary after ni, so the list is made for the text before it.
    s.set_caret(2);
    s.requery();
    EXPECT_EQ(testsupport::shown(s.candidates()), (std::vector<Shown>{{"你", 0}}));
    EXPECT_EQ(asked_for_ni(), typed + 1);
    // The same prefix again: its list is reused and the count does not grow.
    s.set_caret(2);
    s.requery();
    EXPECT_EQ(asked_for_ni(), typed + 1);
    // A caret at the end has no text after it, so the engine's list for the whole input returns
    // without a new setup.
    s.set_caret(5);
    s.requery();
    EXPECT_EQ(testsupport::shown(s.candidates()), (std::vector<Shown>{{"你好", 0}}));
}

TEST_F(InputSessionTest, TheIpaListHoldsEnglishWordsOrTheTextItself) {
    InputSession& s = start(SchemeType::Quanpin);
    auto table = std::make_unique<WordTable>();
    // Kept for the checks below after ownership passes to the session, which the fixture holds
    // until the test ends.
    WordTable* words = table.get();
    s.resources().set_english_word_list(std::move(table));
    s.set_ipa_mode(true);
    struct Case {
        const char* raw;
        std::vector<Shown> list;
    };
    // Hel finds two words, while h3 finds none and is offered as a literal candidate. An empty
    // text gives an empty list.
    for (const Case& c : {Case{"Hel", {{"hello", CandidateKind::English}, {"help", CandidateKind::English}}},
                          Case{"h3", {{"h3", CandidateKind::Literal}}}, Case{"", {}}}) {
        s.set_raw_text(c.raw);
        s.requery();
        EXPECT_EQ(testsupport::shown(s.candidates()), c.list) << c.raw;
    }
    // Two queries for three texts: the word list is asked in lower case and not at all for the
    // empty text.
    EXPECT_EQ(words->asked, (std::vector<std::string>{"hel", "h3"}));
    EXPECT_EQ(words->limits, (std::vector<int>{1000, 1000}));
    // The IPA list is built without the pinyin provider.
    EXPECT_TRUE(pinyin->queried.empty());
}

TEST_F(InputSessionTest, TheIpaListReadsEnglishDbOfTheDictionaryFolder) {
    // Built before the first query, which is when the session opens the database. The sessions of
    // this fixture take the temporary folder as their dictionary folder.
    testsupport::build_english_dictionary(dir / "english.db",
                                          {{"hello", "hello", 10}, {"help", "help", 5}, {"world", "world", 1}});
    InputSession& s = start(SchemeType::Quanpin);
    s.set_ipa_mode(true);
    s.set_raw_text("Hel");
    // No list was handed in, so this requery opens english.db. world does not begin with hel and
    // stays out.
    s.requery();
    std::vector<std::string> texts;
    for (const auto& item : s.candidates()) texts.push_back(item.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"hello", "help"}));
}

TEST_F(InputSessionTest, TokensDescribeTheCompositionTheyWereMadeFor) {
    InputSession& quanpin = start(SchemeType::Quanpin);
    testsupport::type_keys(quanpin, "nihao");
    const auto token = quanpin.state_token();
    ASSERT_TRUE(token.has_value());
    // The part before the colon is the number of the scheme, 0 for Quanpin.
    EXPECT_EQ(token->key, "0:nihao");
    EXPECT_EQ(token->syllables, (std::vector<std::string>{"ni", "hao"}));
    EXPECT_TRUE(token->accepts_cloud);
    EXPECT_TRUE(token->accepts_ai);
    EXPECT_EQ(token->session_serial, quanpin.serial());

    // Romaji takes cloud results but no AI results, and has no pinyin syllables to report.
    InputSession& romaji = start(SchemeType::JapaneseRomaji);
    testsupport::type_keys(romaji, "kana");
    const auto japanese_token = romaji.state_token();
    ASSERT_TRUE(japanese_token.has_value());
    EXPECT_TRUE(japanese_token->accepts_cloud);
    EXPECT_FALSE(japanese_token->accepts_ai);
    EXPECT_TRUE(japanese_token->syllables.empty());

    // Wubi gives no token even with a full code, and neither does an empty composition in a scheme
    // that otherwise gives one.
    InputSession& wubi_session = start(SchemeType::Wubi);
    testsupport::type_keys(wubi_session, "ggll");
    EXPECT_FALSE(wubi_session.state_token().has_value());
    EXPECT_FALSE(start(SchemeType::Quanpin).state_token().has_value());
}

TEST_F(InputSessionTest, LateResultsJoinOnlyTheCompositionTheyWereAskedFor) {
    InputSession& other = start(SchemeType::Quanpin);
    testsupport::type_keys(other, "nihao");
    // Made for the same scheme and text as the token below; the session serial alone is enough to
    // make the two differ.
    const auto foreign = other.state_token();
    InputSession& s = start(SchemeType::Quanpin);
    pinyin->lists["nihao"] = {word("ni'hao", "你好")};
    testsupport::type_keys(s, "nihao");
    const auto token = s.state_token();
    ASSERT_TRUE(token && foreign);

    // The four refusals are a token of another session, a text already listed, an empty text, and
    // a kind that is neither cloud nor AI. None of them may change the list, which is compared in
    // full further down.
    EXPECT_FALSE(s.insert_async_candidate(*foreign, "拟好", CandidateKind::Cloud));
    EXPECT_FALSE(s.insert_async_candidate(*token, "你好", CandidateKind::Cloud));  // already there
    EXPECT_FALSE(s.insert_async_candidate(*token, "", CandidateKind::Cloud));
    EXPECT_FALSE(s.insert_async_candidate(*token, "拟好", CandidateKind::English));
    EXPECT_TRUE(s.insert_async_candidate(*token, "拟好", CandidateKind::Cloud));
    // An accepted result does not raise the revision, so answers to one request can arrive one
    // after another.
    EXPECT_TRUE(s.insert_async_candidate(*token, "你号", CandidateKind::Ai));  // the same token again
    // Late results stand behind the word from the dictionary, in the order they arrived.
    EXPECT_EQ(testsupport::shown(s.candidates()),
              (std::vector<Shown>{{"你好", 0}, {"拟好", CandidateKind::Cloud}, {"你号", CandidateKind::Ai}}));

    // Typing a letter and deleting it restores the text nihao, but the revision has moved on and
    // the old token no longer matches.
    testsupport::type_keys(s, "a");
    testsupport::type_keys(s, "{bs}");
    EXPECT_FALSE(s.insert_async_candidate(*token, "泥好", CandidateKind::Cloud));  // a newer revision
}

TEST_F(InputSessionTest, AnAiResultNeedsEverySyllableValid) {
    InputSession& s = start(SchemeType::Quanpin);
    // The trailing x is an unfinished syllable: the composition still has a token, but one that
    // does not accept AI results.
    testsupport::type_keys(s, "nihaox");
    const auto token = s.state_token();
    ASSERT_TRUE(token.has_value());
    EXPECT_FALSE(token->accepts_ai);
    EXPECT_FALSE(s.insert_async_candidate(*token, "你好", CandidateKind::Ai));
    // The same text is accepted as a cloud result. This also shows that the refused AI attempt
    // added nothing, since a text already listed would be turned away.
    EXPECT_TRUE(s.insert_async_candidate(*token, "你好", CandidateKind::Cloud));
}

// ---- keys and requery ----

TEST_F(InputSessionTest, ARequeryHandsPendingTextsToTheSchemeOnce) {
    InputSession& s = start(SchemeType::Quanpin);
    // Stores the text without touching the composition; the requery hands it over and counts one
    // revision.
    s.set_raw_text("nihao");
    s.requery();
    EXPECT_EQ(s.input_text(), "nihao");
    EXPECT_EQ(s.revision(), 1u);
    s.requery();  // nothing pending: re-evaluates only
    EXPECT_EQ(s.revision(), 1u);
    EXPECT_EQ(s.input_text(), "nihao");

    // Converted text takes the same path: it replaces the earlier input at the next requery and
    // raises the revision to 2.
    s.set_converted_text("hao");
    s.requery();
    EXPECT_EQ(s.input_text(), "hao");
    EXPECT_EQ(s.revision(), 2u);
    testsupport::type_keys(s, "a");
    EXPECT_EQ(s.revision(), 3u);
}

// ---- help-code positions ----

TEST_F(InputSessionTest, ADirectHelpCodeFollowsAKeyPairAndTwoHelpLetters) {
    InputSession& s = start(SchemeType::Shuangpin);
    s.set_direct_helpcode(true);
    struct Case {
        const char* input;
        std::size_t position;
        bool allowed;
    };
    // A position is allowed after the pair ab and the two help letters cd, which is 4 in abcd. At
    // 3 there is just one help letter, after the slash the end is no longer a letter, and 5 lies
    // beyond the text. The semicolon counts as the second key of a pair in a;cd but not as a help
    // letter in ab;d.
    for (const Case c : {Case{"abcd", 4, true}, Case{"abcd", 3, false}, Case{"abcd/", 4, false},
                         Case{"a;cd", 4, true}, Case{"ab;d", 4, false}, Case{"abcd", 5, false}}) {
        s.set_raw_text(c.input);
        s.requery();
        ASSERT_EQ(s.input_text(), c.input);
        EXPECT_EQ(s.can_add_help_code(c.position), c.allowed) << c.input << " at " << c.position;
        // The mid-sentence help code is still off here, and separators and splits are expected to
        // be refused.
        EXPECT_FALSE(s.accepts_separator(2)) << c.input;
        EXPECT_FALSE(s.can_split_at(std::string(c.input).size())) << c.input;
    }
    // The switch clears the text, so the input that was allowed before is set again. The answer
    // then depends on the mode alone.
    s.set_ipa_mode(true);
    s.set_raw_text("abcd");
    s.requery();
    EXPECT_FALSE(s.can_add_help_code(4));
}

TEST_F(InputSessionTest, SeparatorsAndSplitsStandAfterWholeKeyPairs) {
    InputSession& s = start(SchemeType::Shuangpin);
    s.set_mid_sentence_helpcode(true);
    s.set_shuangpin_helpcode_direct(false, false);
    s.set_raw_text("abcd");
    s.requery();
    // Indexed by position in abcd: true after each whole pair, at 2 and 4. The start, the middle
    // of a pair and position 5 beyond the end are refused.
    const std::vector<bool> boundaries{false, false, true, false, true, false};
    for (std::size_t position = 0; position < boundaries.size(); ++position)
        EXPECT_EQ(s.accepts_separator(position), boundaries[position]) << position;

    struct Case {
        const char* input;
        bool split;
    };
    // A split needs whole pairs up to the end. abc ends in half a pair, and in ab'c a single key
    // follows the separator.
    for (const Case c : {Case{"abcd", true}, Case{"abc", false}, Case{"ab'c", false}}) {
        s.set_raw_text(c.input);
        s.requery();
        const std::size_t end = std::string(c.input).size();
        EXPECT_EQ(s.can_split_at(end), c.split) << c.input;
        // One byte before the end is refused for all three inputs, so a split is possible only at
        // the end here.
        EXPECT_FALSE(s.can_split_at(end - 1)) << c.input;
    }

    s.set_mid_sentence_helpcode_uppercase(true);
    // Position 2 accepted a separator in abcd. With the uppercase switch on and a capital right
    // after it, the same position is refused.
    s.set_raw_text("abCd");
    s.requery();
    EXPECT_FALSE(s.accepts_separator(2));
}

TEST_F(InputSessionTest, PositionTestsAnswerOnlyForDoublePinyin) {
    InputSession& s = start(SchemeType::Quanpin);
    // Both switches are on and abcd is an input that double pinyin accepts, so the scheme is the
    // reason for the refusals.
    s.set_direct_helpcode(true);
    s.set_mid_sentence_helpcode(true);
    s.set_raw_text("abcd");
    s.requery();
    EXPECT_FALSE(s.can_add_help_code(4));
    EXPECT_FALSE(s.accepts_separator(2));
    EXPECT_FALSE(s.can_split_at(4));
    EXPECT_FALSE(s.has_segment_choice());
}

// ---- selection ----

TEST_F(InputSessionTest, AChosenWordConsumesTheLettersOfItsKey) {
    InputSession& s = start(SchemeType::Quanpin);
    testsupport::type_keys(s, "nihaoshijie");
    // Read before the choice, because a partial choice counts as one new revision.
    const std::uint64_t revision = s.revision();
    // The key has five letters without its apostrophe, so nihao is consumed. The rest, shijie,
    // becomes the composition and is queried at once, while result.code keeps the letters from
    // before the choice.
    const auto result = s.select_candidate("ni'hao", "你好", "ni'hao", SchemeType::Quanpin);
    EXPECT_TRUE(result.partial);
    EXPECT_FALSE(result.from_wubi);
    EXPECT_EQ(result.consumed_input, "nihao");
    EXPECT_EQ(result.code, "nihaoshijie");
    EXPECT_EQ(s.input_text(), "shijie");
    EXPECT_EQ(pinyin->queried.back(), "shijie");
    EXPECT_EQ(s.revision(), revision + 1);

    // Nothing was chosen earlier, so the merge starts with this word. Input remains, so the phrase
    // is not complete yet.
    const auto merged = InputSession::merge_partial_selection("", "", "你好", result);
    EXPECT_FALSE(merged.complete);
    EXPECT_EQ(merged.source_pinyin, "ni'hao");
    EXPECT_EQ(merged.selected_text, "你好");
}

TEST_F(InputSessionTest, AWordCoveringEveryLetterIsNoPartialChoice) {
    InputSession& s = start(SchemeType::Quanpin);
    // The closing apostrophe is no letter: the key covers all five letters and nothing is left for
    // another choice.
    testsupport::type_keys(s, "nihao'");
    // Taken before the choice, to show that a complete one reports the texts of the input as it
    // stood.
    const std::string pinyin_before = s.pinyin_text();
    const std::string preedit_before = s.preedit();
    const auto result = s.select_candidate("ni'hao", "你好", "ni'hao", SchemeType::Quanpin);
    EXPECT_FALSE(result.partial);
    EXPECT_EQ(result.pinyin, pinyin_before);
    EXPECT_EQ(result.preedit, preedit_before);
}

TEST_F(InputSessionTest, ARomajiChoiceLeavesTheRestOfTheInput) {
    struct Case {
        const char* key;
        bool partial;
        const char* consumed;
        const char* left;
    };
    // The key kyou takes four of the six letters and leaves ha. With the full key the choice is
    // complete, and the input text stays in the session instead of being emptied.
    for (const Case c : {Case{"kyou", true, "kyou", "ha"}, Case{"kyouha", false, "kyouha", "kyouha"}}) {
        InputSession& s = start(SchemeType::JapaneseRomaji);
        testsupport::type_keys(s, "kyouha");
        const auto result = s.select_candidate(c.key, "今日", "", SchemeType::JapaneseRomaji);
        EXPECT_EQ(result.partial, c.partial) << c.key;
        EXPECT_EQ(result.consumed_input, c.consumed) << c.key;
        EXPECT_EQ(s.input_text(), c.left) << c.key;
    }
}

TEST(SelectionMerge, PhrasesCompleteAndLearnOnlyWithAReadingPerCharacter) {
    // partial is false by default, which marks the last choice of a phrase and lets the merge
    // complete it.
    session::SelectionResult wubi;
    wubi.from_wubi = true;
    wubi.code = "wqvb";
    // A Wubi choice brings no pinyin reading, so the source stays at ni for two characters. The
    // phrase is complete but cannot be learned.
    const auto from_wubi = InputSession::merge_partial_selection("ni", "你", "们", wubi);
    EXPECT_TRUE(from_wubi.complete);
    EXPECT_FALSE(from_wubi.learnable);
    EXPECT_EQ(from_wubi.selected_text, "你们");
    EXPECT_EQ(from_wubi.source_pinyin, "ni");

    session::SelectionResult last;
    last.candidate_pinyin = "hao";
    // Two characters with the two valid syllables ni and hao: one reading for each, so the phrase
    // can be learned.
    const auto whole = InputSession::merge_partial_selection("ni", "你", "好", last);
    EXPECT_TRUE(whole.complete);
    EXPECT_TRUE(whole.learnable);
    EXPECT_EQ(whole.source_pinyin, "ni'hao");

    session::SelectionResult short_reading;
    short_reading.candidate_pinyin = "ni";
    // One syllable for two characters: the reading does not fit, so it is dropped and the phrase
    // is not learnable.
    const auto unread = InputSession::merge_partial_selection("", "", "你好", short_reading);
    EXPECT_TRUE(unread.source_pinyin.empty());
    EXPECT_FALSE(unread.learnable);
}

// ---- tests, word edits, caches ----

TEST_F(InputSessionTest, OneLetterOfPinyinIsNoWordToDelete) {
    InputSession& quanpin = start(SchemeType::Quanpin);
    testsupport::type_keys(quanpin, "n");
    // -1 is the refusal for a single pinyin letter. A single letter is a real code in Wubi, so the
    // same request passes there.
    EXPECT_EQ(quanpin.delete_word("n", "你", SchemeType::Quanpin), -1);
    InputSession& wubi_session = start(SchemeType::Wubi);
    testsupport::type_keys(wubi_session, "g");
    EXPECT_EQ(wubi_session.delete_word("g", "一", SchemeType::Wubi), 0);
}

TEST_F(InputSessionTest, AFullWubiCodeNeedsFourLettersWithoutTheWildcard) {
    struct Case {
        const char* code;
        std::size_t words;
        bool z_mode;
        bool has, unique;
    };
    // A full code has four letters, and it is unique when it has exactly one candidate. Two words
    // for ggll keep it full but not unique, ggl is one letter short, and the z in gglz is a
    // wildcard in that mode.
    for (const Case c : {Case{"ggll", 1, false, true, true}, Case{"ggll", 2, false, true, false},
                         Case{"ggl", 1, false, false, false}, Case{"gglz", 1, true, false, false}}) {
        InputSession& s = start(SchemeType::Wubi);
        s.set_wubi_options(false, c.z_mode);
        // Filled after start, which points wubi at the new session's provider, and before the keys
        // that query it.
        for (std::size_t i = 0; i < c.words; ++i) wubi->lists[c.code].push_back(word(c.code, "字" + std::to_string(i)));
        testsupport::type_keys(s, c.code);
        EXPECT_EQ(s.wubi_has_full_code(), c.has) << c.code;
        EXPECT_EQ(s.wubi_unique_full_code(), c.unique) << c.code;
    }
    InputSession& kept = start(SchemeType::Wubi);
    wubi->lists["ggll"] = {word("ggll", "一")};
    // While the raw text is kept as such, the same four letters and single word no longer count as
    // a full code.
    kept.set_keep_raw_text(true);
    kept.set_raw_text("ggll");
    kept.requery();
    EXPECT_FALSE(kept.wubi_has_full_code());
}

TEST_F(InputSessionTest, PinyinValidityPerScheme) {
    struct Case {
        SchemeType type;
        const char* keys;
        bool valid, could_be_pinyin;
    };
    // The two answers are independent. No pinyin syllable begins with i, so it fails both. A
    // single n in double pinyin is half a pair, not valid yet but possibly pinyin. Romaji can be
    // valid, as kana is, but does not count as pinyin.
    for (const Case c : {Case{SchemeType::Quanpin, "nihao", true, true}, Case{SchemeType::Quanpin, "i", false, false},
                         Case{SchemeType::Shuangpin, "n", false, true}, Case{SchemeType::Shuangpin, "nihk", true, true},
                         Case{SchemeType::JapaneseRomaji, "kana", true, false},
                         Case{SchemeType::JapaneseRomaji, "kq", false, false}}) {
        InputSession& s = start(c.type);
        testsupport::type_keys(s, c.keys);
        EXPECT_EQ(s.is_valid_input(), c.valid) << c.keys;
        EXPECT_EQ(s.could_be_pinyin(), c.could_be_pinyin) << c.keys;
    }
}

TEST_F(InputSessionTest, ClearingCachesForgetsTheCaretPrefix) {
    InputSession& s = start(SchemeType::Quanpin);
    pinyin->lists["nihao"] = {word("ni'hao", "你好")};
    testsupport::type_keys(s, "nihao");
    const auto asked_for_ni = [&] { return std::count(pinyin->queried.begin(), pinyin->queried.end(), "ni"); };
    s.set_caret(2);
    s.requery();
    // Counted after the caret query, so it includes the prefix list that the session now holds.
    const auto before = asked_for_ni();
    // The caret stays at 2. Without this call the requery below would reuse the list for ni; with
    // it the provider is asked once more.
    s.clear_candidate_caches();
    EXPECT_EQ(pinyin->candidate_cache_clears, 1);
    s.requery();
    EXPECT_EQ(asked_for_ni(), before + 1);
}

}  // namespace
}  // namespace tarnwick
