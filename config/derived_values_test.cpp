/*
 * Checks the derived values by changing settings and reading the results back through the public
 * functions. The fixture renews the settings around each test, and the tests then set only the
 * fields they need, so many expected values also rest on the defaults. Several tests change one
 * setting at a time in a fixed order, where each step builds on the state left by the one before.
 * The font and toolbar tests also depend on an installed font and on a second thread.
 */
#include "config/derived_values.h"

#include <thread>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/settings.h"
#include "tests/support/fresh_settings.h"

namespace {

// Its constructor and destructor both renew the settings, so a test neither inherits changes nor
// leaves them to tests outside this fixture. Expectations with no setup, such as "0|raw", depend
// on that.
class DerivedValuesTest : public testing::Test {
protected:
    DerivedValuesTest() { testsupport::fresh_settings(); }
    ~DerivedValuesTest() override { testsupport::fresh_settings(); }

    static void change(const std::function<void(config::Settings&)>& f) {
        config::update_settings(f);
    }

    // Every end-of-input trigger on, no mid-sentence or direct help code.
    static void all_end_triggers(config::Settings& s) {
        // A baseline from which tests flip single fields. It leaves the schema alone, so a test of
        // a state text must also choose Shuangpin, or the text is "0". The per-key mid-sentence
        // flags are not set here either.
        auto& h = s.helpcode;
        h.shuangpin_helpcode = true;
        h.shuangpin_helpcode_direct = false;
        h.shuangpin_direct_helpcode = false;
        h.shuangpin_mid_sentence_helpcode = false;
        h.shuangpin_helpcode_trigger_backtick = true;
        h.shuangpin_helpcode_trigger_semicolon = true;
        h.shuangpin_helpcode_trigger_uppercase = true;
    }
};

TEST_F(DerivedValuesTest, LanguageSwitchAndEffectiveSchema) {
    // The name is valid, so the refusal comes from trilingual_cycle alone.
    EXPECT_FALSE(config::switch_active_language("japanese")) << "cycle off";
    change([](config::Settings& s) {
        s.keybindings.trilingual_cycle = true;
        s.input.schema = schemes::SchemeType::Shuangpin;
        // The mode and the stored schema disagree on purpose, so the effective schema shows which
        // of them won.
        s.input.mode = "japanese";
    });
    EXPECT_EQ(config::effective_schema(), schemes::SchemeType::JapaneseRomaji)
        << "state 0 follows [input] mode";
    EXPECT_FALSE(config::switch_active_language("english"));
    // Differs from the accepted name only in its capital letter.
    EXPECT_FALSE(config::switch_active_language("Chinese"));
    EXPECT_TRUE(config::switch_active_language("chinese"));
    // The mode is still "japanese" here; only the language state has changed.
    EXPECT_EQ(config::effective_schema(), schemes::SchemeType::Shuangpin)
        << "the switch wins over the mode";
    EXPECT_EQ(config::active_language_name(), "chinese");
    EXPECT_TRUE(config::switch_active_language("japanese"));
    EXPECT_EQ(config::effective_schema(), schemes::SchemeType::JapaneseRomaji);
    // Japanese is the effective schema at this point, yet the stored one is returned.
    EXPECT_EQ(config::schema_name(), "shuangpin");
    change([](config::Settings& s) { s.input.schema = schemes::SchemeType::Wubi; });
    EXPECT_EQ(config::schema_name(), "wubi");
}

TEST_F(DerivedValuesTest, SwitchRefreshesPreeditMode) {
    change([](config::Settings& s) {
        s.keybindings.trilingual_cycle = true;
        s.input.schema = schemes::SchemeType::Shuangpin;
        s.input.mode = "japanese";
        s.appearance.tsf_preedit_style = "raw";
        // Under Shuangpin this option turns the "raw" style into "pinyin"; under Japanese the mode
        // stays "raw". The two schemas can thus be told apart by the mode.
        s.appearance.tsf_preedit_shuangpin_quanpin = true;
    });
    // Sets the starting mode while Japanese is effective.
    config::refresh_tsf_preedit_mode();
    EXPECT_EQ(config::tsf_preedit_mode(), "raw");
    ASSERT_TRUE(config::switch_active_language("chinese"));
    // No refresh is called after the switch, so this fails if switch_active_language stops doing
    // it.
    EXPECT_EQ(config::tsf_preedit_mode(), "pinyin");
    EXPECT_EQ(config::comma_period_paging_state_text(), u"0|pinyin");
}

TEST_F(DerivedValuesTest, CommaPeriodPagingBeforeAnyRefresh) {
    // Rests on the defaults: paging off and a preedit mode of "raw".
    EXPECT_EQ(config::comma_period_paging_state_text(), u"0|raw");
    change([](config::Settings& s) { s.general.paging_comma_period = true; });
    EXPECT_EQ(config::comma_period_paging_state_text(), u"1|raw");
}

TEST_F(DerivedValuesTest, HelpcodeTriggerStateText) {
    change([](config::Settings& s) {
        all_end_triggers(s);
        s.input.schema = schemes::SchemeType::Shuangpin;
    });
    // All three triggers: 1 + 2 + 4 = 7.
    EXPECT_EQ(config::helpcode_trigger_state_text(), u"7");
    EXPECT_EQ(config::helpcode_trigger_count(), 3);
    change([](config::Settings& s) { s.input.schema = schemes::SchemeType::Quanpin; });
    // The flags are still on; only the schema has changed.
    EXPECT_EQ(config::helpcode_trigger_state_text(), u"0");
    EXPECT_TRUE(config::is_helpcode_trigger_key(u';')) << "the predicates ignore the schema";
    change([](config::Settings& s) {
        s.input.schema = schemes::SchemeType::Shuangpin;
        // Back to Shuangpin, so the "0" that follows comes from this setting and not from the
        // schema.
        s.helpcode.shuangpin_helpcode_direct = true;
    });
    EXPECT_EQ(config::helpcode_trigger_state_text(), u"0");
    EXPECT_FALSE(config::is_helpcode_trigger_key(u';'));
}

TEST_F(DerivedValuesTest, BacktickSharedWithMidSentenceHelpcode) {
    change([](config::Settings& s) {
        all_end_triggers(s);
        s.input.schema = schemes::SchemeType::Shuangpin;
        s.helpcode.shuangpin_helpcode_trigger_semicolon = false;
        s.helpcode.shuangpin_helpcode_trigger_uppercase = false;
        // The key's flag is on but the mid-sentence mode is still off, so the backtick stays an
        // end trigger and the mask is 1.
        s.helpcode.shuangpin_mid_sentence_helpcode_backtick = true;
    });
    EXPECT_EQ(config::helpcode_trigger_state_text(), u"1");
    EXPECT_TRUE(config::is_helpcode_trigger_key(u'`'));
    EXPECT_FALSE(config::is_mid_sentence_helpcode_key(u'`'));

    // This one switch hands the backtick from the end triggers to the mid-sentence keys: the mask
    // drops from 1 to 0 and the two predicates swap their answers.
    change([](config::Settings& s) { s.helpcode.shuangpin_mid_sentence_helpcode = true; });
    EXPECT_EQ(config::helpcode_trigger_state_text(), u"0");
    EXPECT_FALSE(config::is_helpcode_trigger_key(u'`'));
    EXPECT_TRUE(config::is_mid_sentence_helpcode_key(u'`'));
    EXPECT_FALSE(config::is_mid_sentence_helpcode_key(u'a'));
    EXPECT_EQ(config::mid_sentence_backtick_state_text(), u"1");
    // The semicolon's mid-sentence flag was never set, so this checks that each text follows its
    // own key.
    EXPECT_EQ(config::mid_sentence_semicolon_state_text(), u"0");

    // Direct help codes override the mid-sentence mode, although its switch is still on.
    change([](config::Settings& s) { s.helpcode.shuangpin_direct_helpcode = true; });
    EXPECT_FALSE(config::mid_sentence_helpcode_active());
    EXPECT_EQ(config::mid_sentence_backtick_state_text(), u"0");
    // The slash setting has not been touched, so "1" relies on its being on by default.
    EXPECT_EQ(config::direct_helpcode_state_text(), u"1");
    change([](config::Settings& s) { s.helpcode.shuangpin_direct_helpcode_slash = false; });
    EXPECT_EQ(config::direct_helpcode_state_text(), u"2");
}

// Sets no schema, because the predicates tested here do not look at it. Upper case moves between
// its two roles just as the backtick does.
TEST_F(DerivedValuesTest, UppercaseTrigger) {
    change([](config::Settings& s) {
        all_end_triggers(s);
        s.helpcode.shuangpin_mid_sentence_helpcode = true;
        s.helpcode.shuangpin_mid_sentence_helpcode_uppercase = true;
    });
    EXPECT_FALSE(config::helpcode_uppercase_trigger_active());
    EXPECT_TRUE(config::mid_sentence_uppercase_helpcode_active());
    change([](config::Settings& s) { s.helpcode.shuangpin_mid_sentence_helpcode = false; });
    EXPECT_TRUE(config::helpcode_uppercase_trigger_active());
    EXPECT_FALSE(config::mid_sentence_uppercase_helpcode_active());
}

TEST_F(DerivedValuesTest, VModeAndSimpleTexts) {
    struct Case {
        schemes::SchemeType schema;
        std::string mode;
        bool v_mode;
        std::u16string expected;
    };
    // The fourth case keeps Quanpin stored but makes Japanese effective, and so expects "0" in
    // place of "2".
    const Case cases[] = {
        {schemes::SchemeType::Quanpin, "chinese", true, u"2"},
        {schemes::SchemeType::Wubi, "chinese", true, u"1"},
        {schemes::SchemeType::Shuangpin, "chinese", true, u"1"},
        {schemes::SchemeType::Quanpin, "japanese", true, u"0"},
        {schemes::SchemeType::Quanpin, "chinese", false, u"0"},
    };
    for (const Case& c : cases) {
        change([&](config::Settings& s) {
            s.input.schema = c.schema;
            s.input.mode = c.mode;
            s.utility.v_mode = c.v_mode;
        });
        EXPECT_EQ(config::v_mode_state_text(), c.expected)
            << schemes::scheme_type_name(c.schema) << c.mode;
    }

    // Leaves the backslash key at its default of on, which gives 1. The next change swaps the two
    // keys and gives 2.
    change([](config::Settings& s) { s.input.enumeration_comma_slash = false; });
    EXPECT_EQ(config::enumeration_comma_state_text(), u"1");
    change([](config::Settings& s) {
        s.input.enumeration_comma_slash = true;
        s.input.enumeration_comma_backslash = false;
    });
    EXPECT_EQ(config::enumeration_comma_state_text(), u"2");

    EXPECT_EQ(config::horizontal_arrow_navigation_state_text(), u"0");
    change([](config::Settings& s) {
        s.general.candidate_horizontal_arrow_navigation = true;
        s.appearance.candidate_window_layout = "horizontal";
    });
    EXPECT_EQ(config::horizontal_arrow_navigation_state_text(), u"1");

    for (auto [lock, text] :
         {std::pair{"chinese", u"1"}, {"english", u"2"}, {"follow", u"0"}, {"Chinese", u"0"}}) {
        // A plain variable for the lambda to capture, since capturing a structured binding is not
        // allowed before C++20.
        std::string_view value = lock;
        change([&](config::Settings& s) { s.input.punctuation_lock = value; });
        EXPECT_EQ(config::punctuation_lock_state_text(), text) << lock;
    }
}

TEST_F(DerivedValuesTest, OtherValues) {
    change([](config::Settings& s) {
        s.input.fuzzy_mask = 0x5;
        s.input.ime_mode_scope = "Global";
        s.input.shuangpin_schema = "no-such-layout";
    });
    // The mask is set but fuzzy_pinyin is off by default, so the pairs do not count until it is
    // switched on below.
    EXPECT_EQ(config::fuzzy_pinyin_flags(), 0u);
    EXPECT_FALSE(config::ime_mode_scope_is_global());
    // Also shows that an unknown layout name does no harm to the lookup, whose result is used
    // unchecked.
    EXPECT_FALSE(config::shuangpin_layout_has_semicolon_key()) << "falls back to xiaohe";
    change([](config::Settings& s) {
        s.input.fuzzy_pinyin = true;
        s.input.ime_mode_scope = "global";
    });
    EXPECT_EQ(config::fuzzy_pinyin_flags(), 0x5u);
    EXPECT_TRUE(config::ime_mode_scope_is_global());

    EXPECT_TRUE(config::is_tsf_preedit_style("empty"));
    EXPECT_FALSE(config::is_tsf_preedit_style("Raw"));
}

TEST_F(DerivedValuesTest, FloatingToolbarButtonsPerThread) {
    change([](config::Settings& s) {
        auto& g = s.general;
        g.floating_toolbar_fullwidth = g.floating_toolbar_punctuation =
            g.floating_toolbar_character_set = true;
        g.floating_toolbar_emoji = g.floating_toolbar_screen_keyboard =
            g.floating_toolbar_settings = true;
    });
    // Every button is on in the settings, so the false ones below are held off by the function
    // itself.
    const config::FloatingToolbarButtons* mine = config::floating_toolbar_buttons();
    EXPECT_TRUE(mine->settings);
    EXPECT_FALSE(mine->fullwidth || mine->punctuation || mine->character_set || mine->emoji ||
                 mine->screen_keyboard);
    const config::FloatingToolbarButtons* other = nullptr;
    std::thread([&] { other = config::floating_toolbar_buttons(); }).join();
    // Only the addresses are compared. The other record ended with its thread and must not be
    // read.
    EXPECT_NE(mine, other);
}

// Needs DejaVu Sans installed. Order, the empty entry and the unknown name must all survive.
TEST_F(DerivedValuesTest, ResolvedFallbackFonts) {
    change([](config::Settings& s) {
        s.appearance.fallback_fonts = {"dejavu sans", "", "NoSuchFont"};
    });
    EXPECT_EQ(config::resolved_fallback_fonts(),
              (std::vector<std::string>{"DejaVu Sans", "", "NoSuchFont"}));
}

// Uses no fixture, as the function depends on its argument alone.
TEST(AiBadgeEmoji, KnownStylesOnly) {
    // The casts are there because u8 literals have the type char8_t from C++20 on. The entries
    // "Robot" and "whale " check that neither case nor a trailing space is forgiven.
    const struct {
        std::string style;
        const char* expected;  // nullptr: no badge
    } cases[] = {
        {"robot", reinterpret_cast<const char*>(u8"\U0001F916")},
        {"whale", reinterpret_cast<const char*>(u8"\U0001F433")},
        {"Robot", nullptr},
        {"whale ", nullptr},
        {"", nullptr},
        {"paperclip", nullptr},
    };
    for (const auto& c : cases) {
        const char* got = config::ai_badge_emoji(c.style);
        if (c.expected == nullptr) {
            EXPECT_EQ(got, nullptr) << c.style;
        } else {
            // Stops the test on null, so the text comparison below always has a string.
            ASSERT_NE(got, nullptr) << c.style;
            EXPECT_STREQ(got, c.expected) << c.style;
        }
    }
}

}  // namespace
