/*
 * Checks the parsing of setting words twice over with one shared table: first on a plain record,
 * then through the published settings of the process. Each table row changes one text and states
 * the resulting difference from the defaults. The later tests cover the inline preedit mode and
 * the active language, which depend on stored state besides the record.
 */
#include "config/parsed_settings.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/settings.h"
#include "tests/support/fresh_settings.h"

namespace {

using config::ParsedSettings;
using config::Settings;

// One text changed from the defaults, and what the parse must make of it.
struct ParsedTextCase {
    // Printed when a check fails, since the functions beside it can't be shown.
    const char* what;
    std::function<void(Settings&)> change;
    // Edits a record that starts with the default values; an empty function therefore says that
    // the text must read as the default.
    std::function<void(ParsedSettings&)> expect;
};

// Both the direct and the publication tests run these rows, so a row added here is checked on both
// paths. Most exact words are paired with a near miss, such as "traditional" and the same word
// with a trailing space.
const std::vector<ParsedTextCase>& parsed_text_cases() {
    using namespace config;
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<ParsedTextCase> cases = {
        {"learning disabled", [](Settings& s) { s.frequency_adjustment.mode = "disabled"; },
         [](ParsedSettings& p) { p.frequency_adjustment = LearningMode::disabled; }},
        {"learning pin", [](Settings& s) { s.frequency_adjustment.mode = "pin"; },
         [](ParsedSettings& p) { p.frequency_adjustment = LearningMode::pin; }},
        {"learning Disabled", [](Settings& s) { s.frequency_adjustment.mode = "Disabled"; },
         [](ParsedSettings&) {}},
        {"traditional", [](Settings& s) { s.input.character_set = "traditional"; },
         [](ParsedSettings& p) { p.character_set = CharacterSet::traditional; }},
        {"traditional with a space", [](Settings& s) { s.input.character_set = "traditional "; },
         [](ParsedSettings&) {}},
        {"english", [](Settings& s) { s.input.default_ime_mode = "english"; },
         [](ParsedSettings& p) { p.default_ime_mode = ImeMode::english; }},
        {"English", [](Settings& s) { s.input.default_ime_mode = "English"; },
         [](ParsedSettings&) {}},
        {"wildcard", [](Settings& s) { s.input.wubi_z_mode = "wildcard"; },
         [](ParsedSettings& p) { p.wubi_z_mode = WubiZMode::wildcard; }},
        {"Wildcard", [](Settings& s) { s.input.wubi_z_mode = "Wildcard"; }, [](ParsedSettings&) {}},
        {"shuangpin preedit", [](Settings& s) { s.input.shuangpin_preedit_mode = "shuangpin"; },
         [](ParsedSettings& p) { p.shuangpin_preedit_mode = ShuangpinPreedit::shuangpin; }},
        {"empty shuangpin preedit", [](Settings& s) { s.input.shuangpin_preedit_mode = ""; },
         [](ParsedSettings&) {}},
        {"minus_equal", [](Settings& s) { s.input.word_to_character_keys = "minus_equal"; },
         [](ParsedSettings& p) { p.word_to_character_keys = WordToCharacterKeys::minus_equal; }},
        {"minus-equal", [](Settings& s) { s.input.word_to_character_keys = "minus-equal"; },
         [](ParsedSettings&) {}},
        {"window preedit empty",
         [](Settings& s) { s.appearance.candidate_window_preedit_style = "empty"; },
         [](ParsedSettings& p) {
             p.candidate_window_preedit_style = CandidateWindowPreedit::empty;
         }},
        {"inline pinyin", [](Settings& s) { s.appearance.tsf_preedit_style = "pinyin"; },
         [](ParsedSettings& p) { p.tsf_preedit_style = TsfPreedit::pinyin; }},
        {"inline empty", [](Settings& s) { s.appearance.tsf_preedit_style = "empty"; },
         [](ParsedSettings& p) { p.tsf_preedit_style = TsfPreedit::empty; }},
        {"inline Pinyin", [](Settings& s) { s.appearance.tsf_preedit_style = "Pinyin"; },
         [](ParsedSettings&) {}},
    };
    return cases;
}

TEST(ParsedSettings, DefaultRecordParsesToTheDefaults) {
    // The defaults are written twice, as words in the settings record and as enum values in the
    // parsed one; this fails when the two drift apart.
    EXPECT_EQ(config::parse_settings(Settings{}), ParsedSettings{});
}

// Only the exact word selects a value; anything else is the default, as the texts were tested.
TEST(ParsedSettings, OnlyTheExactWordSelects) {
    for (const ParsedTextCase& c : parsed_text_cases()) {
        // A new record for each row keeps the changes apart. The whole parsed record is compared,
        // so a word that also altered another field would fail.
        Settings settings;
        c.change(settings);
        ParsedSettings expected;
        c.expect(expected);
        EXPECT_EQ(config::parse_settings(settings), expected) << c.what;
    }
}

TEST(ParsedSettings, TsfPreeditWordsRoundTrip) {
    // The third column is the name of the parsed style, not the input: "PINYIN" parses to raw and
    // so comes back as "raw". Only the three known words survive the trip unchanged.
    const struct {
        const char* word;
        config::TsfPreedit style;
        const char* name;
    } cases[] = {
        {"raw", config::TsfPreedit::raw, "raw"},
        {"pinyin", config::TsfPreedit::pinyin, "pinyin"},
        {"empty", config::TsfPreedit::empty, "empty"},
        {"", config::TsfPreedit::raw, "raw"},
        {"PINYIN", config::TsfPreedit::raw, "raw"},
        {"pinyin\n", config::TsfPreedit::raw, "raw"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(config::parse_tsf_preedit(c.word), c.style) << '"' << c.word << '"';
        EXPECT_EQ(config::tsf_preedit_name(c.style), c.name);
    }
}

// The published settings are shared by the whole process, so they are reset before and after each
// test.
class ParsedPublicationTest : public testing::Test {
protected:
    ParsedPublicationTest() { testsupport::fresh_settings(); }
    ~ParsedPublicationTest() override { testsupport::fresh_settings(); }
};

// Every publication, whoever makes it, brings the parsed values along.
TEST_F(ParsedPublicationTest, ParsedValuesFollowEachPublication) {
    for (const ParsedTextCase& c : parsed_text_cases()) {
        // The same change as in the direct test, now applied to the current settings and
        // published.
        config::update_settings(c.change);
        ParsedSettings expected;
        c.expect(expected);
        EXPECT_EQ(config::parsed_settings(), expected) << c.what;
        // Needed between rows as well as for the check below. Without it the empty window preedit
        // of one row would still be set when the next, "inline pinyin", expects that field at its
        // default.
        testsupport::fresh_settings();
        EXPECT_EQ(config::parsed_settings(), ParsedSettings{})
            << c.what << ": the reset publishes the defaults";
    }
}

TEST_F(ParsedPublicationTest, EffectiveTsfPreeditFollowsTheStoredMode) {
    const struct {
        const char* stored;
        config::TsfPreedit style;
    } cases[] = {
        {"pinyin", config::TsfPreedit::pinyin},
        {"empty", config::TsfPreedit::empty},
        {"Pinyin", config::TsfPreedit::raw},
        {"raw", config::TsfPreedit::raw},
    };
    for (const auto& c : cases) {
        // Starts each row from a value other than raw, so that the rows expecting raw prove that
        // the stored word replaced the earlier one.
        config::store_tsf_preedit_mode("pinyin");
        config::store_tsf_preedit_mode(c.stored);
        EXPECT_EQ(config::effective_tsf_preedit(), c.style) << c.stored;
        // The text accessor gives the name of the effective style, so the stored "Pinyin" must
        // read back as "raw" and not as it was written.
        EXPECT_EQ(config::tsf_preedit_mode(), config::tsf_preedit_name(c.style)) << c.stored;
    }
    // The last row left the mode at raw, so the expected empty can only come from the changed
    // setting.
    config::update_settings([](Settings& s) { s.appearance.tsf_preedit_style = "empty"; });
    config::refresh_tsf_preedit_mode();
    EXPECT_EQ(config::effective_tsf_preedit(), config::TsfPreedit::empty);
}

// State 1 means Chinese and state 2 Japanese whatever the mode says; with state 0 the mode
// decides. State 7 stands for a number outside these and is tried with the Japanese mode.
TEST_F(ParsedPublicationTest, ActiveLanguageFollowsTheStateThenTheMode) {
    const struct {
        int state;
        const char* mode;
        config::Language language;
    } cases[] = {
        {0, "chinese", config::Language::chinese},   {0, "japanese", config::Language::japanese},
        {1, "japanese", config::Language::chinese},  {2, "chinese", config::Language::japanese},
        {7, "japanese", config::Language::japanese},
    };
    for (const auto& c : cases) {
        // Each row sets both inputs, so nothing carries over from the row before.
        config::update_settings([&](Settings& s) { s.input.mode = c.mode; });
        config::set_language_state(c.state);
        EXPECT_EQ(config::active_language(), c.language) << c.state << ' ' << c.mode;
        // The enum and the name must agree in each row, as callers may use either.
        EXPECT_EQ(config::active_language_name(),
                  c.language == config::Language::japanese ? "japanese" : "chinese");
    }
}

}  // namespace
