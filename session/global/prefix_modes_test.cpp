/*
 * Checks the prefix, V and IPA modes through their public functions, using the session, call
 * records and window side that the base fixture provides. Tests set flags or settings directly,
 * run a table of inputs and compare the answers; the arming test goes through arm_for_key itself.
 * Because flags, composition and IPA mode are process-wide, the loops that depend on them reset
 * them before a row is judged. The remaining tests cover the client states, the double-pinyin pair
 * and the output script.
 */
#include "session/global/prefix_modes.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "session/global/global_state.h"
#include "session/global/script_converter.h"
#include "tests/support/global_state_fixture.h"

namespace {

using schemes::SchemeType;

// Adds to the shared fixture a helper for the V tests, whose result depends on two settings at
// once.
class PrefixModes : public testsupport::GlobalStateTest {
protected:
    // Sets the schema together with the switch because v_mode_setting combines them: switched on,
    // Quanpin gives 2 and Wubi gives 1; switched off, Quanpin gives 0.
    void v_setting(SchemeType schema, bool on) {
        settings([&](config::Settings& s) {
            s.input.schema = schema;
            s.utility.v_mode = on;
        });
    }
};

TEST_F(PrefixModes, DateTimeInputIsTFollowedByADigitOrLowerCaseLetters) {
    prefix_mode::flags().date_time_mode = true;
    struct Case {
        const char* input;
        bool date_time;
    };
    // "T1a-" is accepted because a digit after T ends the check, while "T-1" has neither a digit
    // there nor a lower-case tail.
    for (const Case c : {Case{"T", true}, Case{"T1", true}, Case{"Tnow", true}, Case{"T2025", true},
                         Case{"TA", false}, Case{"T-1", false}, Case{"T1a-", true}, Case{"t1", false}}) {
        EXPECT_EQ(prefix_mode::is_date_time_input(c.input), c.date_time) << c.input;
        // Number input depends on the armed flag and the letter alone, so "TA" and "T-1" are true
        // here although the line above expects false for them.
        EXPECT_EQ(prefix_mode::is_number_input(c.input), c.input[0] == 'T') << c.input;
    }
}

TEST_F(PrefixModes, LetterTestsCheckWhatFollowsTheLetter) {
    prefix_mode::Flags& f = prefix_mode::flags();
    // The date and R flags stay unarmed, as no row below tests them.
    f.emoji_mode = f.kaomoji_mode = f.symbol_mode = f.y_mode = f.quick_phrase = f.unicode_mode = f.jianpin_mode = true;
    struct Case {
        bool (*test)(const std::string&);
        const char* input;
        bool expected;
    };
    // The rows mark where the tails differ: an apostrophe passes for E and M but not for S, K
    // takes anything, and a lone "Y" is no query because a query needs a letter after it.
    const Case cases[] = {
        {prefix_mode::is_emoji_input, "E", true},       {prefix_mode::is_emoji_input, "Esmile", true},
        {prefix_mode::is_emoji_input, "E'x", true},     {prefix_mode::is_emoji_input, "E1", false},
        {prefix_mode::is_kaomoji_input, "MxD'a", true}, {prefix_mode::is_kaomoji_input, "M-", false},
        {prefix_mode::is_symbol_input, "S", true},      {prefix_mode::is_symbol_input, "Sabc", true},
        {prefix_mode::is_symbol_input, "S'", false},    {prefix_mode::is_y_input, "Yhello", true},
        {prefix_mode::is_y_input, "Y1", false},         {prefix_mode::is_y_query, "Y", false},
        {prefix_mode::is_y_query, "Ya", true},          {prefix_mode::is_quick_phrase_input, "K1-", true},
        {prefix_mode::is_unicode_input, "Uabc", true},  {prefix_mode::is_jianpin_input, "Jzg", true},
        {prefix_mode::is_jianpin_input, "jzg", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.test(c.input), c.expected) << c.input;
}

TEST_F(PrefixModes, NoTestHoldsForEmptyInputOrAnUnarmedFlag) {
    // V mode is switched on so that is_v_input gets past its setting; it must then fail on the
    // inputs themselves, none of which begins with V.
    v_setting(SchemeType::Quanpin, true);
    const std::vector<bool (*)(const std::string&)> tests = {
        prefix_mode::is_quick_phrase_input, prefix_mode::is_unicode_input, prefix_mode::is_date_time_input,
        prefix_mode::is_emoji_input,        prefix_mode::is_kaomoji_input, prefix_mode::is_symbol_input,
        prefix_mode::is_jianpin_input,      prefix_mode::is_y_input,       prefix_mode::is_y_query,
        prefix_mode::is_v_input,            prefix_mode::is_number_input,  prefix_mode::is_prefix_input};
    const std::vector<std::string> inputs = {"K", "Kab", "U", "Ua", "T", "T1", "E", "Ea", "M", "Ma",
                                             "S", "Sa", "J", "Ja", "Y", "Ya", "R", "Rka"};
    // No flag is armed in this pass, so a letter with a valid tail, such as "Ea", must still fail.
    for (auto* test : tests) {
        EXPECT_FALSE(test("")) << "empty input";
        for (const std::string& input : inputs) EXPECT_FALSE(test(input)) << input;
    }
    prefix_mode::Flags& f = prefix_mode::flags();
    // Filled by position, one value per field of Flags. A field added at the end would keep its
    // default false here, and the pass below would no longer cover it.
    f = {true, true, true, true, true, true, true, true, true};
    for (auto* test : tests) EXPECT_FALSE(test("")) << "empty input, every flag armed";
    // The R flag is armed at this point, so the result shows that is_prefix_input leaves R out.
    EXPECT_FALSE(prefix_mode::is_prefix_input("Rka")) << "R is no prefix input";
}

TEST_F(PrefixModes, VInputNeedsTheSettingAndADigitOrParenthesis) {
    struct Case {
        SchemeType schema;
        bool on;
        const char* input;
        bool v_input;
    };
    // "v1" passes under Quanpin, where the setting is 2, and fails under Shuangpin and Wubi, where
    // it is 1. "V" alone is too short, and "Va" has neither a digit nor a parenthesis.
    const Case cases[] = {
        {SchemeType::Quanpin, true, "V1", true},    {SchemeType::Quanpin, true, "V(", true},
        {SchemeType::Quanpin, true, "v1", true},    {SchemeType::Quanpin, true, "V", false},
        {SchemeType::Quanpin, true, "Va", false},   {SchemeType::Shuangpin, true, "V1", true},
        {SchemeType::Shuangpin, true, "v1", false}, {SchemeType::Wubi, true, "v1", false},
        {SchemeType::Quanpin, false, "V1", false},
    };
    for (const Case& c : cases) {
        v_setting(c.schema, c.on);
        EXPECT_EQ(prefix_mode::is_v_input(c.input), c.v_input) << c.input << " " << static_cast<int>(c.schema);
        // This test arms no flag, so is_prefix_input can become true through the V test alone and
        // must agree with it.
        EXPECT_EQ(prefix_mode::is_prefix_input(c.input), c.v_input) << c.input;
    }
    v_setting(SchemeType::Quanpin, true);
    EXPECT_EQ(Global::v_mode_setting(), 2);
    v_setting(SchemeType::Wubi, true);
    EXPECT_EQ(Global::v_mode_setting(), 1);
    v_setting(SchemeType::Quanpin, false);
    EXPECT_EQ(Global::v_mode_setting(), 0);
}

TEST_F(PrefixModes, ArmingNeedsShiftAloneAnEmptyCompositionAndTheScheme) {
    struct Case {
        const char* name;
        SchemeType type;
        char16_t letter;
        std::uint32_t modifiers;
        const char* typed;  // already in the composition
        bool ipa;
        char armed;
    };
    using prefix_mode::kAlt;
    using prefix_mode::kCtrl;
    using prefix_mode::kShift;
    // A row expecting 0 differs from an accepted one in the condition it names. The K, T and R
    // rows rely on those settings being on by default, the E row on its setting being off.
    const Case cases[] = {
        {"K in full pinyin", SchemeType::Quanpin, u'K', kShift, "", false, 'K'},
        {"T in Wubi", SchemeType::Wubi, u'T', kShift, "", false, 'T'},
        {"K in Wubi", SchemeType::Wubi, u'K', kShift, "", false, 0},
        {"R in double pinyin", SchemeType::Shuangpin, u'R', kShift, "", false, 'R'},
        {"E is off by default", SchemeType::Quanpin, u'E', kShift, "", false, 0},
        {"Ctrl too", SchemeType::Quanpin, u'K', kShift | kCtrl, "", false, 0},
        {"Alt too", SchemeType::Quanpin, u'K', kShift | kAlt, "", false, 0},
        {"no Shift", SchemeType::Quanpin, u'K', 0, "", false, 0},
        {"inside a composition", SchemeType::Quanpin, u'K', kShift, "ni", false, 0},
        {"IPA mode", SchemeType::Quanpin, u'K', kShift, "", true, 0},
        {"Japanese", SchemeType::JapaneseRomaji, u'T', kShift, "", false, 0},
        {"not a mode letter", SchemeType::Quanpin, u'A', kShift, "", false, 0},
    };
    for (const Case& c : cases) {
        // Without this, K armed by the first row would still be set in the second, where
        // quick_phrase is expected to be false.
        Global::clear_prefix_mode_flags();
        Global::set_ipa_mode(window_side, c.ipa);
        session->scheme = c.type;
        // The typed text goes into the session, not into raw_input, so the "ni" row exercises
        // arm_for_key's check of the session's own text.
        session->input = c.typed;
        // The letter serves as both key code and character, which satisfies the requirement that
        // the two be equal.
        EXPECT_EQ(prefix_mode::arm_for_key(c.letter, c.modifiers, c.letter), c.armed) << c.name;
        EXPECT_EQ(prefix_mode::flags().quick_phrase, c.armed == 'K') << c.name;
        EXPECT_EQ(prefix_mode::flags().r_mode, c.armed == 'R') << c.name;
    }
    Global::set_ipa_mode(window_side, false);
    session->scheme = SchemeType::Quanpin;
    session->input.clear();
    // Key and modifier are right, but the character 'k' lies outside A to Z, as happens with Shift
    // while Caps Lock is on.
    EXPECT_EQ(prefix_mode::arm_for_key('K', prefix_mode::kShift, u'k'), 0) << "a lower-case character";
}

TEST_F(PrefixModes, IpaModeTellsSessionToolbarAndClientsOnlyOnAChange) {
    settings([](config::Settings& s) {
        s.input.schema = SchemeType::Quanpin;
        s.utility.r_mode = true;
    });
    // The mode is already off, so the call must return before it reaches the session or the
    // window.
    Global::set_ipa_mode(window_side, false);
    EXPECT_EQ(calls.posts(), 0);
    EXPECT_EQ(session->ipa_mode_calls, 0);

    Global::set_ipa_mode(window_side, true);
    EXPECT_TRUE(Global::ipa_mode());
    EXPECT_TRUE(session->ipa_mode);
    EXPECT_EQ(session->ipa_mode_calls, 1);
    EXPECT_EQ(calls.toolbar_ipa_modes, std::vector<bool>{true});
    // R is available under Quanpin (1) and the toolbar flag is now on (2), making 3. The new digit
    // also proves that the flag was stored before the broadcast.
    EXPECT_EQ(calls.mode_broadcasts, std::vector<std::u16string>{u"3"});
    Global::set_ipa_mode(window_side, true);
    // Repeating the same value adds no second broadcast.
    EXPECT_EQ(calls.mode_broadcasts.size(), 1u);

    // Wubi has no R mode, so bit 0 drops out and the toolbar's 2 remains; switching IPA off then
    // leaves 0.
    settings([](config::Settings& s) { s.input.schema = SchemeType::Wubi; });
    EXPECT_EQ(Global::mode_state_bits(), 2);
    Global::set_ipa_mode(window_side, false);
    EXPECT_EQ(calls.mode_broadcasts.back(), u"0");
}

TEST_F(PrefixModes, ClientModeStatesAreRememberedUntilForgotten) {
    EXPECT_EQ(Global::lookup_client_mode_state(5), -1);
    Global::store_client_mode_state(5, 2);
    // A second store for the same client replaces the first, so 1 is expected below, not 2.
    Global::store_client_mode_state(5, 1);
    // Client 0 is dropped before it reaches the map, which is why its lookup gives -1 and not 3.
    Global::store_client_mode_state(0, 3);
    EXPECT_EQ(Global::lookup_client_mode_state(5), 1);
    EXPECT_EQ(Global::lookup_client_mode_state(0), -1);
    Global::forget_client_mode_state(5);
    EXPECT_EQ(Global::lookup_client_mode_state(5), -1);
}

TEST_F(PrefixModes, TheDisplayPairFollowsOnlyAnUpToDatePreedit) {
    session->scheme = SchemeType::Shuangpin;
    session->preedit_text = "ni'hc";
    session->shuangpin_pair = {"ni'hc", "ni'hao"};
    struct Case {
        const char* name;
        const char* stored_preedit;
        const char* raw_input;
        bool filled;
    };
    // Armed for all rows, but it matters for "Tnihc" alone: "nihc" does not start with T and so is
    // no prefix input.
    prefix_mode::flags().date_time_mode = true;
    const Case cases[] = {
        {"up to date", "ni'hc", "nihc", true},
        {"not yet stored", "ni'h", "nihc", false},
        {"prefix input", "ni'hc", "Tnihc", false},
    };
    for (const Case& c : cases) {
        // Seeded with old values so that an empty result proves the pair was cleared, not merely
        // left unset.
        Global::composition().display_pair = {"old", "old"};
        Global::composition().preedit = c.stored_preedit;
        Global::composition().raw_input = c.raw_input;
        Global::update_shuangpin_preedit();
        EXPECT_EQ(Global::composition().display_pair.second, c.filled ? "ni'hao" : "") << c.name;
        EXPECT_EQ(Global::composition().pair_preedit, c.filled ? "ni'hc" : "") << c.name;
    }
    session->scheme = SchemeType::Quanpin;
    // Preedit and raw input are those of the row that filled the pair, so the scheme is the one
    // thing that can keep it empty.
    Global::composition().preedit = "ni'hc";
    Global::composition().raw_input = "nihc";
    Global::update_shuangpin_preedit();
    EXPECT_EQ(Global::composition().display_pair.second, "") << "full pinyin has no pair";
}

// The test binaries have no OpenCC assets beside them, so "traditional" also shows that a
// missing converter leaves text unchanged; the conversion itself is the converter's test.
TEST_F(PrefixModes, OutputScriptIsLeftAloneForJapaneseAndSimplified) {
    struct Case {
        const char* character_set;
        SchemeType type;
    };
    for (const Case c : {Case{"traditional", SchemeType::JapaneseRomaji}, Case{"simplified", SchemeType::Quanpin},
                         Case{"traditional", SchemeType::Quanpin}}) {
        settings([&](config::Settings& s) { s.input.character_set = c.character_set; });
        session->scheme = c.type;
        // Conversion is expected when the set is traditional, the session is not Japanese and the
        // configuration file exists. Without the file, the third row expects the text unchanged.
        const bool converts = std::string(c.character_set) == "traditional" && c.type != SchemeType::JapaneseRomaji &&
                              std::filesystem::exists(script_converter::data_folder() / "s2t.json");
        EXPECT_EQ(Global::to_output_script("汉字"), converts ? "漢字" : "汉字") << c.character_set;
    }
}

}  // namespace
