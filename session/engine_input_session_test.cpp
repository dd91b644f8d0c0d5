/*
 * Checks that settings reach the input session at the right moment and lead to the right
 * candidates. The fixture tests feed options from a member that can be changed in mid-session,
 * over scripted providers, and look at the engine's request or at the answers given before and
 * after the next key. A second group turns the settings themselves into engine options. The last
 * tests type into sessions with the real providers over small dictionaries built for the purpose.
 */
#include "session/engine_input_session.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/settings.h"
#include "tests/support/dictionary_fixture.h"
#include "tests/support/fresh_settings.h"
#include "tests/support/session_fixture.h"
#include "tests/support/shown_candidates.h"
#include "tests/support/test_support.h"

namespace session {
namespace {

using schemes::SchemeType;
using testsupport::Shown;

// The session reads `options` through a lambda that holds `this`, so a test changes the settings
// in force by assigning to the member.
class EngineInputSessionTest : public ::testing::Test {
protected:
    // A session whose options come from `options`, read again at every use.
    EngineInputSession& start(SchemeType type) {
        // Starting again destroys the previous session, so a reference from an earlier start()
        // must not be used afterwards. The raw `pinyin` pointer is taken before the provider set
        // moves into the session.
        auto providers = testsupport::scripted_providers();
        pinyin = providers.pinyin;
        session = std::make_unique<EngineInputSession>(type, app::DataPaths{dir.path()}, shuangpin::xiaohe_layout(),
                                                       [this] { return options; }, std::move(providers.set));
        return *session;
    }

