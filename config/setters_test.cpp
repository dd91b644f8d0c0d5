/*
 * Runs the settings setters against a real config.toml and judges each call by its return value,
 * the value the getters then report and the text held in the file. Refusals go mostly through
 * changed(), which also compares the file's bytes before and after. Keys reach their setters
 * directly or as typed text through set_setting_from_text, which lets several tests walk the key
 * table or the settings dump instead of naming keys. The file, the process-wide settings record
 * and the posts of candidate_host_ are shared state, so tests reset them where a case needs a
 * known start. After a file is written behind the setters' back, invalidate() and then
 * reload_if_changed() must run before the getters are asked.
 */
#include "config/setters.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/ai_writers.h"
#include "config/settings_dump.h"
#include "config/settings_schema.h"
#include "config/text_setters.h"
#include "config/theme_mode.h"
#include "config/translation_writers.h"
#include "config/voice_writers.h"
#include "config/writer_test_fixture.h"
#include "catalogues/shuangpin_layout.h"
#include "platform/window_messages.h"

namespace {

using testing::ElementsAre;
namespace fs = std::filesystem;

// Base of the tests here. Later assertions lean on the declared defaults, such as the font "Noto
// Sans SC" or the input mode "chinese", so changing a default in the key declarations can break
// tests that never set that key.
class SettersTest : public writertest::WriterTest {
protected:
    // The starting file holds a comment and no key, so values come from the defaults, and a
    // refused first write still has bytes to be compared with.
    SettersTest() { start_with("# my settings\n"); }

    // Runs the setter and checks that a refusal left the file byte for byte as it was.
    template <typename F>
    bool changed(F&& setter) {
        // Must be read before the setter runs; afterwards there would be nothing to compare a
        // half-made edit with.
        const std::string before = file_text();
        const bool result = setter();
        // An accepted call is not compared, since it may well write the same bytes again. EXPECT
        // is used because ASSERT macros return without a value and cannot stand in a function that
        // returns bool.
        if (!result) {
            EXPECT_EQ(file_text(), before);
        }
        return result;
    }

