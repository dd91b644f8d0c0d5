/*
 * Changes a setting from its dotted name and a text value, and words the reason when that fails. A
 * name is looked up first in a table of exact names, then among families whose keys end in a
 * provider id; either way it leads to an entry that holds the writer, the kind of value and an
 * optional explanation. The writer parses the text and calls the typed setter, and its false
 * covers both bad text and a refused value. The reason is worked out separately, against the
 * settings then in force, so ask for it right after the refusal. The tables are built once, but
 * what depends on the user's settings or files is read at each call.
 */
#include "config/text_setters.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

#include "app/text.h"
#include "catalogues/helpcode_schemas.h"
#include "config/ai_writers.h"
#include "config/config.h"
#include "config/layout_registration.h"
#include "config/setters.h"
#include "config/settings.h"
#include "config/settings_dump.h"
#include "config/settings_reader.h"
#include "config/settings_schema.h"
#include "config/stats_retention.h"
#include "config/theme_mode.h"
#include "config/translation_writers.h"
#include "config/voice_providers.h"
#include "config/voice_writers.h"
#include "platform/ascii.h"

namespace config {

namespace {

// Only these two spellings count: "True", "1" and "on" are refused, not read as false.
std::optional<bool> bool_from_text(const std::string& text) {
    if (text == "true") return true;
    if (text == "false") return false;
    return std::nullopt;
}

// The whole text must be the number. "12x" stops before the x and is refused, as are an empty
// text, a leading space or plus sign, and a number too large for int.
std::optional<int> int_from_text(const std::string& text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The decimal sign is a point whatever the locale. Forms such as "1e2", "inf" and "nan" also
// parse, so limits are left to the writer.
std::optional<double> double_from_text(const std::string& text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// What a command-line value is parsed as before its writer sees it.
enum class ValueKind { boolean, whole_number, number, text };

// Gets the key without its section and the value as typed.
using TextWriter = std::function<bool(const std::string& key, const std::string& text)>;
// What the key takes, or which rule refused a well-formed value, where the declared check does
// not say it; empty leaves it to the check.
using RefusalExplainer =
    std::function<std::string(const std::string& value, const InstalledChoices& installed)>;

// Every argument has a default, so indexing the table with a new name creates an entry without a
// writer. The later build steps use this to attach an explanation or a reason by name alone.
struct SettingEntry {
    SettingEntry(TextWriter w = {}, ValueKind k = ValueKind::text, RefusalExplainer e = {})
        : write(std::move(w)), kind(k), explain(std::move(e)) {}

    TextWriter write;  // empty: no program writes the key
    // Selects the general wording of a refusal; the parsing itself is inside the writer.
    ValueKind kind;
    RefusalExplainer explain;
    std::string unwritten;  // why no program writes it
};

// The value text parsed as the writer's parameter; text that does not parse is refused.
SettingEntry entry_for(bool (*set)(bool)) {
    // The setter's parameter type chooses the overload, and with it both the parser and the kind,
    // so the two cannot disagree. The setter is not called when the text does not parse.
    return {[set](const std::string&, const std::string& text) {
                const auto value = bool_from_text(text);
                return value && set(*value);
            },
            ValueKind::boolean};
}
SettingEntry entry_for(bool (*set)(int)) {
    return {[set](const std::string&, const std::string& text) {
                const auto value = int_from_text(text);
                return value && set(*value);
            },
            ValueKind::whole_number};
}
SettingEntry entry_for(bool (*set)(double)) {
    return {[set](const std::string&, const std::string& text) {
                const auto value = double_from_text(text);
                return value && set(*value);
            },
            ValueKind::number};
}
SettingEntry entry_for(bool (*set)(const std::string&)) {
    return {[set](const std::string&, const std::string& text) { return set(text); }};
}

// Writers that take the key as their first argument.
SettingEntry keyed_entry(bool (*set)(const std::string&, bool)) {
    // One setter serves many keys here, so the key is handed over at each call and not bound into
    // the entry. It comes without its section.
    return {[set](const std::string& key, const std::string& text) {
                const auto value = bool_from_text(text);
                return value && set(key, *value);
            },
            ValueKind::boolean};
}
SettingEntry keyed_entry(bool (*set)(const std::string&, int)) {
    return {[set](const std::string& key, const std::string& text) {
                const auto value = int_from_text(text);
                return value && set(key, *value);
            },
            ValueKind::whole_number};
}
SettingEntry keyed_entry(bool (*set)(const std::string&, const std::string&)) {
    return {[set](const std::string& key, const std::string& text) { return set(key, text); }};
}

std::string join_views(const std::vector<std::string_view>& texts, const std::string& separator) {
    return app::join_strings(std::vector<std::string>(texts.begin(), texts.end()), separator);
}

// A rule that refuses only a well-formed switch: said for true or false, else the form.
RefusalExplainer switch_rule(std::string sentence) {
    // An empty answer sends the caller on to the declared check. For "maybe" the user therefore
    // reads that the key takes true or false, and for "false" the rule that stood in the way.
    return [sentence = std::move(sentence)](const std::string& value, const InstalledChoices&) {
        return bool_from_text(value) ? sentence : std::string();
    };
}

// The sentence is composed while the table is built, so it suits only texts that depend on neither
// the value nor the current settings.
RefusalExplainer fixed_text(std::string sentence) {
    return [sentence = std::move(sentence)](const std::string&, const InstalledChoices&) {
        return sentence;
    };
}

std::string helpcode_schema_refusal(const std::string& value) {
    const std::filesystem::path folder = data_paths().folder;
    const std::string file = helpcode::custom_schema_file_name(value);
    // A value that yields a file name already has the custom form, so what is left to report is
    // the file itself. Other values get the full list of choices below.
    if (!file.empty())
        return "no help-code table file " +
               app::cut_path_for_printing(helpcode::custom_file_path(folder, file));
    std::string text = "takes one of " + app::join_strings(helpcode::builtin_schema_names(), ", ") +
                       " or custom/NAME for a table NAME.txt in " +
                       helpcode::custom_folder(folder).string();
    // The folder is listed at each refusal, so tables added while the program runs are named too.
    std::vector<std::string> custom;
    for (const helpcode::HelpcodeTableInfo& info : helpcode::list_custom_schemas(folder))
        custom.push_back(info.id);
    if (!custom.empty()) text += "; the custom tables here: " + app::join_strings(custom, ", ");
    return text;
}

// The form is checked before the conflict, because only a text that parses can be compared with
// the other hotkeys. When neither test objects the answer is empty and the general wording is
// used.
std::string hotkey_refusal(std::size_t index, const std::string& value) {
    ParsedHotkey parsed;
    if (!parse_hotkey(value, parsed))
        return "takes an empty text (no hotkey), or Ctrl+KEY or Ctrl+Shift+KEY with KEY one of "
               "KeyA to KeyZ, Digit0 to Digit9, F1 to F12, " +
               join_views(named_key_names(), ", ");
    const std::string_view owner = hotkey_conflict(index, value, hotkeys());
    if (owner.empty()) return {};
    return value + " belongs to " + std::string(owner);
}

// The placeholders the loader reads as no token.
RefusalExplainer token_rule() {
    return [](const std::string& value, const InstalledChoices&) {
        // A token that comes back unchanged is no placeholder, so this rule has nothing to say
        // about it.
        if (voice::token_or_empty(value) == value) return std::string();
        return std::string(
            "takes a token, or an empty text for none; a text in <> or one that starts with "
            "FAKESECRET_ is a placeholder, read as none");
    };
}

std::string provider_refusal(const std::vector<std::string_view>& ids) {
    return "takes a provider id, in any case: " + join_views(ids, ", ");
}

std::string ai_provider_refusal() {
    std::vector<std::string> own;
    // Catalogue entries that repeat a built-in id are left out, since the built-in list already
    // names them. The catalogue comes from the current snapshot, which is why this text is
    // composed at each refusal.
    for (const AiProviderEntry& entry : current_settings()->ai_assistant.catalogue)
        if (!ai_providers::is_known_provider(entry.id)) own.push_back(entry.id);
    std::string text = provider_refusal(ai_providers::known_provider_ids());
    if (!own.empty()) text += ", or one of ai_providers.json: " + app::join_strings(own, ", ");
    return text;
}

// Tencent translates whenever no other service is chosen: switching it off must choose another,
// which this switch cannot know. Switching it on selects it; off while another is selected
// changes nothing.
bool set_tencent_tmt_enabled(const std::string& key, bool on) {
    // The table routes every boolean key of the section here, but only this one selects a service.
    if (key != "enabled") return false;
    // With "tencent" selected, false is refused. With another service selected, false goes through
    // to the writer below.
    if (!on && current_settings()->translation.provider == "tencent") return false;
    return set_translation_provider_enabled("tencent", on);
}

// The writers of the tables whose keys have no setter of their own, by the member's type.
struct TableWriters {
    std::string_view section;
    // A null pointer in this or the next two members means the section has no writer for members
    // of that type.
    bool (*set_bool)(const std::string& key, bool);
    bool (*set_int)(const std::string& key, int);
    bool (*set_text)(const std::string& key, const std::string& value);
};
const TableWriters kTableWriters[] = {
    {"voice_input", set_voice_input_bool, nullptr, set_voice_input_string},
    {"ai_assistant", set_ai_assistant_bool, set_ai_assistant_int, set_ai_assistant_string},
    {"tencent_tmt", set_tencent_tmt_enabled, nullptr, set_tencent_tmt_string},
    {"custom_translation", set_custom_translation_bool, nullptr, set_custom_translation_string},
    {"niutrans", set_niutrans_bool, nullptr, set_niutrans_string},
    {"translation", nullptr, nullptr, set_translation_string},
    {"network", nullptr, nullptr, set_network_string},
};

using SettingTable = std::map<std::string, SettingEntry, std::less<>>;

// Assigning to a name replaces the whole entry, so the later blocks win over the earlier ones
// where names coincide. This also discards an explanation already attached, so this step must run
// before add_explainers.
void add_setters(SettingTable& t) {
// The setter's name is pasted from the key's accessor, and its signature picks the entry_for
// overload. A setter whose parameter is none of the types handled there does not compile.
#define CONFIG_TEXT_SETTER(T, key, type, default_, api, check, ...)  \
    CONFIG_IF_SETTER(api, t[CONFIG_SECTION(T) "." #key] = entry_for( \
                              &CONFIG_PASTE(set_, CONFIG_ACCESSOR(key, __VA_ARGS__)));)
    CONFIG_FOR_EACH_KEY(CONFIG_TEXT_SETTER)
#undef CONFIG_TEXT_SETTER

    // Setters that take the key as an argument, or a value of another type than the member.
    t["appearance.fallback_fonts"] = {[](const std::string&, const std::string& text) {
        // An empty text means no fallback fonts, so it becomes an empty list without passing
        // through the splitter.
        return set_fallback_fonts(text.empty() ? std::vector<std::string>{}
                                               : app::split_on_char(text, ','));
    }};
    t["frequency_adjustment.mode"] = {[](const std::string&, const std::string& text) {
        return set_frequency_adjustment_text("mode", text);
    }};
    for (const char* key : {"trigger_count", "linear_step"})
        t[std::string("frequency_adjustment.") + key] = keyed_entry(&set_frequency_adjustment_number);
    for (const std::string_view name : floating_toolbar_button_names())
        t["general.floating_toolbar_" + std::string(name)] = {
            [name](const std::string&, const std::string& text) {
                // The captured name is a view, so its characters must outlive the table; the
                // setter gets a string made at each call.
                const auto value = bool_from_text(text);
                return value && set_floating_toolbar_button(std::string(name), *value);
            },
            ValueKind::boolean};
    t["input.schema"] = entry_for(&set_schema);
    for (const char* key : fuzzy_pair_keys())
        t[std::string("input.") + key] = keyed_entry(&set_fuzzy_pair);
    // The index is captured by value and ties the writer and the explanation to the same row. The
    // position in hotkey_table is thus what set_hotkey receives, and reordering that table changes
    // which hotkey each index means.
    for (std::size_t i = 0; i < hotkey_table().size(); ++i)
        t[std::string("keybindings.") + hotkey_table()[i].key] = {
            [i](const std::string&, const std::string& text) { return set_hotkey(i, text); },
            ValueKind::text,
            [i](const std::string& value, const InstalledChoices&) {
                return hotkey_refusal(i, value);
            }};

    // Gives each key of the listed sections the writer that fits its member's type. A boolean in
    // ai_assistant gets set_ai_assistant_bool, while an int in voice_input would get nothing,
    // because that section's set_int is null. Keys left without a writer receive a reason in
    // add_unwritten.
    for (const KeySpec& spec : key_table()) {
        const auto writers = std::find_if(std::begin(kTableWriters), std::end(kTableWriters),
                                          [&](const TableWriters& w) { return w.section == spec.section; });
        if (writers == std::end(kTableWriters)) continue;
        const std::string name = std::string(spec.section) + "." + std::string(spec.key);
        if (writers->set_bool != nullptr && field_of<BoolField>(&spec) != nullptr)
            t[name] = keyed_entry(writers->set_bool);
        else if (writers->set_int != nullptr && field_of<IntField>(&spec) != nullptr)
            t[name] = keyed_entry(writers->set_int);
        else if (writers->set_text != nullptr && field_of<TextField>(&spec) != nullptr)
            t[name] = keyed_entry(writers->set_text);
    }
}

// What the declared check cannot say: rules between keys, forms and what is installed.
void add_explainers(SettingTable& t) {
    // From here on only the explanation is set, through the index operator, so the writer and kind
    // stored earlier stay. A misspelt name would not fail: it would quietly create an entry
    // without a writer.
    for (const char* key : {"font", "default_font", "english_font"})
        t[std::string("appearance.") + key].explain =
            fixed_text("takes a font family name of 1 to 64 bytes");
    t["appearance.fallback_fonts"].explain = fixed_text(
        "takes at most 32 font family names separated by commas, each of 1 to 256 bytes "
        "without control characters, or an empty text for none");
    t["appearance.candidate_skin"].explain = [](const std::string&,
                                                const InstalledChoices& installed) {
        std::string text =
            "takes a skin id of 1 to 64 bytes of a-z, 0-9, \"-\", \".\" and \"_\" that starts "
            "with a letter or digit";
        // The list of skins is supplied by the caller; when it is empty the sentence gives the
        // form alone.
        if (!installed.skin_ids.empty())
            text += "; the skins here: " + app::join_strings(installed.skin_ids, ", ");
        return text;
    };
    t["appearance.cand_text_color"].explain = fixed_text(
        "takes auto, or # and six hexadecimal digits (#RRGGBB); an empty text is auto");
    t["statistics.retention"].explain =
        fixed_text("takes one of " + join_views(stats::retention_texts(), ", "));
    // The data folder is looked up inside the lambda, so the answer follows the paths in force at
    // the refusal and not those at the time the table was built.
    t["input.shuangpin_schema"].explain = [](const std::string& value, const InstalledChoices&) {
        return shuangpin_layout_refusal(data_paths().folder, value);
    };
    for (const char* key : {"quanpin_helpcode_schema", "shuangpin_helpcode_schema"})
        t[std::string("helpcode.") + key].explain = [](const std::string& value,
                                                       const InstalledChoices&) {
            return helpcode_schema_refusal(value);
        };

    // Pairs of switches of which one stays on.
    const std::pair<const char*, const char*> pairs[] = {
        {"input.enumeration_comma_backslash", "input.enumeration_comma_slash"},
        {"helpcode.shuangpin_direct_helpcode_slash", "helpcode.shuangpin_direct_helpcode_uppercase"},
    };
    // Both keys carry the same sentence, since either may be the one still on when the user tries
    // to switch it off.
    for (const auto& [a, b] : pairs) {
        const std::string rule = std::string("at least one of ") + a + " and " + b + " stays on";
        t[a].explain = switch_rule(rule);
        t[b].explain = switch_rule(rule);
    }
    for (const char* trigger : {"backtick", "semicolon", "uppercase"})
        t[std::string("helpcode.shuangpin_helpcode_trigger_") + trigger].explain = switch_rule(
            "at least one of the end-of-input triggers helpcode.shuangpin_helpcode_trigger_backtick, "
            "helpcode.shuangpin_helpcode_trigger_semicolon and "
            "helpcode.shuangpin_helpcode_trigger_uppercase stays on");

    t["ai_assistant.provider"].explain = [](const std::string&, const InstalledChoices&) {
        return ai_provider_refusal();
    };
    // The two voice provider lists are read once, during the build. The AI list above is read at
    // each refusal because it includes the user's own catalogue.
    t["voice_input.asr_provider"].explain = fixed_text(provider_refusal(voice::asr_provider_ids()));
    t["voice_input.polish_provider"].explain =
        fixed_text(provider_refusal(voice::polish_provider_ids()));
    t["ai_assistant.model"].explain = [](const std::string& value, const InstalledChoices&) {
        const std::string provider = current_settings()->ai_assistant.provider;
        // Retirement depends on the provider as well as the model, so the provider selected now is
        // used. A model that is not retired leaves the wording to the declared check.
        if (!is_retired_ai_model(provider, value)) return std::string();
        return provider + " no longer serves " + value + ", which is read as its default model";
    };
    t["voice_input.asr_endpoint"].explain = [](const std::string& value, const InstalledChoices&) {
        // An endpoint that would be used exactly as typed is not what this rule refuses, so the
        // answer is empty and the declared check speaks. Otherwise the sentence shows the endpoint
        // that would be used in its place.
        if (voice::asr_endpoint_in_force(voice_input_settings().asr_provider, value) == value)
            return std::string();
        return "with voice_input.asr_provider doubao, that endpoint is read as " +
               voice::asr_endpoint_in_force("doubao", value);
    };
    for (const char* key :
         {"ai_assistant.token", "voice_input.asr_token", "voice_input.polish_token"})
        t[key].explain = token_rule();
    t["tencent_tmt.enabled"].explain = switch_rule(
        "Tencent translates whenever no other service is chosen; set translation.provider to "
        "another service instead");
    t["network.proxy_server"].explain = fixed_text(
        "takes host:port, with http:// in front or without (no other scheme), or a blank text "
        "to clear it");
}

// The declared keys that no program writes.
void add_unwritten(SettingTable& t) {
    // This must come before the loop, which fills in the general reason only where none is set
    // yet.
    t["input.fuzzy_seeded"].unwritten =
        "the first switch-on of input.fuzzy_pinyin sets it, with every fuzzy pair";
    // Indexing creates an entry for a declared key that has none. After this loop each declared
    // key has either a writer or a reason for lacking one, and its name is found in the table.
    for (const KeySpec& spec : key_table()) {
        SettingEntry& entry = t[std::string(spec.section) + "." + std::string(spec.key)];
        if (!entry.write && entry.unwritten.empty())
            entry.unwritten = "it is read as config.toml holds it; edit the file by hand to change it";
    }
}

const SettingTable& setting_table() {
    // The order is required: entries are assigned whole first, explanations are attached to them
    // next, and the last step looks for those still without a writer. The static is initialised
    // once even with several threads, and is read-only afterwards.
    static const SettingTable table = [] {
        SettingTable t;
        add_setters(t);
        add_explainers(t);
        add_unwritten(t);
        return t;
    }();
    return table;
}

bool is_ai_provider_with_token(const std::string& id) {
    // An id with a capital letter is refused, so a provider's token cannot be stored under two
    // spellings of its key.
    if (id != platform::ascii_lowercase_copy(id)) return false;
    if (ai_providers::is_known_provider(id)) return true;
    // The current catalogue is consulted at each lookup, so a provider added by the user gets its
    // token key without rebuilding the tables.
    const auto& catalogue = current_settings()->ai_assistant.catalogue;
    return std::any_of(catalogue.begin(), catalogue.end(),
                       [&](const AiProviderEntry& entry) { return entry.id == id; });
}

bool is_builtin_ai_provider(const std::string& id) { return ai_providers::is_known_provider(id); }

// Works as a round trip: the id counts only if asr_token_key gives back a key spelled with this
// very id. An id that maps to any other key is refused, and the polish check below does the same.
bool is_asr_provider(const std::string& id) { return voice::asr_token_key(id) == "asr_token_" + id; }

bool is_polish_provider(const std::string& id) {
    return voice::polish_token_key(id) == "polish_token_" + id;
}

// Gives keys that carry a provider id the same placeholder rule as the plain token keys.
SettingEntry token_entry(bool (*set)(const std::string&, const std::string&)) {
    SettingEntry entry = keyed_entry(set);
    entry.explain = token_rule();
    return entry;
}

// Keys made of a prefix and a provider id.
struct SettingFamily {
    std::string_view section;
    std::string_view prefix;
    bool (*names_provider)(const std::string& id);
    // One entry serves all ids of the family, so its writer must tell them apart by the key, which
    // it receives with the prefix still on.
    SettingEntry entry;
    // Builds the reason from the id, which the shared entry cannot hold; null where the family has
    // a writer.
    std::string (*unwritten)(const std::string& id) = nullptr;
};

// The endpoint and model families have an empty entry on purpose: their names are recognised but
// not written, and the reason directs the user to the plain key that can be set while that
// provider is selected.
const std::vector<SettingFamily>& setting_families() {
    static const std::vector<SettingFamily> families{
        {"ai_assistant", "token_", is_ai_provider_with_token, token_entry(&set_ai_assistant_string),
         nullptr},
        {"ai_assistant", "endpoint_", is_builtin_ai_provider, {},
         [](const std::string& id) {
             return "set ai_assistant.endpoint while ai_assistant.provider is " + id;
         }},
        {"ai_assistant", "model_", is_builtin_ai_provider, {},
         [](const std::string& id) {
             return "set ai_assistant.model while ai_assistant.provider is " + id;
         }},
        {"voice_input", "asr_token_", is_asr_provider, token_entry(&set_voice_input_string),
         nullptr},
        {"voice_input", "polish_token_", is_polish_provider, token_entry(&set_voice_input_string),
         nullptr},
    };
    return families;
}

struct FoundSetting {
    std::string section;
    std::string key;
    // Points into one of the two static tables, so it stays valid after the lookup.
    const SettingEntry* entry = nullptr;
    std::string unwritten;
};

std::optional<FoundSetting> find_setting(std::string_view name) {
    // Only the first dot separates, so "ai_assistant.token_a.b" gives the section "ai_assistant"
    // and the key "token_a.b". A name without a dot is unknown.
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    FoundSetting found;
    found.section = name.substr(0, dot);
    found.key = name.substr(dot + 1);
    const SettingTable& table = setting_table();
    // Exact names come first, so a declared key is never taken for a member of a family.
    // "voice_input.asr_token" ends here, while a name with "_" and a provider id after it goes on
    // to the loop unless it is declared itself.
    if (const auto it = table.find(name); it != table.end()) {
        found.entry = &it->second;
        found.unwritten = it->second.unwritten;
        return found;
    }
    for (const SettingFamily& family : setting_families()) {
        if (found.section != family.section || !found.key.starts_with(family.prefix)) continue;
        const std::string id = found.key.substr(family.prefix.size());
        // A matching prefix is not enough. With an unknown provider the search continues, and the
        // name ends as unknown if no other family takes it.
        if (!family.names_provider(id)) continue;
        found.entry = &family.entry;
        if (family.unwritten != nullptr) found.unwritten = family.unwritten(id);
        return found;
    }
    return std::nullopt;
}

std::string range_end_text(double number) {
    char digits[32];
    const auto written = std::to_chars(digits, digits + sizeof digits, number);
    return std::string(digits, written.ptr);
}

// What a key of this kind and check takes, as the refusal says it.
std::string accepted_values(ValueKind kind, const KeyCheck& check) {
    switch (kind) {
        case ValueKind::boolean:
            return "true or false";
        case ValueKind::whole_number:
        case ValueKind::number: {
            const std::string what = kind == ValueKind::whole_number ? "a whole number" : "a number";
            // The ends are quoted only for a range: limits 1 and 9 on an int key give "a whole
            // number from 1 to 9", and without a range the type alone is named.
            if (check.rule != KeyRule::range) return what;
            return what + " from " + range_end_text(check.lo) + " to " + range_end_text(check.hi);
        }
        case ValueKind::text: {
            if (check.rule == KeyRule::not_empty) return "a text that is not empty";
            if (check.rule != KeyRule::one_of) return "text";
            return "one of " + join_views(check.allowed, ", ");
        }
    }
    return {};
}

}  // namespace

// The three flags say in turn whether the name is known, whether a program may write it, and
// whether the writer took the value. The last is false for text that does not parse as well as for
// a refused value; refusal_reason tells them apart.
TextSetResult set_setting_from_text(std::string_view name, const std::string& value) {
    const auto found = find_setting(name);
    if (!found) return {};
    if (!found->entry->write) return {true, false, false};
    return {true, true, found->entry->write(found->key, value)};
}

// Gives the same first two flags as set_setting_from_text but calls no writer, so a name can be
// tested without changing anything.
TextSetResult check_setting_name(std::string_view name) {
    const auto found = find_setting(name);
    if (!found) return {};
    return {true, static_cast<bool>(found->entry->write), false};
}

std::string unwritten_reason(std::string_view name) {
    const auto found = find_setting(name);
    return found ? found->unwritten : std::string();
}

// Does not try the value again: it assumes that the writer has just refused it and would produce a
// sentence for an accepted value too. The key's own explanation goes first, because it can name
// the exact obstacle, and an empty one falls through to the declared check.
std::string refusal_reason(std::string_view name, const std::string& value,
                           const InstalledChoices& installed) {
    const auto found = find_setting(name);
    if (!found || !found->entry->write) return {};
    const SettingEntry& entry = *found->entry;
    if (entry.explain) {
        std::string why = entry.explain(value, installed);
        if (!why.empty()) return why;
    }
    // A key that only a family recognises may have no row of its own; the default check then
    // stands in, and a text key is described simply as taking text.
    const KeySpec* spec = find_key_spec(found->section, found->key);
    return "takes " + accepted_values(entry.kind, spec != nullptr ? spec->check : KeyCheck{});
}

// The candidates are the names in the settings dump of the current snapshot, so a suggestion is
// always a name that the dump prints.
std::vector<std::string> nearest_setting_names(std::string_view name) {
    std::vector<std::string> names;
    for (const SettingValue& known : describe_settings(*current_settings()))
        names.push_back(known.name);
    return app::nearest_names(name, names);
}

}  // namespace config