    // The folder and the options are declared before the session, and so are still there when it
    // is destroyed.
    testsupport::TempDir dir;
    EngineOptions options;
    testsupport::ScriptedProvider* pinyin = nullptr;
    std::unique_ptr<EngineInputSession> session;
};

TEST_F(EngineInputSessionTest, ASchemaChangeTakesEffectAtTheNextKeyOfAPinyinSession) {
    struct Case {
        SchemeType type;
        const char* schema_after_key;
    };
    // Only the full-pinyin schema is changed below. Quanpin therefore moves to "xiaohe", Shuangpin
    // keeps "lantian" from its own setting, and the other two load no schema.
    for (const Case c : {Case{SchemeType::Quanpin, "xiaohe"}, Case{SchemeType::Shuangpin, "lantian"},
                         Case{SchemeType::Wubi, ""}, Case{SchemeType::JapaneseRomaji, ""}}) {
        // Undoes the schema change of the previous round before the new session reads its options.
        options = EngineOptions{};
        EngineInputSession& s = start(c.type);
        const bool pinyin_type = c.type == SchemeType::Quanpin || c.type == SchemeType::Shuangpin;
        EXPECT_EQ(s.help_code_schema(), pinyin_type ? "lantian" : "");
        options.quanpin_helpcode_schema = "xiaohe";
        // Changing the setting alone does nothing; the session still has what it read at
        // construction.
        EXPECT_EQ(s.help_code_schema(), pinyin_type ? "lantian" : "");
        s.on_key('A', 0, u'a');
        EXPECT_EQ(s.help_code_schema(), c.schema_after_key) << static_cast<int>(c.type);
    }
}

TEST_F(EngineInputSessionTest, HelpCodeHintsOnlyForPinyin) {
    // Written before the sessions start, because the table is loaded in the constructor and not
    // read again while the schema name stays the same.
    testsupport::write_file(dir / "helpcodes" / "helpcode.txt", "你=rx\n好=nz\n");
    for (const SchemeType type : {SchemeType::Quanpin, SchemeType::Shuangpin, SchemeType::Wubi}) {
        EngineInputSession& s = start(type);
        // The hint takes the first code letter of each character: r from "rx", n from "nz". The
        // second is shown as a capital, giving "(rN)".
        EXPECT_EQ(s.help_code_hint("你好", false), type == SchemeType::Wubi ? "" : "(rN)") << static_cast<int>(type);
    }
}

TEST_F(EngineInputSessionTest, PositionTestsAlsoAskTheSettingsInForce) {
    options.switches.direct_helpcode = true;
    EngineInputSession& s = start(SchemeType::Shuangpin);
    s.set_raw_text("abcd");
    // Pushes the options and makes the raw text the input, so position 4 is the end of "abcd". The
    // slash key must be on by default for the next line to hold.
    s.requery();
    EXPECT_TRUE(s.can_add_help_code(4));
    options.switches.direct_helpcode = false;  // not yet applied to the session
    // Session and wrapper disagree on purpose: the engine session keeps its old copy until the
    // next key, while the wrapper already refuses.
    EXPECT_TRUE(s.engine_session().can_add_help_code(4));
    EXPECT_FALSE(s.can_add_help_code(4));

    options = EngineOptions{};
    options.switches.mid_sentence_helpcode = true;
    // Replaces the first session; `s` is no longer valid from here on.
    EngineInputSession& mid = start(SchemeType::Shuangpin);
    mid.set_raw_text("abcd");
    mid.requery();
    EXPECT_TRUE(mid.accepts_separator(2));
    // The separator needs direct help codes off, so switching them on refuses it without a key in
    // between.
    options.switches.direct_helpcode = true;
    EXPECT_FALSE(mid.accepts_separator(2));
}

TEST_F(EngineInputSessionTest, OptionsReachTheQueryBeforeEachKey) {
    EngineInputSession& s = start(SchemeType::Quanpin);
    // Set after the session was built, so the values in the request can only have come through the
    // push before the key.
    options.fuzzy = 1;
    options.typo_correction = kTypoTransposition;
    options.sentence.sentence_google = true;
    s.on_key('N', 0, u'n');
    const auto& request = s.engine_session().engine().request();
    EXPECT_EQ(request.fuzzy_options, 1u);
    EXPECT_TRUE(request.autocorrect_transposition);
    EXPECT_TRUE(request.sentence_options.sentence_google);
    s.set_preceding_text("我");
    s.on_key('I', 0, u'i');
    // The request is fetched anew after the second key, to see the one that carries the preceding
    // text.
    EXPECT_EQ(s.engine_session().engine().request().context, "我");
}

// The raw text has not been queried when the reset comes. Had it survived, the requery would turn
// it into the input "nihao".
TEST_F(EngineInputSessionTest, AResetDropsPendingTexts) {
    EngineInputSession& s = start(SchemeType::Quanpin);
    s.set_raw_text("nihao");
    s.reset();
    s.requery();
    EXPECT_TRUE(s.input_text().empty());
}

// Mode words of the settings count only exactly as written.
TEST(EngineOptionsFromSettings, ModeWordsCountOnlyExactly) {
    struct Case {
        const char* z_mode;
        const char* preedit_mode;
        bool wildcard, keys;
    };
    // The middle case differs from the first by one capital in each word and is enough to switch
    // both options off.
    for (const Case c : {Case{"wildcard", "shuangpin", true, true}, Case{"Wildcard", "Shuangpin", false, false},
                         Case{"off", "quanpin", false, false}}) {
        // Fresh settings each round, so a mode word of the previous case cannot carry over.
        testsupport::fresh_settings();
        config::update_settings([&](config::Settings& s) {
            s.input.wubi_z_mode = c.z_mode;
            s.input.shuangpin_preedit_mode = c.preedit_mode;
            s.quanpin.autocorrect_neighbor = true;
        });
        const EngineOptions options = read_engine_options(app::DataPaths{});
        EXPECT_EQ(options.wubi_z_wildcard, c.wildcard) << c.z_mode;
        EXPECT_EQ(options.shuangpin_preedit_keys, c.keys) << c.preedit_mode;
        // Compared for equality: the neighbour correction alone is on, with no other correction
        // mixed in.
        EXPECT_EQ(options.typo_correction, kTypoNeighbor);
    }
    testsupport::fresh_settings();
}

TEST(EngineOptionsFromSettings, CollocationNeedsAModelFile) {
    testsupport::TempDir dir;
    // The name "gram" stands for both the folder and the file stem below models/gram. One byte of
    // content is enough, since the test asks only whether collocation counts as active.
    testsupport::write_file(dir / "models" / "gram" / "gram.gram", "x");
    struct Case {
        const char* model;
        bool active;
    };
    // Collocation is switched on in all three cases; an empty name or one without a file still
    // leaves it inactive.
    for (const Case c : {Case{"", false}, Case{"missing", false}, Case{"gram", true}}) {
        testsupport::fresh_settings();
        config::update_settings([&](config::Settings& s) {
            s.association.sentence_collocation_enabled = true;
            s.association.sentence_collocation_model = c.model;
            s.association.sentence_neural_desktop = true;
        });
        const EngineOptions options = read_engine_options(app::DataPaths{dir.path()});
        EXPECT_EQ(options.sentence.collocation_active, c.active) << c.model;
        // The neural switch is on, but the folder holds no such model, so the path stays empty.
        EXPECT_TRUE(options.sentence.neural_model_path.empty());
    }
    testsupport::fresh_settings();
}

// The real providers over a five-row dictionary: the session answers the acceptance input.
TEST(EngineInputSessionOverADictionary, NihaoShowsItsSyllables) {
    testsupport::TempDir dir;
    testsupport::build_main_dictionary(dir / "orvel.db",
                                       {{"ni'hao", "你好", 2000}, {"ni", "你", 1000}, {"hao", "好", 900}});
    // Takes default options from a lambda, so the settings left by other tests have no influence.
    EngineInputSession s(SchemeType::Quanpin, app::DataPaths{dir.path()}, shuangpin::xiaohe_layout(),
                         [] { return EngineOptions{}; });
    testsupport::type_keys(s, "nihao");
    // Stops the test here if the list is empty, because front() on an empty vector is undefined.
    ASSERT_FALSE(s.candidates().empty());
    EXPECT_EQ(s.candidates().front().text, "你好");
    EXPECT_EQ(s.preedit(), "ni'hao");
    // Offsets count the typed letters, not the preedit with its separator: "ni" starts at 0, "hao"
    // at 2, and 5 is the end of the input.
    EXPECT_EQ(s.segment_offsets(), (std::vector<std::size_t>{0, 2, 5}));
}

// While the table has codes, a trailing capital is a help letter whether or not help codes are
// on: switched off it is not read as pinyin, nor is it left for the rest of a choice.
TEST(EngineInputSessionOverADictionary, AHelpLetterSwitchedOffIsNoSyllable) {
    testsupport::TempDir dir;
    // The three-syllable row has the highest weight, so it would come first if the capital N were
    // read as a syllable.
    testsupport::build_main_dictionary(dir / "orvel.db", {{"ni'hao'n", "你好嗯", 3000}, {"ni'hao", "你好", 2000},
                                                          {"ni", "你", 1000}, {"hao", "好", 900}});
    testsupport::write_file(dir / "helpcodes" / "helpcode.txt", "你=rx\n好=nz\n");
    for (const bool on : {true, false}) {
        EngineOptions options;
        options.switches.quanpin_helpcode = on;
        EngineInputSession s(SchemeType::Quanpin, app::DataPaths{dir.path()}, shuangpin::xiaohe_layout(),
                             [options] { return options; });
        // The capital is typed as part of the text. With the switch on or off the first candidate
        // must be the two-character word.
        testsupport::type_keys(s, "nihaoN");
        ASSERT_FALSE(s.candidates().empty()) << on;
        EXPECT_EQ(s.candidates().front().text, "你好") << on;
        EXPECT_EQ(s.preedit(), "ni'hao'N") << on;
        // Choosing the first syllable leaves a rest to convert, so the choice is partial. The rest
        // is "hao" and not "haoN": the help letter is gone.
        const SelectionResult chosen = s.select_candidate("ni", "你", "ni", SchemeType::Quanpin);
        EXPECT_TRUE(chosen.partial) << on;
        EXPECT_EQ(s.input_text(), "hao") << on;
    }
}

}  // namespace
}  // namespace session