    // Overload resolution sorts the generated setters: one that takes and returns bool, with a
    // bool getter, matches this function exactly and is preferred over the template below, while
    // setters of other types fall to the empty template. A failed ASSERT leaves just this helper,
    // so the remaining keys are still tested.
    void expect_switch_writes_and_stores(bool (*set)(bool), bool (*get)(), const char* section,
                                         const char* key) {
        // Writing the opposite of the current value makes the test independent of the key's
        // default, and a setter that does nothing cannot pass.
        const bool flipped = !get();
        ASSERT_TRUE(set(flipped)) << key;
        EXPECT_EQ(get(), flipped) << key;
        EXPECT_EQ(stored(section, key), flipped ? "true" : "false") << key;
    }
    // The generated setters of numbers and texts are covered by the test of declared values.
    template <typename Value, typename Result>
    void expect_switch_writes_and_stores(bool (*)(Value), Result (*)(), const char*, const char*) {}
};

// The macro turns each key with a generated setter into one helper call, so a newly declared
// switch is tested without touching this test. CONFIG_IF_GENERATED_SETTER drops the keys whose api
// is not "set", for which no function of that name need exist.
TEST_F(SettersTest, EveryPlainSwitchWritesAndStores) {
#define EXPECT_SWITCH_WRITES_AND_STORES(T, key, type, default_, api, check, ...) \
    CONFIG_IF_GENERATED_SETTER(                                                  \
        api, expect_switch_writes_and_stores(                                    \
                 &config::CONFIG_PASTE(set_, CONFIG_ACCESSOR(key, __VA_ARGS__)), \
                 &config::CONFIG_ACCESSOR(key, __VA_ARGS__), CONFIG_SECTION(T), #key);)
    CONFIG_FOR_EACH_KEY(EXPECT_SWITCH_WRITES_AND_STORES)
#undef EXPECT_SWITCH_WRITES_AND_STORES
}

// Sets a key the way settings tools do, by "section.key" with the value as typed; nullopt for a
// key that no program writes.
std::optional<bool> set_as_typed(const config::KeySpec& spec, const std::string& text) {
    // The name is joined with a dot, so section "appearance" and key "font_size" become
    // "appearance.font_size".
    const auto result =
        config::set_setting_from_text(std::string(spec.section) + "." + std::string(spec.key), text);
    // Keeps "has no writer" apart from "was refused": the first gives nullopt, the second an
    // optional that holds false.
    if (!result.writable) return std::nullopt;
    return result.accepted;
}

// Stream output drops trailing zeros, so the double 12.0 becomes "12", which a whole-number key
// can take, while 0.75 stays "0.75". std::to_string would give "12.000000".
std::string number_text(double number) {
    std::ostringstream out;
    out << number;
    return out.str();
}

// Derives its samples from each declaration: every listed text, or both ends of a range, must be
// taken, and near misses must be refused with the file unchanged. Keys with neither kind of check
// are passed over.
TEST_F(SettersTest, EverySetterTakesExactlyTheDeclaredValues) {
    int checked = 0;
    for (const config::KeySpec& spec : config::key_table()) {
        const std::string name = std::string(spec.section) + "." + std::string(spec.key);
        std::vector<std::string> accepted;
        std::vector<std::string> refused;
        if (spec.check.rule == config::KeyRule::one_of) {
            for (const std::string_view text : spec.check.allowed) accepted.emplace_back(text);
            // front() needs a non-empty list, so a one_of key has to declare at least one text.
            const std::string first(spec.check.allowed.front());
            // Near misses for exact matching. For a first text "30d" the refused ones are "",
            // "30dx", " 30d" and, from the loop below, "30D".
            refused = {"", first + "x", " " + first};
            std::string upper = first;
            // The cast to unsigned char is needed because toupper is undefined for negative char
            // values.
            for (char& c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            refused.push_back(upper);
        } else if (spec.check.rule == config::KeyRule::range) {
            // One step outside the range is the closest wrong value: 12 to 32 gives 11 and 33 for
            // a whole number, 0.75 to 1.5 gives 0.74 and 1.51 for a double.
            const double step = std::holds_alternative<config::DoubleField>(spec.field) ? 0.01 : 1;
            accepted = {number_text(spec.check.lo), number_text(spec.check.hi)};
            refused = {number_text(spec.check.lo - step), number_text(spec.check.hi + step)};
        } else {
            continue;
        }
        // Only nullopt skips the key. An optional holding false still converts to true here, so a
        // writable key that refuses its first declared value goes on and fails in the loop below.
        if (!set_as_typed(spec, accepted.front())) continue;  // no setter
        ++checked;
        // Comparing the optional with true fails for a refusal and for nullopt alike.
        for (const std::string& text : accepted)
            EXPECT_EQ(set_as_typed(spec, text), true) << name << " = " << text;
        for (const std::string& text : refused) {
            // A near miss can itself be declared, for instance when the list holds an empty text
            // or the first text has no letters to capitalise; such a sample is no refusal case.
            if (std::find(accepted.begin(), accepted.end(), text) != accepted.end()) continue;
            // value_or(true) makes a writer that vanishes between two calls count as a failure
            // instead of passing as a refusal.
            EXPECT_FALSE(changed([&] { return set_as_typed(spec, text).value_or(true); }))
                << name << " = " << text;
        }
        // The command line says what the key takes whenever the declaration refuses a value.
        for (const std::string& text : refused) {
            if (std::find(accepted.begin(), accepted.end(), text) != accepted.end()) continue;
            EXPECT_TRUE(config::refusal_reason(name, text).starts_with("takes "))
                << name << " = " << text;
        }
    }
    // Without this floor the test would pass with nothing checked if the lookup of writers stopped
    // finding keys.
    EXPECT_GE(checked, 40);
}

// Hand-picked values next to the limits, including the setters that take a name as well as a
// value; for those a wrong name is refused just like a wrong value.
TEST_F(SettersTest, RangesAndChoices) {
    EXPECT_TRUE(config::set_font_size(12));
    EXPECT_EQ(stored("appearance", "font_size"), "12");
    EXPECT_EQ(config::font_size(), 12);
    EXPECT_FALSE(changed([] { return config::set_font_size(33); }));
    // changed() looks at the file alone, so the record is checked here: a refused 33 must leave
    // the 12 in it.
    EXPECT_EQ(config::font_size(), 12);
    EXPECT_FALSE(changed([] { return config::set_page_size(2); }));
    EXPECT_TRUE(config::set_floating_toolbar_auto_hide_delay(60));
    EXPECT_FALSE(changed([] { return config::set_candidate_window_layout("Vertical"); }));
    EXPECT_TRUE(config::set_settings_window_linger("forever"));
    EXPECT_EQ(stored("appearance", "settings_window_linger"), "forever");
    EXPECT_FALSE(changed([] { return config::set_input_mode("Japanese"); }));
    EXPECT_FALSE(
        changed([] { return config::set_frequency_adjustment_number("trigger_count", 0); }));
    EXPECT_TRUE(config::set_frequency_adjustment_number("linear_step", 10));
    EXPECT_EQ(stored("frequency_adjustment", "linear_step"), "10");
    // "pin" is a valid value, as the next line shows, so the capital in "Mode" alone causes the
    // refusal.
    EXPECT_FALSE(changed([] { return config::set_frequency_adjustment_text("Mode", "pin"); }));
    EXPECT_TRUE(config::set_frequency_adjustment_text("mode", "pin"));
    EXPECT_EQ(config::frequency_adjustment(), "pin");
    EXPECT_FALSE(changed([] { return config::set_statistics_retention("7d"); }));
    EXPECT_TRUE(config::set_statistics_retention("90d"));
    EXPECT_FALSE(changed([] { return config::set_floating_toolbar_button("clock", true); }));
    // The button name is the tail of its key: "screen_keyboard" is stored as
    // floating_toolbar_screen_keyboard.
    EXPECT_TRUE(config::set_floating_toolbar_button("screen_keyboard", true));
    EXPECT_EQ(stored("general", "floating_toolbar_screen_keyboard"), "true");
}

TEST_F(SettersTest, TextChecks) {
    EXPECT_FALSE(changed([] {
        // The literal is split because a hex escape runs on through every hex digit that follows,
        // and F, e, e and d are all hex digits. Adjacent literals are joined after the escapes are
        // read, so the text is a form feed followed by "Feed".
        return config::set_font(
            "Form\x0c"
            "Feed");
    })) << "the edited file would not parse";
    EXPECT_EQ(config::font(), "Noto Sans SC");
    // One byte over the limit of 64. The limit counts UTF-8 bytes, so a name in Chinese characters
    // reaches it at about a third as many characters.
    EXPECT_FALSE(changed([] { return config::set_font(std::string(65, 'a')); }));
    EXPECT_TRUE(config::set_font("思源黑体 \"Bold\""));
    // stored() shows the text as escaped in the file, with a backslash before each quote, while
    // the getter returns the plain text.
    EXPECT_EQ(stored("appearance", "font"), "思源黑体 \\\"Bold\\\"");
    EXPECT_EQ(config::font(), "思源黑体 \"Bold\"");

    // An empty colour is accepted but not stored as empty; the file gets the word "auto".
    EXPECT_TRUE(config::set_cand_text_color(""));
    EXPECT_EQ(stored("appearance", "cand_text_color"), "auto");
    EXPECT_TRUE(config::set_cand_text_color("#aBc12F"));
    // One digit short, one letter outside a to f, and the right word in capitals.
    for (const char* bad : {"#abc12", "#abc12g", "AUTO"})
        EXPECT_FALSE(changed([&] { return config::set_cand_text_color(bad); })) << bad;
    EXPECT_FALSE(changed([] { return config::set_candidate_skin("Fluent"); }));
    EXPECT_TRUE(config::set_candidate_skin("my-skin_2.0"));
}

// Covers the entry limit, the dropping of repeats and the check of each entry. One bad entry
// refuses the whole list, so "A" is not saved on its own.
TEST_F(SettersTest, FallbackFonts) {
    std::vector<std::string> many(32);
    // The names differ so that dropping repeats cannot shorten the list: adding "F32" really makes
    // 33 entries against a limit of 32.
    for (size_t i = 0; i < many.size(); ++i) many[i] = "F" + std::to_string(i);
    EXPECT_TRUE(config::set_fallback_fonts(many));
    many.push_back("F32");
    EXPECT_FALSE(changed([&] { return config::set_fallback_fonts(many); }));
    EXPECT_TRUE(config::set_fallback_fonts({"A", "B", "A"}));
    // The first of two equal names keeps its place, so A, B, A becomes A, B.
    EXPECT_EQ(stored("appearance", "fallback_fonts"), "[\"A\", \"B\"]");
    EXPECT_THAT(config::fallback_fonts(), ElementsAre("A", "B"));
    EXPECT_FALSE(changed([] { return config::set_fallback_fonts({"A", ""}); }));
    EXPECT_FALSE(changed([] { return config::set_fallback_fonts({"A\tB"}); }));
    // An empty list is a valid choice and is written as "[]".
    EXPECT_TRUE(config::set_fallback_fonts({}));
    EXPECT_EQ(stored("appearance", "fallback_fonts"), "[]");
}

// 1.125, 0.875 and 1.375 lie exactly halfway between two steps and are exact in binary, so they
// are true ties; each goes to the step nearer 1.0. By contrast 1.4 is 0.10 from 1.5 and 0.15 from
// 1.25, so it goes up. NaN is accepted although it lies in no range, and becomes 1.0.
TEST_F(SettersTest, ToolbarScaleSnaps) {
    const std::pair<double, const char*> cases[] = {
        {1.1, "1.0"},
        {1.125, "1.0"},
        {0.875, "1.0"},
        {1.375, "1.25"},
        {1.4, "1.5"},
        {0.75, "0.75"},
        {std::numeric_limits<double>::quiet_NaN(), "1.0"},
    };
    for (const auto& [scale, text] : cases) {
        ASSERT_TRUE(config::set_floating_toolbar_scale(scale)) << scale;
        EXPECT_EQ(stored("general", "floating_toolbar_scale"), text) << scale;
    }
    // The range is checked on the value as given, before snapping; otherwise 0.74 would be rounded
    // to 0.75 and 1.6 to 1.5 and both would be taken.
    EXPECT_FALSE(changed([] { return config::set_floating_toolbar_scale(0.74); }));
    EXPECT_FALSE(changed([] { return config::set_floating_toolbar_scale(1.6); }));
}

TEST_F(SettersTest, Hotkeys) {
    // A copy of the hotkeys as loaded. The conflict checks below compare against this copy, so
    // they change nothing and do not depend on each other.
    const auto current = config::hotkeys();
    // A combination held by a fixed function is refused for each of the three toggles, and the
    // returned text is the holder's name, ready to be shown.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(config::hotkey_conflict(i, "Ctrl+Shift+KeyF", current), "简繁切换");
    EXPECT_EQ(config::hotkey_conflict(0, "Ctrl+F9", current), "语音输入");
    // These four break the form in different ways: a modifier other than Ctrl and Shift, a key
    // name in the wrong case, Shift without Ctrl, and two keys. They share one reason, as the form
    // is judged before any clash.
    EXPECT_EQ(config::hotkey_conflict(0, "Alt+KeyA", current), "快捷键格式无效");
    EXPECT_EQ(config::hotkey_conflict(0, "Ctrl+keya", current), "快捷键格式无效");
    EXPECT_EQ(config::hotkey_conflict(0, "Shift+KeyA", current), "快捷键格式无效");
    EXPECT_EQ(config::hotkey_conflict(0, "Ctrl+KeyA+KeyB", current), "快捷键格式无效");
    // Another toggle's hotkey is a conflict, but a toggle may be given the one it already has, so
    // saving an unchanged hotkey is not refused.
    EXPECT_EQ(config::hotkey_conflict(2, current[0], current), "IPA 音标");
    EXPECT_EQ(config::hotkey_conflict(0, current[0], current), "");

    config::ParsedHotkey parsed;
    ASSERT_TRUE(config::parse_hotkey("Ctrl+Shift+F12", parsed));
    EXPECT_EQ(parsed.modifiers, 3);
    // Virtual-key codes for F1 to F12 run on from 0x70, so F12 is 0x70 + 11 = 0x7B. For digits the
    // code is the ASCII character, so Digit7 is 0x37.
    EXPECT_EQ(parsed.key, 0x7Bu);
    EXPECT_EQ(config::parse_key_name("Backquote"), 0xC0u);
    EXPECT_EQ(config::parse_key_name("Digit7"), 0x37u);
    EXPECT_EQ(config::parse_key_name("F0"), 0u);

    EXPECT_FALSE(changed([] { return config::set_hotkey(1, "Ctrl+Shift+KeyF"); }));
    // There are three toggle hotkeys, numbered 0 to 2; index 3 has to be refused, not used to
    // reach into the array.
    EXPECT_FALSE(changed([] { return config::set_hotkey(3, "Ctrl+KeyA"); }));
    // An empty text removes the hotkey and is stored as an empty string.
    EXPECT_TRUE(config::set_hotkey(0, ""));
    EXPECT_EQ(stored("keybindings", "toggle_english_candidates"), "");
    EXPECT_EQ(config::hotkeys()[0], "");
    EXPECT_TRUE(config::set_hotkey(1, "Ctrl+Shift+Digit1"));
    EXPECT_EQ(config::hotkeys()[1], "Ctrl+Shift+Digit1");
}

// The steps build on each other: each switch is refused or gives way according to what the earlier
// lines left on, so they cannot be reordered.
TEST_F(SettersTest, HelpcodeRules) {
    // Only the semicolon end-of-input trigger is on by default.
    EXPECT_FALSE(changed([] { return config::set_shuangpin_helpcode_trigger_semicolon(false); }));
    // A second end-of-input trigger has to be on before the semicolon may go off, as the refusal
    // above shows. Afterwards the backtick is the last one left.
    ASSERT_TRUE(config::set_shuangpin_helpcode_trigger_backtick(true));
    ASSERT_TRUE(config::set_shuangpin_helpcode_trigger_semicolon(false));
    // The mid-sentence backtick is on by default: switching the end-of-input one on clears it in
    // one save.
    ASSERT_TRUE(config::set_shuangpin_mid_sentence_helpcode_backtick(true));
    ASSERT_TRUE(config::set_shuangpin_helpcode_trigger_backtick(true));
    EXPECT_EQ(stored("helpcode", "shuangpin_mid_sentence_helpcode_backtick"), "false");
    // The mid-sentence backtick takes the character from the end-of-input side. Since the
    // semicolon is off by now, no end-of-input trigger remains; the rule that one stays on guards
    // direct switch-offs, not this giving way.
    ASSERT_TRUE(config::set_shuangpin_mid_sentence_helpcode_backtick(true));
    EXPECT_EQ(stored("helpcode", "shuangpin_helpcode_trigger_backtick"), "false");
    EXPECT_FALSE(config::shuangpin_helpcode_trigger_backtick())
        << "may leave no end-of-input trigger on";

    // The slash is the one variant on at this point, so it is refused; once the upper-case variant
    // is on, the same call succeeds.
    EXPECT_FALSE(changed([] { return config::set_shuangpin_direct_helpcode_slash(false); }));
    ASSERT_TRUE(config::set_shuangpin_direct_helpcode_uppercase(true));
    EXPECT_TRUE(config::set_shuangpin_direct_helpcode_slash(false));

    // Switched on first so that the direct help code has something to exclude; the file and the
    // record must both show it going off.
    ASSERT_TRUE(config::set_shuangpin_mid_sentence_helpcode(true));
    ASSERT_TRUE(config::set_shuangpin_direct_helpcode(true));
    EXPECT_FALSE(config::shuangpin_mid_sentence_helpcode());
    EXPECT_EQ(stored("helpcode", "shuangpin_mid_sentence_helpcode"), "false");

    EXPECT_FALSE(changed([] { return config::set_quanpin_helpcode_schema("custom/none"); }));
}

TEST_F(SettersTest, FuzzyAndPagingRules) {
    ASSERT_TRUE(config::set_fuzzy_pinyin(true));
    // Each fuzzy pair has one bit, and 0x7FF is eleven bits set: the first switch-on turned on all
    // eleven pairs.
    EXPECT_EQ(config::fuzzy_pinyin_mask(), 0x7FFu);
    EXPECT_EQ(stored("input", "fuzzy_seeded"), "true");
    EXPECT_EQ(stored("input", "fuzzy_uan_uang"), "true");
    ASSERT_TRUE(config::set_fuzzy_pair("fuzzy_n_l", false));
    // fuzzy_n_l is bit 3, value 0x8, so the mask drops from 0x7FF to 0x7F7 and the other ten pairs
    // stay on.
    EXPECT_EQ(config::fuzzy_pinyin_mask(), 0x7FFu & ~0x8u);
    // Off and on again: fuzzy_seeded is already true in the file, so the pair switched off by hand
    // is not turned on a second time.
    ASSERT_TRUE(config::set_fuzzy_pinyin(false));
    ASSERT_TRUE(config::set_fuzzy_pinyin(true));
    EXPECT_EQ(stored("input", "fuzzy_n_l"), "false") << "seeding happens once";
    EXPECT_FALSE(config::set_fuzzy_pair("fuzzy_x", true));

    // The slash goes off while the backslash is still on. After that the backslash is the last one
    // and is refused.
    ASSERT_TRUE(config::set_enumeration_comma_slash(false));
    EXPECT_FALSE(changed([] { return config::set_enumeration_comma_backslash(false); }))
        << "one stays on";

    // Both features want the bracket keys, and the one switched on last gets them: paging by
    // brackets turns the word-to-character switch off.
    ASSERT_TRUE(config::set_word_to_character_and_keys(true, "brackets"));
    ASSERT_TRUE(config::set_paging_brackets(true));
    EXPECT_FALSE(config::word_to_character());
    EXPECT_EQ(stored("input", "word_to_character"), "false");
    // Here word-to-character is the later one and takes minus and equal from paging. Paging by
    // brackets uses other keys and is left on.
    ASSERT_TRUE(config::set_word_to_character_and_keys(true, "minus_equal"));
    EXPECT_FALSE(config::paging_minus_equal());
    EXPECT_TRUE(config::paging_brackets());
    ASSERT_TRUE(config::set_paging_brackets(true));
    EXPECT_TRUE(config::word_to_character()) << "other keys: the switch stays";
    EXPECT_FALSE(config::set_word_to_character_keys("tab"));
}

// Every save is announced: the switch that gives way goes off in a save of its own, and a batch
// is written whole and announced also when the file holds its values already.
TEST_F(SettersTest, CoupledSettersSaveAndAnnounceEveryWrite) {
    // Puts the switches into the state in which the cases marked unchanged really write what is
    // there already, and in which mid-sentence help codes are on for the first case.
    ASSERT_TRUE(config::set_shuangpin_mid_sentence_helpcode(true));
    ASSERT_TRUE(config::set_word_to_character_and_keys(true, "brackets"));
    ASSERT_TRUE(config::set_fuzzy_pinyin(true));
    ASSERT_TRUE(config::set_shuangpin_helpcode_trigger_semicolon(true));
    ASSERT_TRUE(config::set_enumeration_comma_slash(true));
    struct Case {
        // Expected count of configuration-changed messages from this one call.
        const char* name;
        std::function<bool()> set;
        long saves;
    };
    // The order matters: the first case saves twice, once to switch mid-sentence help codes off
    // and once for its own key. The second repeats the call, finds nothing left to give way and
    // saves once.
    const Case cases[] = {
        {"direct help code while mid-sentence is on", [] { return config::set_shuangpin_direct_helpcode(true); }, 2},
        {"direct help code again", [] { return config::set_shuangpin_direct_helpcode(true); }, 1},
        {"paging brackets, unchanged", [] { return config::set_paging_brackets(false); }, 1},
        {"word to character, unchanged",
         [] { return config::set_word_to_character_and_keys(true, "brackets"); }, 1},
        {"fuzzy pinyin, unchanged", [] { return config::set_fuzzy_pinyin(true); }, 1},
        {"a trigger, unchanged", [] { return config::set_shuangpin_helpcode_trigger_semicolon(true); }, 1},
        {"a one-of-two switch, unchanged", [] { return config::set_enumeration_comma_slash(true); }, 1},
    };
    // Within this test the name hides the fixture's changed().
    const std::pair<unsigned, std::uintptr_t> changed(platform::kConfigChangedMessage, 0);
    for (const Case& c : cases) {
        // Drops the messages of the set-up and of the previous case, so that the count belongs to
        // this call.
        candidate_host_.posts.clear();
        ASSERT_TRUE(c.set()) << c.name;
        // Counting just this message keeps other follow-up messages of a setter from upsetting the
        // number of saves.
        EXPECT_EQ(std::count(candidate_host_.posts.begin(), candidate_host_.posts.end(), changed), c.saves)
            << c.name;
    }
    EXPECT_EQ(stored("helpcode", "shuangpin_mid_sentence_helpcode"), "false");
    EXPECT_FALSE(config::shuangpin_mid_sentence_helpcode());
    EXPECT_TRUE(config::shuangpin_direct_helpcode());
}

// Each text tries to end its TOML string early by a quote, a backslash, a line break, a triple
// quote or a table header. After a write the file must still parse and give the same text back.
TEST_F(SettersTest, HostileTextStaysInsideItsString) {
    const std::string texts[] = {
        "A\"\n[input]\nmode = \"japanese\"",
        "B\" # \"",
        "C\\",
        "D'''\n[general]",
        "E\"\"\"",
        "[input]",
    };
    for (const std::string& text : texts) {
        ASSERT_TRUE(config::set_sentence_collocation_model(text)) << text;
        // Forces the file to be parsed again. Without it the getter could answer from the record
        // the setter just filled, and a badly escaped file would go unnoticed.
        config::invalidate();
        ASSERT_TRUE(config::reload_if_changed()) << text;
        EXPECT_EQ(config::sentence_collocation_model(), text);
        // The first text carries a whole [input] table with mode = "japanese". If its quote closed
        // the string, the mode would change here.
        EXPECT_EQ(config::input_mode(), "chinese") << text;
        EXPECT_TRUE(config::is_valid_toml(file_text())) << text;
    }
    // Key names are looked up, not pasted into the file: a name with a line break and a table
    // header in it is simply unknown.
    EXPECT_FALSE(config::set_setting_from_text("association.sentence_google\n[x]", "true").known);
}

// Each setter runs in a process of its own (the settings program and the server, say), both
// forked from one loaded record: whichever writes second holds a record that misses the other's
// change, so only what the file holds under the lock can tell. Returns who succeeded.
std::array<bool, 2> race(const std::array<std::function<bool()>, 2>& setters) {
    // Both children start before either is waited for; waiting inside the first loop would run the
    // setters one after the other.
    std::array<pid_t, 2> children{};
    for (size_t i = 0; i < 2; ++i) {
        children[i] = ::fork();
        // A child has its own copy of memory, so its result travels in the exit status: 0 for
        // success, 1 for refusal. _exit skips destructors and exit handlers, which would otherwise
        // clean up files the parent still uses and flush its buffered output twice.
        if (children[i] == 0) ::_exit(setters[i]() ? 0 : 1);
    }
    std::array<bool, 2> succeeded{};
    for (size_t i = 0; i < 2; ++i) {
        int status = 0;
        ::waitpid(children[i], &status, 0);
        // A child ended by a signal has no exit status and counts as not having succeeded.
        succeeded[i] = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return succeeded;
}

// The outcome may depend on who writes first, so each case states what must hold in either order,
// judged from the file and the two results. The parent's own record knows nothing of the
// children's writes.
TEST_F(SettersTest, RacingSettersNeverLoseAValue) {
    using Stored = std::function<std::optional<std::string>(const char*, const char*)>;
    struct Case {
        const char* name;
        std::array<std::function<bool()>, 2> setters;
        // Given who succeeded and the file's values: whether the outcome is sound.
        std::function<bool(std::array<bool, 2>, const Stored&)> sound;
    };
    const Case cases[] = {
        {"keys that give way to each other",
         {[] { return config::set_word_to_character(true); },
          [] { return config::set_paging_minus_equal(false); }},
         [](std::array<bool, 2> ok, const Stored& value) {
             // Switching paging off asks for no key, so neither setter has a reason to undo the
             // other, and both values must survive in either order.
             return ok[0] && ok[1] && value("input", "word_to_character") == "true" &&
                    value("general", "paging_minus_equal") == "false";
         }},
        {"one of two stays on",
         {[] { return config::set_enumeration_comma_slash(false); },
          [] { return config::set_enumeration_comma_backslash(false); }},
         [](std::array<bool, 2> ok, const Stored& value) {
             // Exactly one may succeed: the later setter has to find the other key already off in
             // the file and refuse. The tests against "false" also pass for a key that is not in
             // the file, which then has its default.
             return ok[0] != ok[1] && (value("input", "enumeration_comma_slash") != "false" ||
                                       value("input", "enumeration_comma_backslash") != "false");
         }},
        {"switches that exclude each other",
         {[] { return config::set_shuangpin_direct_helpcode(true); },
          [] { return config::set_shuangpin_mid_sentence_helpcode(true); }},
         [](std::array<bool, 2> ok, const Stored& value) {
             // Both succeed, because the later one switches the earlier one off. Exactly one may
             // read "true"; two would mean that the later writer trusted its outdated record.
             return ok[0] && ok[1] &&
                    (value("helpcode", "shuangpin_direct_helpcode") == "true") !=
                        (value("helpcode", "shuangpin_mid_sentence_helpcode") == "true");
         }},
        {"unrelated keys",
         {[] { return config::set_font_size(20); }, [] { return config::set_page_size(7); }},
         [](std::array<bool, 2> ok, const Stored& value) {
             // Shows that a writer changes just its own key: saving a whole outdated record would
             // put back the old value of the other.
             return ok[0] && ok[1] && value("appearance", "font_size") == "20" &&
                    value("appearance", "page_size") == "7";
         }},
    };
    // A lambda is needed because the cases are plain functions without access to the fixture's
    // stored().
    const Stored value = [this](const char* section, const char* key) {
        return stored(section, key);
    };
    constexpr int kRounds = 2;
    for (const Case& c : cases) {
        for (int round = 0; round < kRounds; ++round) {
            // Each round starts from the bare file and a freshly loaded record, so both children
            // fork with the same defaults and no result of an earlier round.
            testsupport::write_file(config_file(), "# my settings\n");
            config::invalidate();
            ASSERT_TRUE(config::reload_if_changed());
            const std::array<bool, 2> ok = race(c.setters);
            // Prints both results and the whole file, since a race that fails once may not fail
            // again.
            ASSERT_TRUE(c.sound(ok, value))
                << c.name << ", round " << round << ", results " << ok[0] << ok[1] << ":\n"
                << file_text();
        }
    }
}

TEST_F(SettersTest, FollowUps) {
    std::vector<std::pair<unsigned, std::uintptr_t>>& posts = candidate_host_.posts;
    posts.clear();
    ASSERT_TRUE(config::set_character_set("traditional"));
    // The general message comes first, then the one for the changed key. ElementsAre also rules
    // out extra messages.
    EXPECT_THAT(posts, ElementsAre(std::pair<unsigned, std::uintptr_t>(platform::kConfigChangedMessage, 0),
                                   std::pair<unsigned, std::uintptr_t>(platform::kCharacterSetChangedMessage, 0)));
    posts.clear();
    // Any state but 0 will do: it shows that changing the input mode resets the language state.
    config::set_language_state(2);
    ASSERT_TRUE(config::set_input_mode("japanese"));
    EXPECT_TRUE(config::japanese_mode_flag());
    EXPECT_EQ(config::language_state(), 0);
    EXPECT_THAT(posts, ElementsAre(std::pair<unsigned, std::uintptr_t>(platform::kConfigChangedMessage, 0),
                                   std::pair<unsigned, std::uintptr_t>(platform::kInputSchemeChangedMessage, 0)));
    ASSERT_TRUE(config::set_schema("wubi"));
    EXPECT_EQ(config::schema(), schemes::SchemeType::Wubi);
    EXPECT_EQ(stored("input", "schema"), "wubi");
}

// What the switch asks of the clipboard history, as the server's history would be told.
TEST_F(SettersTest, ClipboardHistorySwitchTellsTheHistory) {
    // Records the calls in order, so the test can check the sequence as well as the fact that they
    // happened.
    struct Clipboard final : config::ClipboardHistoryControl {
        void clear_saved_history() override { calls.push_back("clear"); }
        void set_listener_running(bool on) override { calls.push_back(on ? "listen" : "stop"); }
        std::vector<std::string> calls;
    } clipboard;
    // Loads again with the recorder attached, which can itself cause calls; they are dropped on
    // the next line.
    start_with("# my settings\n", &clipboard);
    clipboard.calls.clear();  // what the load asked
    ASSERT_TRUE(config::set_clipboard_history(false));
    EXPECT_THAT(clipboard.calls, ElementsAre("stop")) << "already off: nothing to clear";
    ASSERT_TRUE(config::set_clipboard_history(true));
    ASSERT_TRUE(config::set_clipboard_history(false));
    // The list holds the calls of all three switches. Going from on to off clears the saved
    // history first and then stops the listener.
    EXPECT_THAT(clipboard.calls, ElementsAre("stop", "listen", "clear", "stop"));
}

TEST_F(SettersTest, ThemeModes) {
    // Stands in for the desktop's theme, so the result does not depend on the machine that runs
    // the test.
    testsupport::ScopedEnv theme("CORVANE_THEME", "light");
    EXPECT_TRUE(config::set_theme_mode("auto"));
    // "auto" is accepted as another word for "system", and the file gets "system".
    EXPECT_EQ(stored("appearance", "theme_mode"), "system");
    EXPECT_EQ(config::theme_mode(), "system");
    EXPECT_FALSE(changed([] { return config::set_theme_mode("follow"); }));
    // "follow" is not a mode to be stored but a value to be resolved: it takes the global mode,
    // which is "system" here and so leads to the environment's "light".
    EXPECT_EQ(config::resolve_theme("follow"), "light");
    EXPECT_EQ(config::resolve_theme("Dark"), "light") << "not recognised: follows";
    {
        // Overrides the variable within this block; the earlier "light" applies again once the
        // object is destroyed.
        testsupport::ScopedEnv dark("CORVANE_THEME", "dark");
        EXPECT_EQ(config::resolve_theme("follow"), "dark");
    }
    EXPECT_TRUE(config::set_theme_cand("dark"));
    EXPECT_EQ(config::resolve_theme(config::theme_cand()), "dark");
    // The candidate window takes its own set of words: "system" is valid for the global mode but
    // is refused here.
    EXPECT_FALSE(changed([] { return config::set_theme_cand("system"); }));
    EXPECT_TRUE(config::set_theme_mode("light"));
    EXPECT_EQ(config::resolve_theme("follow"), "light");
    // The environment still says "light", so "dark" shows that a fixed mode wins over it.
    EXPECT_TRUE(config::set_theme_mode("dark"));
    EXPECT_EQ(config::resolve_theme("follow"), "dark");
}

TEST_F(SettersTest, CustomLayoutSchema) {
    const fs::path folder = root_ / "data" / "shuangpin" / "custom";
    fs::create_directories(folder);
    // Borrows the tables of a built-in layout, which gives a complete custom file without listing
    // each final by hand.
    const auto& x = shuangpin::xiaohe_layout();
    std::string text = "zero_initial_rule = \"o\"\n[initials]\n";
    for (const char* initial : {"zh", "ch", "sh"})
        text += std::string(initial) + " = \"" + x.initials.at(initial) + "\"\n";
    text += "[finals]\n";
    for (const auto& [name, key] : x.finals) text += "\"" + name + "\" = \"" + key + "\"\n";
    text += "[zero_initials]\n";
    for (const auto& [name, code] : x.zero_initials) text += name + " = \"" + code + "\"\n";
    testsupport::write_file(folder / "mine.toml", text);

    // A name without a loadable file is refused, and so is one with a path step, which must not
    // lead out of the custom folder.
    EXPECT_FALSE(changed([] { return config::set_shuangpin_schema("custom/missing"); }));
    EXPECT_FALSE(changed([] { return config::set_shuangpin_schema("custom/../mine"); }));
    ASSERT_TRUE(config::set_shuangpin_schema("custom/mine"));
    EXPECT_EQ(config::shuangpin_schema(), "custom/mine");

    // Leaves the rule but none of the tables, so the layout no longer loads.
    testsupport::write_file(folder / "mine.toml", "zero_initial_rule = \"o\"\n");
    config::invalidate();
    ASSERT_TRUE(config::reload_if_changed());
    // The fallback affects what is in use, not the choice in config.toml. That is why the layout
    // returns below once its file is whole again, without another call of the setter.
    EXPECT_EQ(config::shuangpin_schema(), "xiaohe") << "a file turned invalid falls back";
    testsupport::write_file(folder / "mine.toml", text);
    config::invalidate();
    ASSERT_TRUE(config::reload_if_changed());
    EXPECT_EQ(config::shuangpin_schema(), "custom/mine");
}

TEST_F(SettersTest, CommandLineNames) {
    EXPECT_FALSE(config::set_setting_from_text("appearance.nothing", "1").known);
    // A name without a dot has no section and cannot match a key.
    EXPECT_FALSE(config::set_setting_from_text("appearance", "1").known);
    const auto size = config::set_setting_from_text("appearance.font_size", "20");
    EXPECT_TRUE(size.known && size.accepted);
    EXPECT_EQ(config::font_size(), 20);
    // The whole text has to be a number; reading 20 and ignoring the rest would hide a typing
    // error.
    EXPECT_FALSE(config::set_setting_from_text("appearance.font_size", "20px").accepted);
    EXPECT_TRUE(config::set_setting_from_text("language_bar.enabled", "false").accepted);
    EXPECT_FALSE(config::language_bar_enabled());
    EXPECT_TRUE(config::set_setting_from_text("appearance.fallback_fonts", "A,B").accepted);
    EXPECT_THAT(config::fallback_fonts(), ElementsAre("A", "B"));
    // Typed values pass through the same snapping: 1.375 is a tie and goes to 1.25.
    EXPECT_TRUE(config::set_setting_from_text("general.floating_toolbar_scale", "1.375").accepted);
    EXPECT_EQ(stored("general", "floating_toolbar_scale"), "1.25");
    EXPECT_TRUE(
        config::set_setting_from_text("keybindings.toggle_punctuation", "Ctrl+Slash").accepted);
}

// What a refusal says: for a value of the wrong form what the key takes, from its declaration or
// its own rule; for a well-formed value the rule between keys or the missing file that refused it.
TEST_F(SettersTest, ARefusalSaysWhatTheKeyTakes) {
    struct Case {
        const char* name;
        const char* value;
        const char* reason;
    };
    // These strings are shown to users and compared in full, so a changed range, list or wording
    // has to be changed here too. The rules between keys rest on the defaults: false for
    // enumeration_comma_slash is refused because the backslash variant is off.
    const Case cases[] = {
        {"appearance.font_size", "99", "takes a whole number from 12 to 32"},
        {"appearance.font_size", "1.5", "takes a whole number from 12 to 32"},
        {"input.schema", "pinyin", "takes one of quanpin, shuangpin, wubi"},
        {"general.floating_toolbar_scale", "two", "takes a number from 0.75 to 1.5"},
        {"frequency_adjustment.trigger_count", "0", "takes a whole number from 1 to 10"},
        {"general.floating_toolbar_emoji", "on", "takes true or false"},
        {"input.fuzzy_z_zh", "yes", "takes true or false"},  // declared beside its record
        {"appearance.font", "", "takes a font family name of 1 to 64 bytes"},
        {"statistics.retention", "sometimes", "takes one of 30d, 90d, 180d, 365d, forever"},
        {"appearance.cand_text_color", "#12345",
         "takes auto, or # and six hexadecimal digits (#RRGGBB); an empty text is auto"},
        {"ai_assistant.candidate_limit", "11", "takes a whole number from 1 to 10"},
        {"voice_input.language", "zh-CN", "takes one of zh-cn, en, auto"},
        {"voice_input.hotkey_ralt", "1", "takes true or false"},
        {"voice_input.doubao_auth_mode", "api-key", "takes one of legacy, api_key"},
        {"tencent_tmt.region", "", "takes a text that is not empty"},
        {"voice_input.asr_token_openai", "<your key>",
         "takes a token, or an empty text for none; a text in <> or one that starts with "
         "FAKESECRET_ is a placeholder, read as none"},
        {"voice_input.asr_provider", "nosuchprov",
         "takes a provider id, in any case: doubao, openai, siliconflow, groq, zhipu, minimax, "
         "custom"},
        {"translation.provider", "AI", "takes one of tencent, niutrans, custom, ai"},
        {"keybindings.toggle_punctuation", "Ctrl+F9", "Ctrl+F9 belongs to 语音输入"},
        {"input.enumeration_comma_slash", "false",
         "at least one of input.enumeration_comma_backslash and input.enumeration_comma_slash "
         "stays on"},
        {"input.enumeration_comma_slash", "off", "takes true or false"},
        {"appearance.nothing", "1", ""},
        {"input.fuzzy_seeded", "true", ""},  // no program writes it: no value would do
    };
    for (const Case& c : cases)
        EXPECT_EQ(config::refusal_reason(c.name, c.value), c.reason) << c.name << " = " << c.value;

    EXPECT_THAT(config::refusal_reason("keybindings.toggle_punctuation", "Alt+KeyA"),
                testing::StartsWith("takes an empty text (no hotkey), or Ctrl+KEY or Ctrl+Shift+KEY"));
    // Skins are known above the settings; the caller names those that exist.
    EXPECT_THAT(config::refusal_reason("appearance.candidate_skin", "Fluent", {{"fluent", "mine"}}),
                testing::EndsWith("; the skins here: fluent, mine"));
    // A help-code table: the file a custom name lacks, else the names there are.
    const fs::path missing = data_.folder / "helpcodes" / "custom" / "mine.txt";
    // The table does not exist yet, so the reason names the exact path that was looked for.
    // Writing the file below also makes it appear in the list of custom tables.
    EXPECT_EQ(config::refusal_reason("helpcode.quanpin_helpcode_schema", "custom/mine"),
              "no help-code table file " + missing.string());
    testsupport::write_file(missing, "中=ab\n");
    EXPECT_THAT(config::refusal_reason("helpcode.quanpin_helpcode_schema", "Lantian"),
                testing::AllOf(testing::StartsWith("takes one of lantian, ziranma, "),
                               testing::EndsWith("; the custom tables here: custom/mine")));

    // One letter is left out, which is close enough for a suggestion. A name that resembles no key
    // gives an empty list, not a far-fetched guess.
    EXPECT_THAT(config::nearest_setting_names("input.shema"), ElementsAre("input.schema"));
    EXPECT_THAT(config::nearest_setting_names("nosuch.key"), ElementsAre());
}

// Every setting that the settings dump lists is one the command line knows: written through its
// writer, or named with the reason no program writes it.
TEST_F(SettersTest, EveryListedSettingHasAWriterOrAReason) {
    int writable = 0;
    for (const config::SettingValue& setting : config::describe_settings(*config::current_settings())) {
        // A delete character and a question mark are no number, switch or listed word. Some free
        // texts may still take them, which is why acceptance is allowed and the reason is asked
        // for refusals only.
        const auto result = config::set_setting_from_text(setting.name, "\x7f?");
        EXPECT_TRUE(result.known) << setting.name;
        if (result.writable) {
            ++writable;
            if (!result.accepted) {
                EXPECT_FALSE(config::refusal_reason(setting.name, "\x7f?").empty()) << setting.name;
            }
        } else {
            EXPECT_FALSE(config::unwritten_reason(setting.name).empty()) << setting.name;
        }
    }
    // Guards against a dump that lists too little or a lookup that finds no writers, either of
    // which would leave the loop with nothing to prove.
    EXPECT_GT(writable, 250);
    EXPECT_EQ(config::unwritten_reason("ai_assistant.endpoint_openai"),
              "set ai_assistant.endpoint while ai_assistant.provider is openai");
    // font_size belongs to another section, so this name is unknown, and the empty text says so; a
    // known key without a writer gets a reason.
    EXPECT_EQ(config::unwritten_reason("input.font_size"), "");
}

// A suite of its own: it writes a few hundred times.
class SetValuesLoadBackTest : public SettersTest {};

// What the command line takes is what the loader then reads from config.toml: a value the loader
// would replace, drop or pick another for is refused, with the file as it was.
TEST_F(SetValuesLoadBackTest, EveryValueTakenLoadsBackAsTaken) {
    // An empty text, and a word that is also a placeholder token: texts are where the loader has
    // rules of its own (a switch or a number is kept as written, or refused by its setter).
    const char* const probes[] = {"", "<your key>"};
    int taken = 0;
    for (const config::SettingValue& setting :
         config::describe_settings(*config::current_settings())) {
        for (const char* probe : probes) {
            // Taken anew for each probe, because earlier accepted probes have changed the file.
            const std::string before = file_text();
            if (!config::set_setting_from_text(setting.name, probe).accepted) {
                EXPECT_EQ(file_text(), before) << setting.name << " = " << probe;
                continue;
            }
            ++taken;
            // Has to be read before load_settings(), which replaces the record; the two
            // descriptions are then the value as set and the value as loaded.
            const auto held = config::describe_setting(*config::current_settings(), setting.name);
            ASSERT_TRUE(config::load_settings());
            EXPECT_EQ(config::describe_setting(*config::current_settings(), setting.name), held)
                << setting.name << " = " << probe;
        }
    }
    // If the probes were refused throughout, the comparison above would never run.
    EXPECT_GT(taken, 80);
}

// Keys made of a prefix and a provider id are known for the providers that have them only: a
// provider of ai_providers.json included, an id in capitals not.
TEST_F(SettersTest, ProviderKeysByTheirIds) {
    // "mine" has to be registered first: token keys are known through the provider list, so
    // token_mine would otherwise be refused like token_nosuch.
    ASSERT_TRUE(config::set_ai_providers({{"deepseek", "DeepSeek", "", "", ""},
                                          {"mine", "Mine", "https://m.example/v1/chat", "", "m-1"}}));
    struct Case {
        const char* name;
        // Known and writable differ for endpoint_openai: the key exists, but it is set through the
        // general endpoint key while that provider is selected.
        bool known;
        bool writable;
    };
    const Case cases[] = {
        {"ai_assistant.token_openai", true, true},
        {"ai_assistant.token_mine", true, true},
        {"ai_assistant.token_DeepSeek", false, false},
        {"ai_assistant.token_nosuch", false, false},
        {"ai_assistant.endpoint_openai", true, false},
        {"ai_assistant.endpoint_mine", false, false},
        {"voice_input.asr_token_openai", true, true},
        {"voice_input.asr_token_OpenAI", false, false},
        {"voice_input.asr_token_deepseek", false, false},  // no speech recognition of its own
        {"voice_input.polish_token_deepseek", true, true},
    };
    for (const Case& c : cases) {
        const auto result = config::set_setting_from_text(c.name, "sk-1");
        EXPECT_EQ(result.known, c.known) << c.name;
        EXPECT_EQ(result.writable, c.writable) << c.name;
        // "sk-1" is a valid token, so a key that can be written must also take it; one that cannot
        // must not report acceptance.
        EXPECT_EQ(result.accepted, c.writable) << c.name;
    }
    EXPECT_EQ(stored("ai_assistant", "token_mine"), "sk-1");
    EXPECT_EQ(config::current_settings()->ai_assistant.token_by_provider.at("mine"), "sk-1");
}

// Tencent translates whenever no other service is chosen: its switch selects it, and cannot
// switch it off while it is the one selected.
TEST_F(SettersTest, TencentSwitchSelectsTheService) {
    // Chooses another service first, so that the Tencent switch has something to replace.
    ASSERT_TRUE(config::set_setting_from_text("niutrans.enabled", "true").accepted);
    EXPECT_EQ(stored("translation", "provider"), "niutrans");
    ASSERT_TRUE(config::set_setting_from_text("tencent_tmt.enabled", "true").accepted);
    EXPECT_EQ(stored("translation", "provider"), "tencent");
    // Selecting one service switches the other off in the file too, so the switches and the
    // provider key agree.
    EXPECT_EQ(stored("niutrans", "enabled"), "false");
    EXPECT_EQ(stored("tencent_tmt", "enabled"), "true");
    // Tencent is the selected service now, so this is refused; the way to leave it is to choose
    // another one, as the first step did.
    EXPECT_FALSE(changed([] { return config::set_setting_from_text("tencent_tmt.enabled", "false").accepted; }));
    EXPECT_THAT(config::refusal_reason("tencent_tmt.enabled", "false"),
                testing::StartsWith("Tencent translates whenever no other service is chosen"));
}

}  // namespace
