/*
 * Changes settings: a setter validates its value, writes config.toml through the key writer and,
 * while the file lock is held, applies the same change to the record in memory. Simple keys go
 * through store_bool(), store_int() or store_text(), which look up the key's declaration; many
 * such setters are generated from the key lists. Keys that constrain each other use
 * write_coupled_and_store(), where one callback computes the batch from the file and a second
 * applies it to the record. Follow-up work such as refreshes and broadcasts runs only after a
 * successful save.
 */
#include "config/setters.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <system_error>
#include <utility>

#include <utf8.h>

#include "app/text.h"
#include "config/change_broadcast.h"
#include "config/config.h"
#include "config/key_writer.h"
#include "config/layout_registration.h"
#include "config/settings.h"
#include "config/settings_reader.h"
#include "config/settings_schema.h"
#include "config/stats_retention.h"
#include "config/theme_mode.h"
#include "catalogues/helpcode_schemas.h"
#include "platform/ascii.h"
#include "platform/window_messages.h"

namespace config {

namespace {

using Store = std::function<void(Settings&)>;

// Writes the batch and, while the settings-file lock is still held, publishes the change.
bool write_and_store(const std::vector<ConfigKeyWrite>& writes, const Store& store) {
    return write_keys(writes, [&] { update_settings(store); });
}

// For keys tied to other keys: the batch is computed from what config.toml holds under the
// lock, never from the record, which may be older than the file (another process may have
// written since the last load).
bool write_coupled_and_store(const SettingsBatch& build, const Store& store) {
    // A batch of std::nullopt refuses the change, whereas an empty vector means that there is
    // nothing to write and must count as success. The setters below fill captured locals in build
    // and read them in store, so build has to run first.
    return write_keys_from_settings(build, [&] { update_settings(store); });
}

using Batch = std::optional<std::vector<ConfigKeyWrite>>;

// An unknown key is a programming error, hence an exception rather than false. Names that come
// from a caller have to be matched against a fixed list before they reach this point.
const KeySpec& spec_for(std::string_view section, std::string_view key) {
    if (const KeySpec* spec = find_key_spec(section, key)) return *spec;
    throw std::logic_error("no settings key " + std::string(section) + "." + std::string(key));
}

bool store_bool(std::string_view section, std::string_view key, bool on) {
    // std::get throws std::bad_variant_access when the key is not declared as a switch. The field,
    // called with a Settings, gives access to the matching member.
    const BoolField field = std::get<BoolField>(spec_for(section, key).field);
    return write_and_store({{std::string(section), std::string(key), app::bool_text(on)}},
                           [&](Settings& s) { field(s) = on; });
}

// Numbers and texts are checked against the key's declaration first.
bool store_int(std::string_view section, std::string_view key, int value) {
    const KeySpec& spec = spec_for(section, key);
    // Refuses before the file is touched: floating_toolbar_auto_hide_delay, with range(1, 60),
    // takes 60 and turns away 0 and 61.
    if (!spec.check.accepts(value)) return false;
    const IntField field = std::get<IntField>(spec.field);
    return write_and_store({{std::string(section), std::string(key), std::to_string(value)}},
                           [&](Settings& s) { field(s) = value; });
}

bool store_text(std::string_view section, std::string_view key, const std::string& value) {
    const KeySpec& spec = spec_for(section, key);
    if (!spec.check.accepts(value)) return false;
    const TextField field = std::get<TextField>(spec.field);
    return write_and_store({{std::string(section), std::string(key), quote_toml_string(value)}},
                           [&](Settings& s) { field(s) = value; });
}

// The limit counts bytes, not characters: at three UTF-8 bytes each, 21 characters (63 bytes) fit
// and 22 do not.
bool font_name_ok(const std::string& name) { return !name.empty() && name.size() <= 64; }

// The three help-code triggers: end-of-input key and mid-sentence key.
std::pair<std::string_view, std::string_view> trigger_keys(char trigger) {
    if (trigger == '`')
        return {"shuangpin_helpcode_trigger_backtick", "shuangpin_mid_sentence_helpcode_backtick"};
    if (trigger == ';')
        return {"shuangpin_helpcode_trigger_semicolon",
                "shuangpin_mid_sentence_helpcode_semicolon"};
    // Every character other than the two above lands here; callers in this file pass 'A'.
    return {"shuangpin_helpcode_trigger_uppercase", "shuangpin_mid_sentence_helpcode_uppercase"};
}

bool helpcode_flag(const Settings& s, std::string_view key) {
    // The field takes a mutable Settings, so the cast is needed to read a const one; nothing is
    // written through it.
    return std::get<BoolField>(spec_for("helpcode", key).field)(const_cast<Settings&>(s));
}

// Switching one on while the other is on first switches the other off with a save of its own;
// when that fails, nothing else is written. The requested key follows in a second save, which
// switches the other off once more should another program have switched it on in between.
bool set_exclusive_helpcode(std::string_view key, std::string_view other, bool on) {
    const BoolField key_field = std::get<BoolField>(spec_for("helpcode", key).field);
    const BoolField other_field = std::get<BoolField>(spec_for("helpcode", other).field);
    const ConfigKeyWrite other_off_write{"helpcode", std::string(other), "false"};
    // Set by each batch callback and read by the matching store callback, so the record's other
    // switch is cleared only when the batch clears it in the file.
    bool other_off = false;
    const Store clear_other = [&](Settings& s) {
        if (other_off) other_field(s) = false;
    };
    // With the direct mode wanted and the mid-sentence mode on in the file, this save writes the
    // latter as false. The save below then finds it off and writes the direct key alone. Switching
    // off skips this step.
    if (on && !write_coupled_and_store(
                  [&](const Settings& file) -> Batch {
                      other_off = helpcode_flag(file, other);
                      if (!other_off) return std::vector<ConfigKeyWrite>{};
                      return std::vector<ConfigKeyWrite>{other_off_write};
                  },
                  clear_other))
        return false;
    return write_coupled_and_store(
        [&](const Settings& file) -> Batch {
            other_off = on && helpcode_flag(file, other);
            std::vector<ConfigKeyWrite> writes{{"helpcode", std::string(key), app::bool_text(on)}};
            if (other_off) writes.push_back(other_off_write);
            return writes;
        },
        [&](Settings& s) {
            key_field(s) = on;
            clear_other(s);
        });
}

// One of two switches that may not both be off: switching one off is refused when the other is
// off in the file.
bool set_one_of_two(std::string_view section, std::string_view key, std::string_view other,
                    bool on) {
    const BoolField field = std::get<BoolField>(spec_for(section, key).field);
    const BoolField other_field = std::get<BoolField>(spec_for(section, other).field);
    return write_coupled_and_store(
        [&](const Settings& file) -> Batch {
            // With slash on and backslash off in the file, switching slash off is refused; with
            // both on it goes through. The cast only serves the field's mutable parameter.
            if (!on && !other_field(const_cast<Settings&>(file))) return std::nullopt;
            return std::vector<ConfigKeyWrite>{
                {std::string(section), std::string(key), app::bool_text(on)}};
        },
        [&](Settings& s) { field(s) = on; });
}

struct NamedKey {
    std::string_view name;
    std::uint32_t code;
};
// Letters, digits and function keys are absent because parse_key_name() computes their codes. No
// entry may use code 0, which that function returns for an unknown name.
constexpr NamedKey kNamedKeys[] = {
    {"Space", 0x20},       {"Semicolon", 0xBA}, {"Equal", 0xBB},        {"Comma", 0xBC},
    {"Minus", 0xBD},       {"Period", 0xBE},    {"Slash", 0xBF},        {"Backquote", 0xC0},
    {"BracketLeft", 0xDB}, {"Backslash", 0xDC}, {"BracketRight", 0xDD}, {"Quote", 0xDE},
};

struct ReservedHotkey {
    std::string_view text;
    std::string_view label;
};
// Compared as exact text, so entries must be spelled as parse_hotkey() accepts them, Ctrl before
// Shift. hotkey_conflict() blocks them without looking at any switch,
// toggle_character_set_ctrl_shift_f included.
constexpr ReservedHotkey kReservedHotkeys[] = {
    {"Ctrl+Shift+KeyF", "简繁切换"},
    {"Ctrl+F9", "语音输入"},
    {"Ctrl+Shift+F9", "语音输入"},
};

}  // namespace

// ---- keys whose setter the key lists declare ----

#define CONFIG_DEFINE_SETTER(T, key, type, default_, api, check, ...)                              \
    CONFIG_IF_GENERATED_SETTER(                                                                    \
        api,                                                                                       \
        bool CONFIG_PASTE(set_, CONFIG_ACCESSOR(key, __VA_ARGS__))(CONFIG_PARAMETER(type) value) { \
            return CONFIG_PASTE(store_, CONFIG_KIND(type))(CONFIG_SECTION(T), #key, value);        \
        })
// For the [language_bar] key enabled, this produces set_language_bar_enabled(bool value), which
// returns store_bool("language_bar", "enabled", value). Only entries with api set produce a
// function; own_set entries need one written by hand. CONFIG_PARAMETER has no form for double,
// secret or scheme, so an entry of those types cannot use api set.
CONFIG_FOR_EACH_KEY(CONFIG_DEFINE_SETTER)
#undef CONFIG_DEFINE_SETTER

// ---- [appearance] ----

bool set_font(const std::string& name) {
    return font_name_ok(name) && store_text("appearance", "font", name);
}

bool set_default_font(const std::string& name) {
    return font_name_ok(name) && store_text("appearance", "default_font", name);
}

bool set_english_font(const std::string& name) {
    return font_name_ok(name) && store_text("appearance", "english_font", name);
}

bool set_fallback_fonts(const std::vector<std::string>& fonts) {
    if (fonts.size() > kMaxFallbackFonts) return false;
    std::vector<std::string> taken;
    for (const std::string& font : fonts) {
        if (font.empty() || font.size() > 256) return false;
        // The cast matters where char is signed: the UTF-8 lead byte 0xC3 would be -61 there and
        // count as a control character.
        const bool control = std::any_of(font.begin(), font.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0x7F;
        });
        if (control) return false;
        // Keeps the first of equal names and the order of the rest: A, B, A becomes A, B.
        if (std::find(taken.begin(), taken.end(), font) == taken.end()) taken.push_back(font);
    }
    std::string text = "[";
    for (size_t i = 0; i < taken.size(); ++i) {
        if (i) text += ", ";
        text += quote_toml_string(taken[i]);
    }
    text += "]";
    return write_and_store({{"appearance", "fallback_fonts", text}},
                           [&](Settings& s) { s.appearance.fallback_fonts = taken; });
}

bool set_candidate_skin(const std::string& id) {
    return is_valid_skin_id(id) && store_text("appearance", "candidate_skin", id);
}

bool set_cand_text_color(const std::string& color) {
    if (!is_valid_text_color(color)) return false;
    // An empty colour is stored as auto, so the file and the record hold the same explicit word.
    return store_text("appearance", "cand_text_color", color.empty() ? std::string("auto") : color);
}

bool set_tsf_preedit_style(const std::string& style) {
    if (!store_text("appearance", "tsf_preedit_style", style)) return false;
    refresh_tsf_preedit_mode();
    return true;
}

bool set_tsf_preedit_shuangpin_quanpin(bool on) {
    if (!store_bool("appearance", "tsf_preedit_shuangpin_quanpin", on)) return false;
    refresh_tsf_preedit_mode();
    return true;
}

// ---- [association], [statistics], [frequency_adjustment], [utility] ----

bool set_statistics_retention(const std::string& retention) {
    std::uint32_t days = 0;
    return stats::parse_retention(retention, days) &&
           store_text("statistics", "retention", retention);
}

bool set_frequency_adjustment_text(const std::string& name, const std::string& value) {
    return name == "mode" && store_text("frequency_adjustment", "mode", value);
}

bool set_frequency_adjustment_number(const std::string& name, int value) {
    // Without this test an unknown name would make spec_for() throw instead of giving the caller a
    // plain refusal.
    if (name != "trigger_count" && name != "linear_step") return false;
    return store_int("frequency_adjustment", name, value);
}

bool set_clipboard_history(bool on) {
    bool was_on = false;
    const bool written =
        write_and_store({{"utility", "clipboard_history", app::bool_text(on)}}, [&](Settings& s) {
            was_on = s.utility.clipboard_history;
            s.utility.clipboard_history = on;
        });
    if (!written) return false;
    if (ClipboardHistoryControl* clipboard = clipboard_history_control()) {
        // Only a change from on to off erases the saved history; a repeated off does not. The
        // listener is set after each successful save, changed or not, provided that a control
        // exists.
        if (was_on && !on) clipboard->clear_saved_history();
        clipboard->set_listener_running(on);
    }
    return true;
}

// ---- [general] ----

double snap_toolbar_scale(double scale) {
    // Starting from 1.0 and requiring a strictly smaller distance decides the ties: 0.875 and
    // 1.125 both give 1.0, and 1.375 gives 1.25. For NaN every comparison is false, so 1.0
    // remains.
    double best = 1.0;
    double best_distance = std::fabs(scale - 1.0);
    for (const double step : {0.75, 1.0, 1.25, 1.5}) {
        const double distance = std::fabs(scale - step);
        if (distance < best_distance) {
            best = step;
            best_distance = distance;
        }
    }
    return best;
}

std::string format_toolbar_scale(double snapped) {
    // The text always has a decimal point, which TOML needs to read it as a float; a bare 1 would
    // be an integer. A value near none of the three steps tested gives 1.0.
    if (std::fabs(snapped - 0.75) <= 0.001) return "0.75";
    if (std::fabs(snapped - 1.25) <= 0.001) return "1.25";
    if (std::fabs(snapped - 1.5) <= 0.001) return "1.5";
    return "1.0";
}

bool set_floating_toolbar_scale(double scale) {
    // Written so that NaN passes, and snaps to 1.0.
    const KeyCheck& range = spec_for("general", "floating_toolbar_scale").check;
    // Out-of-range values are refused, not pulled in: 1.6 fails, while 1.4 passes and snaps to
    // 1.5.
    if (scale < range.lo || scale > range.hi) return false;
    const double snapped = snap_toolbar_scale(scale);
    return write_and_store({{"general", "floating_toolbar_scale", format_toolbar_scale(snapped)}},
                           [&](Settings& s) { s.general.floating_toolbar_scale = snapped; });
}

const std::vector<std::string_view>& floating_toolbar_button_names() {
    static const std::vector<std::string_view> names{
        "fullwidth", "punctuation", "character_set", "emoji", "screen_keyboard", "settings"};
    return names;
}

bool set_floating_toolbar_button(const std::string& name, bool on) {
    const auto& names = floating_toolbar_button_names();
    // Also keeps out other switches with the same prefix: shadow would otherwise reach
    // floating_toolbar_shadow.
    if (std::find(names.begin(), names.end(), name) == names.end()) return false;
    return store_bool("general", "floating_toolbar_" + name, on);
}

namespace {

// Paging keys give way to the word-to-character keys of the same name.
bool set_paging_keys(std::string_view key, std::string_view keys_name, bool on) {
    const BoolField field = std::get<BoolField>(spec_for("general", key).field);
    bool word_to_character = false;
    return write_coupled_and_store(
        [&](const Settings& file) -> Batch {
            // With word_to_character on and its keys set to brackets in the file, switching
            // paging_brackets on turns it off, whereas paging_minus_equal leaves it on. Switching
            // a paging key off never changes it.
            word_to_character = file.input.word_to_character &&
                                !(on && file.input.word_to_character_keys == keys_name);
            return std::vector<ConfigKeyWrite>{
                {"general", std::string(key), app::bool_text(on)},
                {"input", "word_to_character", app::bool_text(word_to_character)}};
        },
        [&](Settings& s) {
            field(s) = on;
            s.input.word_to_character = word_to_character;
        });
}

}  // namespace

bool set_paging_brackets(bool on) { return set_paging_keys("paging_brackets", "brackets", on); }

bool set_paging_minus_equal(bool on) {
    return set_paging_keys("paging_minus_equal", "minus_equal", on);
}

// ---- [input] ----

bool set_character_set(const std::string& value) {
    if (!store_text("input", "character_set", value)) return false;
    broadcast_command(platform::kCharacterSetChangedMessage, kCommandConfigChanged, 0);
    return true;
}

bool set_input_mode(const std::string& mode) {
    if (!store_text("input", "mode", mode)) return false;
    set_language_state(0);
    refresh_tsf_preedit_mode();
    notify_input_scheme_changed();
    return true;
}

bool set_schema(const std::string& schema) {
    const std::optional<schemes::SchemeType> type = schemes::scheme_type_from_name(schema);
    // The catalogue supplies the enum value for the record; the key's own check then limits the
    // names to those the list allows.
    if (!type || !spec_for("input", "schema").check.accepts(schema)) return false;
    // store_text() cannot serve here because the member is an enum, while the file holds the name.
    if (!write_and_store({{"input", "schema", quote_toml_string(schema)}},
                         [&](Settings& s) { s.input.schema = *type; }))
        return false;
    refresh_tsf_preedit_mode();
    notify_input_scheme_changed();
    return true;
}

bool set_shuangpin_schema(const std::string& name) {
    // The layout has to be registered before its name is saved; a name that cannot be registered
    // never reaches the file.
    return ensure_shuangpin_layout_registered(data_paths().folder, name) &&
           store_text("input", "shuangpin_schema", name);
}

bool set_enumeration_comma_backslash(bool on) {
    return set_one_of_two("input", "enumeration_comma_backslash", "enumeration_comma_slash", on);
}

bool set_enumeration_comma_slash(bool on) {
    return set_one_of_two("input", "enumeration_comma_slash", "enumeration_comma_backslash", on);
}

bool set_fuzzy_pinyin(bool on) {
    bool seeding = false;
    return write_coupled_and_store(
        [&](const Settings& file) -> Batch {
            // The first switch-on enables all the pairs and records that in fuzzy_seeded. After
            // that, turning fuzzy pinyin off and on again leaves the user's selection of pairs
            // alone.
            seeding = on && !file.input.fuzzy_seeded;
            std::vector<ConfigKeyWrite> writes{{"input", "fuzzy_pinyin", app::bool_text(on)}};
            if (!seeding) return writes;
            writes.push_back({"input", "fuzzy_seeded", "true"});
            for (const char* key : fuzzy_pair_keys()) writes.push_back({"input", key, "true"});
            return writes;
        },
        [&](Settings& s) {
            s.input.fuzzy_pinyin = on;
            if (!seeding) return;
            s.input.fuzzy_seeded = true;
            // Sets one bit for each pair: with eleven, (1 << 11) - 1 is 0x7FF.
            s.input.fuzzy_mask = (1u << fuzzy_pair_keys().size()) - 1;
        });
}

bool set_fuzzy_pair(const std::string& key, bool on) {
    const auto& keys = fuzzy_pair_keys();
    const auto it = std::find_if(keys.begin(), keys.end(), [&](const char* k) { return key == k; });
    if (it == keys.end()) return false;
    // The position in the array is the bit: the third key has index 2 and gives 4.
    const std::uint32_t bit = 1u << (it - keys.begin());
    return write_and_store({{"input", key, app::bool_text(on)}}, [&](Settings& s) {
        if (on)
            s.input.fuzzy_mask |= bit;
        else
            s.input.fuzzy_mask &= ~bit;
    });
}

namespace {

// Either part left out keeps the value config.toml holds.
bool write_word_to_character(std::optional<bool> on, std::optional<std::string> keys) {
    if (keys && !spec_for("input", "word_to_character_keys").check.accepts(*keys)) return false;
    bool new_on = false;
    std::string new_keys;
    bool brackets = false;
    bool minus_equal = false;
    return write_coupled_and_store(
        [&](const Settings& file) -> Batch {
            // All four values are settled from one reading of the file, and the record receives
            // the same four, so it catches up even where it was older.
            new_on = on.value_or(file.input.word_to_character);
            new_keys = keys.value_or(file.input.word_to_character_keys);
            // With on true, keys minus_equal and both paging switches on in the file, brackets
            // stays true and minus_equal becomes false. A paging switch that is off stays off,
            // since this only ever clears them.
            brackets = file.general.paging_brackets && !(new_on && new_keys == "brackets");
            minus_equal = file.general.paging_minus_equal && !(new_on && new_keys == "minus_equal");
            return std::vector<ConfigKeyWrite>{
                {"input", "word_to_character", app::bool_text(new_on)},
                {"input", "word_to_character_keys", quote_toml_string(new_keys)},
                {"general", "paging_brackets", app::bool_text(brackets)},
                {"general", "paging_minus_equal", app::bool_text(minus_equal)}};
        },
        [&](Settings& s) {
            s.input.word_to_character = new_on;
            s.input.word_to_character_keys = new_keys;
            s.general.paging_brackets = brackets;
            s.general.paging_minus_equal = minus_equal;
        });
}

}  // namespace

bool set_word_to_character_and_keys(bool on, const std::string& keys) {
    return write_word_to_character(on, keys);
}

bool set_word_to_character(bool on) { return write_word_to_character(on, std::nullopt); }

bool set_word_to_character_keys(const std::string& keys) {
    return write_word_to_character(std::nullopt, keys);
}

// ---- [keybindings] ----

bool set_trilingual_cycle(bool on) {
    bool was_on = false;
    if (!write_and_store({{"keybindings", "trilingual_cycle", app::bool_text(on)}}, [&](Settings& s) {
            // Taken from the record just before the overwrite; the language state is reset only
            // when the value really changes, while the preedit refresh runs after each successful
            // save.
            was_on = s.keybindings.trilingual_cycle;
            s.keybindings.trilingual_cycle = on;
        }))
        return false;
    if (was_on != on) set_language_state(0);
    refresh_tsf_preedit_mode();
    return true;
}

std::uint32_t parse_key_name(std::string_view name) {
    // The exact length keeps out longer names: KeyF gives 'F', 0x46, while Keyf and KeyFF end up
    // as 0.
    if (name.size() == 4 && name.starts_with("Key") && name[3] >= 'A' && name[3] <= 'Z')
        return static_cast<std::uint32_t>(name[3]);
    if (name.size() == 6 && name.starts_with("Digit") && name[5] >= '0' && name[5] <= '9')
        return static_cast<std::uint32_t>(name[5]);
    // F9 gives 0x70 + 8 = 0x78, and F10 continues at 0x79.
    if (name.size() == 2 && name[0] == 'F' && name[1] >= '1' && name[1] <= '9')
        return 0x70 + static_cast<std::uint32_t>(name[1] - '1');
    if (name == "F10") return 0x79;
    if (name == "F11") return 0x7A;
    if (name == "F12") return 0x7B;
    for (const NamedKey& key : kNamedKeys)
        if (key.name == name) return key.code;
    return 0;
}

std::vector<std::string_view> named_key_names() {
    std::vector<std::string_view> names;
    for (const NamedKey& key : kNamedKeys) names.push_back(key.name);
    return names;
}

bool parse_hotkey(std::string_view text, ParsedHotkey& out) {
    // Empty text is valid and stands for no key combination.
    if (text.empty()) {
        out = ParsedHotkey{};
        return true;
    }
    // Only the order Ctrl, optional Shift, key is accepted, so one combination has one spelling
    // and hotkey_conflict() can compare texts. Ctrl+Shift+F9 gives modifiers 3 and key 0x78; a
    // failure leaves out unchanged.
    if (text.size() < 5 || !text.starts_with("Ctrl+")) return false;
    text.remove_prefix(5);
    int modifiers = 2;
    if (text.starts_with("Shift+")) {
        text.remove_prefix(6);
        modifiers = 3;
    }
    const std::uint32_t key = parse_key_name(text);
    if (key == 0) return false;
    out = ParsedHotkey{modifiers, key};
    return true;
}

// Returns a text that names the obstacle, or an empty view when the hotkey may be used.
std::string_view hotkey_conflict(std::size_t index, std::string_view text,
                                 const std::array<std::string, 3>& current) {
    ParsedHotkey parsed;
    if (!parse_hotkey(text, parsed)) return "快捷键格式无效";
    // Several hotkeys may be empty at once, so this precedes the duplicate test.
    if (text.empty()) return {};
    for (const ReservedHotkey& reserved : kReservedHotkeys)
        if (reserved.text == text) return reserved.label;
    // Skipping its own slot lets a hotkey be saved again unchanged.
    for (std::size_t i = 0; i < current.size(); ++i)
        if (i != index && current[i] == text) return hotkey_table()[i].label;
    return {};
}

bool set_hotkey(std::size_t index, const std::string& text) {
    if (index >= hotkey_table().size()) return false;
    return write_coupled_and_store(
        [&](const Settings& file) -> Batch {
            // Checked against the file under its lock, so two processes cannot each claim the same
            // combination from older records.
            if (!hotkey_conflict(index, text, file.keybindings.hotkeys).empty())
                return std::nullopt;
            return std::vector<ConfigKeyWrite>{
                {"keybindings", hotkey_table()[index].key, quote_toml_string(text)}};
        },
        [&](Settings& s) { s.keybindings.hotkeys[index] = text; });
}

// ---- [helpcode] ----

bool set_quanpin_helpcode_schema(const std::string& name) {
    return helpcode::schema_available(data_paths().folder, name) &&
           store_text("helpcode", "quanpin_helpcode_schema", name);
}

bool set_shuangpin_helpcode_schema(const std::string& name) {
    return helpcode::schema_available(data_paths().folder, name) &&
           store_text("helpcode", "shuangpin_helpcode_schema", name);
}

bool set_shuangpin_direct_helpcode(bool on) {
    return set_exclusive_helpcode("shuangpin_direct_helpcode", "shuangpin_mid_sentence_helpcode",
                                  on);
}

bool set_shuangpin_mid_sentence_helpcode(bool on) {
    return set_exclusive_helpcode("shuangpin_mid_sentence_helpcode", "shuangpin_direct_helpcode",
                                  on);
}

bool set_shuangpin_direct_helpcode_slash(bool on) {
    return set_one_of_two("helpcode", "shuangpin_direct_helpcode_slash",
                          "shuangpin_direct_helpcode_uppercase", on);
}

bool set_shuangpin_direct_helpcode_uppercase(bool on) {
    return set_one_of_two("helpcode", "shuangpin_direct_helpcode_uppercase",
                          "shuangpin_direct_helpcode_slash", on);
}

// A trigger character may serve the end of input or the middle of a sentence, not both, so
// switching one role on writes the other role off in the same batch.
bool set_helpcode_trigger(char trigger, bool end_of_input, bool on) {
    const auto [end_key, mid_key] = trigger_keys(trigger);
    const std::string_view key = end_of_input ? end_key : mid_key;
    const std::string_view other = end_of_input ? mid_key : end_key;
    const BoolField key_field = std::get<BoolField>(spec_for("helpcode", key).field);
    const BoolField other_field = std::get<BoolField>(spec_for("helpcode", other).field);
    bool other_off = false;
    return write_coupled_and_store(
        [&](const Settings& file) -> Batch {
            // Refuses to switch off the only end-of-input trigger. With just semicolon on, the
            // count is 1 and the call fails; with backtick on too it is 2 and the call passes.
            // Testing the key's own state first lets a trigger that is already off be switched off
            // again.
            if (end_of_input && !on && helpcode_flag(file, key)) {
                int switched_on = 0;
                for (const char t : {'`', ';', 'A'})
                    switched_on += helpcode_flag(file, trigger_keys(t).first) ? 1 : 0;
                if (switched_on == 1) return std::nullopt;
            }
            other_off = on && helpcode_flag(file, other);
            std::vector<ConfigKeyWrite> writes{{"helpcode", std::string(key), app::bool_text(on)}};
            if (other_off) writes.push_back({"helpcode", std::string(other), "false"});
            return writes;
        },
        [&](Settings& s) {
            key_field(s) = on;
            if (other_off) other_field(s) = false;
        });
}

bool set_shuangpin_helpcode_trigger_backtick(bool on) {
    return set_helpcode_trigger('`', true, on);
}
bool set_shuangpin_helpcode_trigger_semicolon(bool on) {
    return set_helpcode_trigger(';', true, on);
}
bool set_shuangpin_helpcode_trigger_uppercase(bool on) {
    return set_helpcode_trigger('A', true, on);
}
// From here on the second argument is false, which selects the mid-sentence key of the pair.
bool set_shuangpin_mid_sentence_helpcode_backtick(bool on) {
    return set_helpcode_trigger('`', false, on);
}
bool set_shuangpin_mid_sentence_helpcode_semicolon(bool on) {
    return set_helpcode_trigger(';', false, on);
}
bool set_shuangpin_mid_sentence_helpcode_uppercase(bool on) {
    return set_helpcode_trigger('A', false, on);
}

// ---- helpers ----

bool is_valid_text_color(const std::string& color) {
    // Empty is accepted because set_cand_text_color() turns it into auto.
    if (color.empty() || color == "auto") return true;
    // Needs # and six hex digits: #1A2B3C passes, #FFF is refused by its length.
    if (color.size() != 7 || color[0] != '#') return false;
    return std::all_of(color.begin() + 1, color.end(), platform::is_hex_digit);
}

std::string custom_helpcode_folder_utf8() {
    return path_to_utf8(helpcode::custom_folder(data_paths().folder));
}

std::vector<CustomHelpcodeSchema> custom_helpcode_schemas() {
    std::vector<CustomHelpcodeSchema> out;
    for (const helpcode::HelpcodeTableInfo& info :
         helpcode::list_custom_schemas(data_paths().folder)) {
        CustomHelpcodeSchema row;
        row.id = info.id;
        // Both names fall back on each other and then on stem: with name empty and name_en set to
        // Test, the row carries Test twice.
        row.name = !info.name.empty()      ? info.name
                   : !info.name_en.empty() ? info.name_en
                                           : info.stem;
        row.name_en = !info.name_en.empty() ? info.name_en
                      : !info.name.empty()  ? info.name
                                            : info.stem;
        out.push_back(std::move(row));
    }
    return out;
}

std::string path_to_utf8(const std::filesystem::path& path) {
    // Binding to std::string requires a platform whose native paths are char-based, such as POSIX
    // systems. The bytes are returned unchanged or not at all; nothing is replaced silently.
    const std::string& bytes = path.native();
    if (!utf8::is_valid(bytes.begin(), bytes.end()))
        throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence),
                                "path is not UTF-8");
    return bytes;
}

}  // namespace config
