/*
 * Checks the settings reader by parsing small TOML texts and comparing the resulting record with
 * expected values. Most tests are tables of cases that go through expect_cases, which loads each
 * text anew and compares one setting in its JSON form. Tests that look at several fields of one
 * load, at token migration or at the context work on the Settings record directly. The expected
 * values also pin down the defaults, since a refused value shows up as the default of its key. The
 * last test compares an empty text with a default-constructed record.
 */
#include "config/settings_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "config/settings_dump.h"
#include "config/voice_providers.h"
#include "catalogues/helpcode_schemas.h"
#include "tests/support/test_support.h"

namespace {

using config::read_settings;
using config::ReadContext;
using config::Settings;

// The default context has an empty catalogue and the built-in system prompt. A test that depends
// on a catalogue, a data folder or an earlier prompt passes its own context.
Settings read_text(const std::string& text, const ReadContext& context = {}) {
    return read_settings(toml::parse(text), context);
}

// The replacement text is not valid JSON, so a mistyped setting name fails the comparison instead
// of passing unnoticed.
std::string value_of(const Settings& settings, std::string_view name) {
    const auto value = config::describe_setting(settings, name);
    return value ? *value : "<no such key>";
}

// `file` is the TOML text itself, not a path. Because `expected` is JSON, a string setting needs
// its own quotes inside the C++ literal.
struct Case {
    const char* file;
    const char* key;
    const char* expected;  // compact JSON of the loaded value
};

void expect_cases(const std::vector<Case>& cases) {
    // A failure is reported at this line for whichever case caused it, so the TOML text is added
    // to the message. EXPECT_EQ lets the remaining cases run.
    for (const Case& c : cases) EXPECT_EQ(value_of(read_text(c.file), c.key), c.expected) << c.file;
}

// Numbers convert only when nothing is lost. For an integer key 5.0 gives 5, while 5.5 and the
// string "5" give the default. 4294967300 is 2^32 + 4: cut to 32 bits it would become 4, which
// page_size accepts, so the expected 9 shows that it is refused and not wrapped. Likewise
// -2147483648.0 just fits an int, and 2147483648.0 is one too large.
TEST(SettingsReader, ConversionsOfTomlTypes) {
    // For a double key, 9007199254740993 is 2^53 + 1, which a double cannot hold, so the weight
    // stays 1.0, while -2^53 is exact and is kept. NaN and infinity are refused even where a value
    // such as 5.0 passes. For a boolean key the integer 0 means false, but 0.0 and "false" leave
    // the default true. A section that is a plain number, or a key that is a table, counts as
    // missing, and an unknown key does not disturb its neighbours.
    expect_cases({
        {"[appearance]\npage_size = true", "appearance.page_size", "9"},
        {"[appearance]\npage_size = 5.0", "appearance.page_size", "5"},
        {"[appearance]\npage_size = 5.5", "appearance.page_size", "9"},
        {"[appearance]\npage_size = 4", "appearance.page_size", "4"},
        {"[appearance]\npage_size = \"5\"", "appearance.page_size", "9"},
        {"[appearance]\npage_size = 1979-05-27", "appearance.page_size", "9"},
        {"[appearance]\npage_size = 4294967300", "appearance.page_size", "9"},
        {"[appearance]\npage_size = inf", "appearance.page_size", "9"},
        {"[association]\nsentence_collocation_max_length = true", "association.sentence_collocation_max_length",
         "1"},
        {"[association]\nsentence_collocation_max_length = -1", "association.sentence_collocation_max_length",
         "-1"},
        {"[association]\nsentence_collocation_max_length = -2147483648.0",
         "association.sentence_collocation_max_length", "-2147483648"},
        {"[association]\nsentence_collocation_max_length = 2147483648.0",
         "association.sentence_collocation_max_length", "6"},
        {"[general]\nfloating_toolbar_scale = 1", "general.floating_toolbar_scale", "1.0"},
        {"[general]\nfloating_toolbar_scale = nan", "general.floating_toolbar_scale", "1.0"},
        {"[general]\nfloating_toolbar_scale = 0.7", "general.floating_toolbar_scale", "1.0"},
        {"[general]\nfloating_toolbar_scale = 1.5", "general.floating_toolbar_scale", "1.5"},
        {"[general]\nfloating_toolbar_scale = true", "general.floating_toolbar_scale", "1.0"},
        {"[association]\nsentence_collocation_weight = 2", "association.sentence_collocation_weight", "2.0"},
        {"[association]\nsentence_collocation_weight = 9007199254740993", "association.sentence_collocation_weight",
         "1.0"},
        {"[association]\nsentence_collocation_weight = -9007199254740992",
         "association.sentence_collocation_weight", "-9.007199254740992e+15"},
        {"[association]\nsentence_collocation_penalty = 5.0", "association.sentence_collocation_penalty", "5.0"},
        {"[association]\nsentence_collocation_penalty = nan", "association.sentence_collocation_penalty", "-14.0"},
        {"[association]\nsentence_collocation_penalty = -inf", "association.sentence_collocation_penalty", "-14.0"},
        {"[general]\ncloud_candidates = 0", "general.cloud_candidates", "false"},
        {"[general]\ncloud_candidates = \"false\"", "general.cloud_candidates", "true"},
        {"[general]\ncloud_candidates = 0.0", "general.cloud_candidates", "true"},
        {"[general]\nfloating_toolbar = -3", "general.floating_toolbar", "true"},
        {"[appearance]\nfont = 12", "appearance.font", "\"Noto Sans SC\""},
        {"general = 5\n", "general.floating_toolbar", "true"},
        {"[general.floating_toolbar]\nx = 1", "general.floating_toolbar", "true"},
        {"[general]\nunknown_key = 1\nfloating_toolbar = false", "general.floating_toolbar", "false"},
    });
}

// The clipboard switch also takes words, whatever their case, which the ordinary boolean keys
// refuse. "maybe" does not turn it on, and neither does the float 1.0, although the integer 2
// does.
TEST(SettingsReader, LenientClipboardSwitch) {
    expect_cases({
        {"[utility]\nclipboard_history = \"Yes\"", "utility.clipboard_history", "true"},
        {"[utility]\nclipboard_history = \"ON\"", "utility.clipboard_history", "true"},
        {"[utility]\nclipboard_history = \"0\"", "utility.clipboard_history", "false"},
        {"[utility]\nclipboard_history = \"maybe\"", "utility.clipboard_history", "false"},
        {"[utility]\nclipboard_history = 2", "utility.clipboard_history", "true"},
        {"[utility]\nclipboard_history = 1.0", "utility.clipboard_history", "false"},
    });
}

// Tries both sides of a limit: a delay of 60 is accepted, while 0 and 61 give the default 5. Texts
// must match in case, so "Top" falls back to "top-left". The last rows show the older log key
// acting as a default that the newer key can overrule.
TEST(SettingsReader, GeneralRangesTextsAndLegacyKeys) {
    expect_cases({
        {"[general]\nfloating_toolbar_auto_hide_delay = 0", "general.floating_toolbar_auto_hide_delay", "5"},
        {"[general]\nfloating_toolbar_auto_hide_delay = 60", "general.floating_toolbar_auto_hide_delay", "60"},
        {"[general]\nfloating_toolbar_auto_hide_delay = 61", "general.floating_toolbar_auto_hide_delay", "5"},
        {"[general]\ncaret_state_indicator_position = \"Top\"", "general.caret_state_indicator_position",
         "\"top-left\""},
        {"[general]\ncaret_state_indicator_position = \"bottom\"", "general.caret_state_indicator_position",
         "\"bottom\""},
        {"[general]\ncandidate_window_diagnostic_log = true", "general.diagnostic_log", "true"},
        {"[general]\ncandidate_window_diagnostic_log = true\ndiagnostic_log = false", "general.diagnostic_log",
         "false"},
        {"[general]\ncn_en_mixed_input_first_page_count = 4", "general.cn_en_mixed_input_first_page_count", "1"},
    });
}

// The older paging_mode decides the defaults of three separate switches. The number 3 is not a
// string and counts as absent, so minus/equal stays on. The string "other" is present but names no
// known pair, so all three go off. In the third case paging_minus_equal = true adds a pair to the
// one that paging_mode selected.
TEST(SettingsReader, PagingKeysFollowTheLegacyPagingMode) {
    struct PagingCase {
        const char* file;
        bool minus_equal, comma_period, tab;
    };
    const PagingCase cases[] = {
        {"", true, false, false},
        {"[general]\npaging_mode = \",/.\"", false, true, false},
        {"[general]\npaging_mode = \",/.\"\npaging_minus_equal = true", true, true, false},
        {"[general]\npaging_mode = \"-/=\"", true, false, false},
        {"[general]\npaging_mode = \"Shift+Tab/Tab\"", false, false, true},
        {"[general]\npaging_mode = 3", true, false, false},
        {"[general]\npaging_mode = \"other\"", false, false, false},
    };
    for (const PagingCase& c : cases) {
        const Settings s = read_text(c.file);
        EXPECT_EQ(s.general.paging_minus_equal, c.minus_equal) << c.file;
        EXPECT_EQ(s.general.paging_comma_period, c.comma_period) << c.file;
        EXPECT_EQ(s.general.paging_tab, c.tab) << c.file;
        // Page Up and Page Down paging is independent of paging_mode and stays on in each case.
        EXPECT_TRUE(s.general.paging_page_up_down);
    }
}

// Covers the older switch_language list first and the hotkey texts after it.
TEST(SettingsReader, KeybindingLegacyAndHotkeys) {
    struct SwitchCase {
        const char* file;
        bool shift, ctrl_alt_space;
    };
    // An array replaces the defaults, so naming one key turns the other off, and an element that
    // is not a string is skipped. The plain string "Shift" is not an array and leaves both on. In
    // the last case the newer switch turns Shift on although the list is empty.
    const SwitchCase cases[] = {
        {"", true, true},
        {"[keybindings]\nswitch_language = [\"Ctrl+Space\"]", false, true},
        {"[keybindings]\nswitch_language = []", false, false},
        {"[keybindings]\nswitch_language = [\"Shift\", 4]", true, false},
        {"[keybindings]\nswitch_language = \"Shift\"", true, true},
        {"[keybindings]\nswitch_language = []\nswitch_language_shift = true", true, false},
    };
    for (const SwitchCase& c : cases) {
        const Settings s = read_text(c.file);
        EXPECT_EQ(s.keybindings.switch_language_shift, c.shift) << c.file;
        EXPECT_EQ(s.keybindings.switch_language_ctrl_alt_space, c.ctrl_alt_space) << c.file;
    }
    // The three outcomes for a hotkey: a wrong type gives the invalid marker, a missing key gives
    // the table's default, and a string is kept as it is, the empty one included.
    expect_cases({
        {"[keybindings]\ntoggle_full_width = 5", "keybindings.toggle_full_width", "\"!invalid\""},
        {"", "keybindings.toggle_full_width", "\"Ctrl+Shift+Space\""},
        {"[keybindings]\ntoggle_full_width = \"\"", "keybindings.toggle_full_width", "\"\""},
        {"[keybindings]\ntoggle_punctuation = \"Alt+Q\"", "keybindings.toggle_punctuation", "\"Alt+Q\""},
    });
}

// Covers checks on single keys and rules that join several. Word-to-character input is switched
// off while paging holds the keys it needs: minus_equal loses with the paging defaults and works
// once paging_minus_equal is false.
TEST(SettingsReader, InputKeys) {
    // Turning off both enumeration comma keys brings both back, while turning off backslash alone
    // is respected because slash is still on. session_backend is not checked, so "Anything" is
    // stored. A double-pinyin schema that cannot be registered, including one with the wrong case,
    // leaves "xiaohe".
    expect_cases({
        {"[input]\nschema = \"Wubi\"", "input.schema", "\"shuangpin\""},
        {"[input]\nschema = \"quanpin\"", "input.schema", "\"quanpin\""},
        {"[input]\nschema = \"wubi\"", "input.schema", "\"wubi\""},
        {"[input]\nmode = \"english\"", "input.mode", "\"chinese\""},
        {"[input]\nmode = \"japanese\"", "input.mode", "\"japanese\""},
        {"[input]\nword_to_character_keys = \"Minus_Equal\"", "input.word_to_character_keys", "\"brackets\""},
        {"[input]\nword_to_character = true\n[general]\npaging_brackets = true", "input.word_to_character",
         "false"},
        {"[input]\nword_to_character = true\n[general]\npaging_brackets = false", "input.word_to_character",
         "true"},
        {"[input]\nword_to_character = true\nword_to_character_keys = \"minus_equal\"", "input.word_to_character",
         "false"},
        {"[input]\nword_to_character = true\nword_to_character_keys = \"minus_equal\"\n[general]\npaging_minus_"
         "equal = false",
         "input.word_to_character", "true"},
        {"[input]\nenumeration_comma_backslash = false\nenumeration_comma_slash = false",
         "input.enumeration_comma_backslash", "true"},
        {"[input]\nenumeration_comma_backslash = false\nenumeration_comma_slash = false",
         "input.enumeration_comma_slash", "true"},
        {"[input]\nenumeration_comma_backslash = false", "input.enumeration_comma_backslash", "false"},
        {"[input]\nsession_backend = \"Anything\"", "input.session_backend", "\"Anything\""},
        {"[input]\nshuangpin_schema = \"ziranma\"", "input.shuangpin_schema", "\"ziranma\""},
        {"[input]\nshuangpin_schema = \"Ziranma\"", "input.shuangpin_schema", "\"xiaohe\""},
        {"[input]\nshuangpin_schema = \"custom/missing\"", "input.shuangpin_schema", "\"xiaohe\""},
        {"[input]\nshuangpin_schema = \"nonsense\"", "input.shuangpin_schema", "\"xiaohe\""},
    });
}

// The mask records the chosen pairs even while the main switch is off, so they are not lost when
// it is turned on again.
TEST(SettingsReader, FuzzyMaskIgnoresTheMainSwitch) {
    const Settings s = read_text("[input]\nfuzzy_z_zh = true\nfuzzy_an_ang = true\nfuzzy_pinyin = false");
    // The two pairs sit at bits 0 and 6, and 1 + 64 = 65 = 0x41. The numbers fix the order of the
    // key list, so moving a key breaks this test.
    EXPECT_EQ(s.input.fuzzy_mask, 0x41U);
    EXPECT_FALSE(s.input.fuzzy_pinyin);
    // The integer 1 counts as true, and this pair is bit 10: 1 << 10 = 0x400.
    EXPECT_EQ(read_text("[input]\nfuzzy_uan_uang = 1").input.fuzzy_mask, 0x400U);
}

// The slash key alone cannot be turned off, because uppercase entry is off by default and one of
// the two must remain. With uppercase on, slash = false is kept. Direct help codes force the
// mid-sentence ones off even when the file asks for both.
TEST(SettingsReader, HelpcodeRules) {
    expect_cases({
        {"[helpcode]\nshuangpin_direct_helpcode = true\nshuangpin_mid_sentence_helpcode = true",
         "helpcode.shuangpin_mid_sentence_helpcode", "false"},
        {"[helpcode]\nshuangpin_mid_sentence_helpcode = true", "helpcode.shuangpin_mid_sentence_helpcode", "true"},
        {"[helpcode]\nshuangpin_direct_helpcode_slash = false", "helpcode.shuangpin_direct_helpcode_slash", "true"},
        {"[helpcode]\nshuangpin_direct_helpcode_slash = false\nshuangpin_direct_helpcode_uppercase = true",
         "helpcode.shuangpin_direct_helpcode_slash", "false"},
        {"[frequency_adjustment]\ntrigger_count = 11", "frequency_adjustment.trigger_count", "1"},
        {"[frequency_adjustment]\nmode = \"Pin\"", "frequency_adjustment.mode", "\"promote\""},
    });
}

// Both schema names have the custom form, but only one has a table on disk, so the test tells an
// availability check apart from a check of the name alone.
TEST(SettingsReader, HelpcodeSchemasAreCheckedAgainstTheDataFolder) {
    testsupport::TempDir data;
    ReadContext context;
    context.data_folder = data.path();
    const std::string file =
        "[helpcode]\nshuangpin_helpcode_schema = \"custom/mine\"\nquanpin_helpcode_schema = \"custom/gone\"";
    // The table must be in place before the load, since the reader looks for it at that moment.
    testsupport::write_file(helpcode::custom_file_path(data.path(), helpcode::custom_schema_file_name("custom/mine")),
                            "");
    const Settings s = read_text(file, context);
    EXPECT_EQ(s.helpcode.shuangpin_helpcode_schema, "custom/mine");
    // The missing table leaves the default of this key alone and does not affect the other schema.
    EXPECT_EQ(s.helpcode.quanpin_helpcode_schema, "lantian");
}

// The fallback list depends on fonts already loaded: font "X" appears as its first name, and an
// empty font has gone back to the default before the list is built. A single space is not empty
// and is kept as a font name.
TEST(SettingsReader, AppearanceFontsAndLists) {
    // In the long array, the number, the second "A", the empty name and the names with a tab or
    // DEL are dropped, which leaves A and B. The preedit size follows the font size after its
    // check: a font size of 40 is refused, so both are 16, not 40. An explicit preedit size of 8
    // falls back to the font size 20.
    expect_cases({
        {"", "appearance.fallback_fonts", R"(["Noto Sans SC","Microsoft YaHei"])"},
        {"[appearance]\nfont = \"\"", "appearance.font", "\"Noto Sans SC\""},
        {"[appearance]\nfont = \" \"", "appearance.font", "\" \""},
        {"[appearance]\nfont = \"X\"", "appearance.fallback_fonts", R"(["X","Microsoft YaHei"])"},
        {"[appearance]\nfont = \"\"\ndefault_font = \"\"", "appearance.fallback_fonts",
         R"(["Noto Sans SC","Microsoft YaHei"])"},
        {"[appearance]\nfallback_fonts = []", "appearance.fallback_fonts", "[]"},
        {"[appearance]\nfallback_fonts = \"A\"", "appearance.fallback_fonts", R"(["Noto Sans SC","Microsoft YaHei"])"},
        {"[appearance]\nfallback_fonts = [\"A\", 3, \"B\", \"A\", \"\", \"Tab\\there\", \"Del\\u007f\"]",
         "appearance.fallback_fonts", R"(["A","B"])"},
        {"[appearance]\nfont_size = 40", "appearance.font_size", "16"},
        {"[appearance]\nfont_size = 40", "appearance.candidate_window_preedit_font_size", "16"},
        {"[appearance]\nfont_size = 20", "appearance.candidate_window_preedit_font_size", "20"},
        {"[appearance]\nfont_size = 20\ncandidate_window_preedit_font_size = 8",
         "appearance.candidate_window_preedit_font_size", "20"},
        {"[appearance]\ncandidate_window_preedit_font_size = 30", "appearance.candidate_window_preedit_font_size",
         "30"},
        {"[appearance]\ncand_text_color = \"\"", "appearance.cand_text_color", "\"auto\""},
        {"[appearance]\ncand_text_color = \"not a colour\"", "appearance.cand_text_color", "\"not a colour\""},
    });

    std::string many = "[appearance]\nfallback_fonts = [";
    // Writes F0 to F39, eight names more than the list may hold. The comma left after the last one
    // is legal in a TOML array.
    for (int i = 0; i < 40; ++i) many += "\"F" + std::to_string(i) + "\", ";
    many += "]";
    const Settings s = read_text(many);
    // ASSERT stops the test here on a wrong size, since back() on an empty list would be
    // undefined.
    ASSERT_EQ(s.appearance.fallback_fonts.size(), 32U);
    EXPECT_EQ(s.appearance.fallback_fonts.back(), "F31");

    // One byte over the limit of 256. Without its first character the name has exactly 256 bytes,
    // so a single load tests both sides: the long name is skipped and the shorter one is kept.
    std::string long_name(257, 'a');
    EXPECT_THAT(read_text("[appearance]\nfallback_fonts = [\"" + long_name + "\", \"" + long_name.substr(1) + "\"]")
                    .appearance.fallback_fonts,
                testing::ElementsAre(long_name.substr(1)));
}

// The two kinds of bad theme_mode differ: the number 1 is not a string and keeps the default
// "system", while the unknown string "Light" becomes "dark". For the preedit style the
// [appearance] key wins over the older [input] key, but only when it is a string, so the value 1
// lets "pinyin" from [input] through.
TEST(SettingsReader, AppearanceSkinThemesAndPreedit) {
    expect_cases({
        {"[appearance]\ncandidate_skin = \"Fluent\"", "appearance.candidate_skin", "\"fluent\""},
        {"[appearance]\ncandidate_skin = \"my-skin_2.0\"", "appearance.candidate_skin", "\"my-skin_2.0\""},
        {"[appearance]\ncandidate_skin = \"-skin\"", "appearance.candidate_skin", "\"fluent\""},
        {"[appearance]\ncandidate_skin = \"\"", "appearance.candidate_skin", "\"fluent\""},
        {"[appearance]\ntheme_mode = \"auto\"", "appearance.theme_mode", "\"system\""},
        {"[appearance]\ntheme_mode = \"light\"", "appearance.theme_mode", "\"light\""},
        {"[appearance]\ntheme_mode = \"Light\"", "appearance.theme_mode", "\"dark\""},
        {"[appearance]\ntheme_mode = 1", "appearance.theme_mode", "\"system\""},
        {"[appearance]\ntheme_cand = \"Dark\"", "appearance.theme_cand", "\"follow\""},
        {"[appearance]\ntheme_voice = \"dark\"", "appearance.theme_voice", "\"dark\""},
        {"[input]\ntsf_preedit_style = \"pinyin\"", "appearance.tsf_preedit_style", "\"pinyin\""},
        {"[input]\ntsf_preedit_style = \"pinyin\"\n[appearance]\ntsf_preedit_style = \"raw\"",
         "appearance.tsf_preedit_style", "\"raw\""},
        {"[input]\ntsf_preedit_style = \"pinyin\"\n[appearance]\ntsf_preedit_style = 1",
         "appearance.tsf_preedit_style", "\"pinyin\""},
        {"[appearance]\ntsf_preedit_style = \"Pinyin\"", "appearance.tsf_preedit_style", "\"raw\""},
        {"[appearance]\ntsf_preedit_style = \"empty\"", "appearance.tsf_preedit_style", "\"empty\""},
    });
    // 64 bytes is the longest id allowed, so 64 and 65 lie on the two sides of the limit.
    EXPECT_TRUE(config::is_valid_skin_id(std::string(64, 'a')));
    EXPECT_FALSE(config::is_valid_skin_id(std::string(65, 'a')));
    // The first character is encoded in UTF-8 as bytes outside a-z and 0-9, so the id already
    // fails on its first byte.
    EXPECT_FALSE(config::is_valid_skin_id("ünicode"));
}

// radical_mode takes its default from the older unicode_mode and overrules it when both are
// present. A retention that does not parse, such as "7d", leaves "forever", while "30d" is stored
// as text.
TEST(SettingsReader, UtilityAssociationStatistics) {
    expect_cases({
        {"[utility]\nunicode_mode = false", "utility.radical_mode", "false"},
        {"[utility]\nunicode_mode = false\nradical_mode = true", "utility.radical_mode", "true"},
        {"[statistics]\nretention = \"7d\"", "statistics.retention", "\"forever\""},
        {"[statistics]\nretention = \"30d\"", "statistics.retention", "\"30d\""},
        {"[statistics]\nenabled = 1", "statistics.enabled", "true"},
        {"[association]\nsentence_collocation_model = \"m.gram\"", "association.sentence_collocation_model",
         "\"m.gram\""},
    });
}

// Follows a token from the older single key to the entry of the selected provider, and checks when
// a migration is reported.
TEST(SettingsReader, VoiceTokensFollowTheSelectedProvider) {
    config::ReadOutcome outcome;
    // No provider is named, so the default doubao takes the single token. The polish flag stays
    // false because that side has no token to move.
    Settings s = read_settings(toml::parse("[voice_input]\nasr_token = \"T\""), {}, &outcome);
    EXPECT_EQ(s.voice_input.asr_provider, "doubao");
    EXPECT_EQ(s.voice_input.asr_tokens.at("doubao"), "T");
    EXPECT_EQ(s.voice_input.asr_token, "T");
    EXPECT_TRUE(outcome.migrate_asr_token);
    EXPECT_FALSE(outcome.migrate_polish_token);

    // Reuses the outcome, whose asr flag is still true from the load before. It must come back
    // false, so the reader has to overwrite the flags and not just set them.
    s = read_settings(toml::parse("[voice_input]\nasr_token = \"old\"\nasr_token_doubao = \"new\""), {}, &outcome);
    EXPECT_EQ(s.voice_input.asr_token, "new");
    EXPECT_FALSE(outcome.migrate_asr_token);

    // Both values count as placeholders and are stored as empty tokens, and with no single key to
    // fall back on, the token in force is empty too.
    s = read_text("[voice_input]\nasr_token_doubao = \"<placeholder>\"\nasr_token_groq = \"FAKESECRET_x\"");
    EXPECT_EQ(s.voice_input.asr_tokens.at("doubao"), "");
    EXPECT_EQ(s.voice_input.asr_tokens.at("groq"), "");
    EXPECT_EQ(s.voice_input.asr_token, "");

    // Provider ids with capitals still find their lower-case token entries, both for a token under
    // its own key and for one taken from the single key. The provider setting itself keeps its
    // spelling.
    s = read_text("[voice_input]\nasr_provider = \"Groq\"\nasr_token_groq = \"g\"\npolish_provider = \"OpenAI\"\n"
                  "polish_token = \"p\"");
    EXPECT_EQ(s.voice_input.asr_token, "g");
    EXPECT_EQ(s.voice_input.polish_token, "p");
    EXPECT_EQ(s.voice_input.polish_tokens.at("openai"), "p");
    EXPECT_EQ(s.voice_input.asr_provider, "Groq") << "stored as written";
}

TEST(SettingsReader, VoiceEndpointsAndTexts) {
    using voice::kDoubaoStreamingEndpoint;
    using voice::kSiliconflowTranscriptionEndpoint;
    // Strings instead of char pointers, because one of the texts is joined together from an
    // endpoint constant.
    struct EndpointCase {
        std::string file;
        std::string endpoint;
    };
    // The third case has doubao selected while the file still names the Siliconflow endpoint: the
    // Doubao endpoint is put in force instead. The id is compared as written here, so "Doubao"
    // gets the Siliconflow default. An address of the user's own is kept.
    const EndpointCase cases[] = {
        {"", kDoubaoStreamingEndpoint},
        {"[voice_input]\nasr_provider = \"groq\"", kSiliconflowTranscriptionEndpoint},
        {std::string("[voice_input]\nasr_endpoint = \"") + kSiliconflowTranscriptionEndpoint + "\"",
         kDoubaoStreamingEndpoint},
        {"[voice_input]\nasr_provider = \"Doubao\"", kSiliconflowTranscriptionEndpoint},
        {"[voice_input]\nasr_endpoint = \"wss://mine.example/x\"", "wss://mine.example/x"},
    };
    for (const EndpointCase& c : cases) EXPECT_EQ(read_text(c.file).voice_input.asr_endpoint, c.endpoint) << c.file;

    // With no auth mode in the file, a real app key selects "legacy", and without one the mode is
    // "api_key". The older prompt id "custom" becomes "custom_1", but "custom_4" is refused.
    // notification_sound is the default for both sounds, so an explicit start_sound leaves
    // end_sound at false.
    expect_cases({
        {"[voice_input]\ndoubao_auth_mode = \"LEGACY\"", "voice_input.doubao_auth_mode", "\"legacy\""},
        {"", "voice_input.doubao_auth_mode", "\"api_key\""},
        {"[voice_input]\nasr_app_key = \"real\"", "voice_input.doubao_auth_mode", "\"legacy\""},
        {"[voice_input]\npolish_prompt_id = \"custom\"", "voice_input.polish_prompt_id", "\"custom_1\""},
        {"[voice_input]\npolish_prompt_id = \"custom_4\"", "voice_input.polish_prompt_id", "\"cleanup\""},
        {"[voice_input]\npolish_prompt = \"P\"", "voice_input.polish_prompt_custom_1", "\"P\""},
        {"[voice_input]\npolish_prompt = \"P\"\npolish_prompt_custom_1 = \"\"", "voice_input.polish_prompt_custom_1",
         "\"P\""},
        {"[voice_input]\npolish_thinking = \"Max\"", "voice_input.polish_thinking", "\"disabled\""},
        {"[voice_input]\nnotification_sound = false\nstart_sound = true", "voice_input.start_sound", "true"},
        {"[voice_input]\nnotification_sound = false\nstart_sound = true", "voice_input.end_sound", "false"},
        {"[voice_input]\ncommit_mode = \"SendInput\"", "voice_input.commit_mode", "\"tsf\""},
        {"[voice_input]\ncommit_mode = \"ctrl_v\"", "voice_input.commit_mode", "\"ctrl_v\""},
    });
}

TEST(SettingsReader, AiProviderTokensEndpointsAndModels) {
    // The provider id is stored lowered, unlike the voice providers, which keep their spelling.
    Settings s = read_text("[ai_assistant]\nprovider = \"DeepSeek\"");
    EXPECT_EQ(s.ai_assistant.provider, "deepseek");
    // Without a catalogue "mine" is not a known id, so the default provider stays. The next load
    // succeeds with the same id because its context lists it.
    EXPECT_EQ(read_text("[ai_assistant]\nprovider = \"mine\"").ai_assistant.provider, "deepseek");

    ReadContext with_catalogue;
    with_catalogue.catalogue = {{"mine", "Mine", "https://mine.example/v1", "", "mine-model"}};
    // The text gives just a token. Endpoint, model and entry name must therefore come from the
    // catalogue.
    s = read_text("[ai_assistant]\nprovider = \"mine\"\ntoken_mine = \"tm\"", with_catalogue);
    EXPECT_EQ(s.ai_assistant.provider, "mine");
    EXPECT_EQ(s.ai_assistant.token, "tm");
    EXPECT_EQ(s.ai_assistant.endpoint, "https://mine.example/v1");
    EXPECT_EQ(s.ai_assistant.model, "mine-model");
    EXPECT_EQ(s.ai_assistant.catalogue_entry.name, "Mine");

    // An empty own key counts as unset, so the older single token is used and also stored in the
    // provider's entry.
    s = read_text("[ai_assistant]\ntoken = \"t\"\ntoken_deepseek = \"\"");
    EXPECT_EQ(s.ai_assistant.token, "t");
    EXPECT_EQ(s.ai_assistant.token_by_provider.at("deepseek"), "t");
    // A placeholder in the single key is not taken over. The openai token is loaded although that
    // provider is not selected.
    s = read_text("[ai_assistant]\ntoken = \"<t>\"\ntoken_openai = \"o\"");
    EXPECT_EQ(s.ai_assistant.token, "");
    EXPECT_EQ(s.ai_assistant.token_by_provider.at("openai"), "o");

    // The retired model is ignored under the provider's own key and, in the next load, under the
    // flat key. Both give the default model, while another flat model is accepted.
    s = read_text("[ai_assistant]\nprovider = \"groq\"\nmodel_groq = \"llama-3.3-70b-versatile\"");
    EXPECT_EQ(s.ai_assistant.model, "qwen/qwen3.8-27b");
    s = read_text("[ai_assistant]\nprovider = \"groq\"\nmodel = \"llama-3.3-70b-versatile\"");
    EXPECT_EQ(s.ai_assistant.model, "qwen/qwen3.8-27b");
    s = read_text("[ai_assistant]\nprovider = \"groq\"\nmodel = \"mine\"");
    EXPECT_EQ(s.ai_assistant.model, "mine");

    // An endpoint key that is present but empty does not block the flat endpoint.
    s = read_text("[ai_assistant]\nprovider = \"openai\"\nendpoint = \"https://flat.example\"\nendpoint_openai = \"\"");
    EXPECT_EQ(s.ai_assistant.endpoint, "https://flat.example");
    // The flat endpoint goes to the selected provider alone, so openai must still have its
    // built-in one.
    s = read_text("[ai_assistant]\nprovider = \"deepseek\"\nendpoint = \"https://flat.example\"");
    EXPECT_EQ(s.ai_assistant.endpoint_by_provider.at("openai"), ai_providers::default_endpoint("openai"));
    EXPECT_EQ(s.ai_assistant.endpoint, "https://flat.example");

    // A file that selects another provider without naming its endpoint must not send that
    // provider's token to DeepSeek's host.
    s = read_text("[ai_assistant]\nprovider = \"openai\"");
    EXPECT_EQ(s.ai_assistant.endpoint, ai_providers::default_endpoint("openai"));
    EXPECT_EQ(s.ai_assistant.model, "gpt-4o-mini");
}

// Prompt ids select among three texts. Choosing "custom_2" without a text gives an empty prompt
// and not the first one. The older prompt key fills the first prompt when prompt_custom_1 is
// absent, and loses to it when both are present.
TEST(SettingsReader, AiPromptsAndLimits) {
    expect_cases({
        {"[ai_assistant]\ncandidate_limit = 0", "ai_assistant.candidate_limit", "3"},
        {"[ai_assistant]\ncandidate_limit = 10", "ai_assistant.candidate_limit", "10"},
        {"[ai_assistant]\nthinking = \"high\"", "ai_assistant.thinking", "\"high\""},
        {"[ai_assistant]\nprompt_id = \"custom_2\"", "ai_assistant.prompt", "\"\""},
        {"[ai_assistant]\nprompt_id = \"custom_3\"\nprompt_custom_3 = \"three\"", "ai_assistant.prompt",
         "\"three\""},
        {"[ai_assistant]\nprompt = \"older\"", "ai_assistant.prompt", "\"older\""},
        {"[ai_assistant]\nprompt = \"older\"\nprompt_custom_1 = \"one\"", "ai_assistant.prompt", "\"one\""},
    });
    ReadContext context;
    // A text that differs from the built-in prompt shows that the reader takes its default from
    // the context.
    context.prompt_in_force = "kept from before";
    EXPECT_EQ(read_text("", context).ai_assistant.prompt, "kept from before");
    EXPECT_EQ(read_text("").ai_assistant.prompt, ai_providers::default_system_prompt());
}

// Checks how a provider name and the enabled switches of the separate services are brought into
// agreement.
TEST(SettingsReader, TranslationProviderAndNetwork) {
    struct TranslationCase {
        const char* file;
        const char* provider;
        bool tencent, niutrans, custom;
    };
    // A known name decides: "ai" turns the service switches off, and "tencent" turns its own on.
    // Without a name the switches decide, with niutrans ahead of custom and custom ahead of
    // tencent. Tencent may stay enabled beside custom, as the fourth case shows. "AI" in capitals
    // is not a known name, so the enabled custom service is chosen.
    const TranslationCase cases[] = {
        {"", "tencent", false, false, false},
        {"[tencent_tmt]\nenabled = true", "tencent", true, false, false},
        {"[niutrans]\nenabled = true\n[custom_translation]\nenabled = true", "niutrans", false, true, false},
        {"[custom_translation]\nenabled = true\n[tencent_tmt]\nenabled = true", "custom", true, false, true},
        {"[translation]\nprovider = \"ai\"\n[niutrans]\nenabled = true\n[tencent_tmt]\nenabled = true", "ai", false,
         false, false},
        {"[translation]\nprovider = \"tencent\"", "tencent", true, false, false},
        {"[translation]\nprovider = \"AI\"\n[custom_translation]\nenabled = true", "custom", false, false, true},
    };
    for (const TranslationCase& c : cases) {
        const Settings s = read_text(c.file);
        EXPECT_EQ(s.translation.provider, c.provider) << c.file;
        EXPECT_EQ(s.translation.tencent.enabled, c.tencent) << c.file;
        EXPECT_EQ(s.translation.niutrans.enabled, c.niutrans) << c.file;
        EXPECT_EQ(s.translation.custom.enabled, c.custom) << c.file;
    }
    // The proxy text loses its outer whitespace, the http scheme and the final slash, and port
    // 0080 becomes 80, while the host keeps its capital letter. An https proxy is refused and
    // gives an empty text. The unknown proxy mode "manual" leaves "system".
    expect_cases({
        {"[tencent_tmt]\nregion = \"\"", "tencent_tmt.region", "\"ap-guangzhou\""},
        {"[tencent_tmt]\ntarget_language = \"EN\"", "tencent_tmt.target_language", "\"en\""},
        {"[tencent_tmt]\ntarget_language = \"ja\"", "tencent_tmt.target_language", "\"ja\""},
        {"[network]\nproxy_mode = \"manual\"", "network.proxy_mode", "\"system\""},
        {"[network]\nproxy_mode = \"custom\"", "network.proxy_mode", "\"custom\""},
        {"[network]\nproxy_server = \" HTTP://Proxy:0080/\\t\"", "network.proxy_server", "\"Proxy:80\""},
        {"[network]\nproxy_server = \"https://proxy:1080\"", "network.proxy_server", "\"\""},
    });
}

// Guards against defaults drifting apart: a fallback in the reader that differs from the initial
// value in Settings makes the final comparison fail.
TEST(SettingsReader, EmptyFileGivesTheDefaultRecord) {
    Settings loaded = read_text("");
    const Settings defaults;
    // Maps that a load always fills with one entry per provider.
    for (auto& [id, token] : loaded.voice_input.asr_tokens) EXPECT_EQ(token, "") << id;
    for (auto& [id, token] : loaded.voice_input.polish_tokens) EXPECT_EQ(token, "") << id;
    for (auto& [id, token] : loaded.ai_assistant.token_by_provider) EXPECT_EQ(token, "") << id;
    // A default record has no token entries, so the maps are emptied once their values have been
    // checked. Otherwise the records would differ by their keys alone.
    loaded.voice_input.asr_tokens.clear();
    loaded.voice_input.polish_tokens.clear();
    loaded.ai_assistant.token_by_provider.clear();
    // An empty first prompt takes the prompt in force.
    EXPECT_EQ(loaded.ai_assistant.prompt_custom_1, ai_providers::default_system_prompt());
    // The default record leaves this prompt empty, so the text filled in by the load is checked
    // first and then removed.
    loaded.ai_assistant.prompt_custom_1.clear();
    EXPECT_EQ(loaded, defaults);
}

}  // namespace
