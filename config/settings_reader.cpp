/*
 * Builds a settings record from a parsed TOML table, starting from a default-constructed Settings
 * so that a missing or refused key keeps its default. A generic pass first walks the key table and
 * stores each key not marked special, checking it as its spec asks. Rule readers then go over the
 * same record for keys whose value depends on other keys, on older key names, or on the data
 * folder and the catalogue in the context. They read values the generic pass has already stored,
 * such as the font, the providers and the direct help-code switch, so that pass must come first.
 * Token migration is reported through the outcome and not carried out here.
 */
#include "config/settings_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <toml++/toml.h>

#include "config/layout_registration.h"
#include "config/parsed_settings.h"
#include "config/settings_schema.h"
#include "config/stats_retention.h"
#include "config/toml_reading.h"
#include "config/voice_providers.h"
#include "catalogues/helpcode_schemas.h"
#include "platform/ascii.h"

namespace config {

namespace {

// Merges several lambdas into one visitor, so std::visit picks the lambda by the field type a key
// spec holds. A variant alternative that no lambda accepts fails to compile.
template <typename... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// C++17 cannot deduce the lambda types from the braces of an aggregate without this guide.
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// `out` still holds the defaults when a key is read, so the member itself is the fallback.
void read_generic(const toml::table& root, const KeySpec& spec, Settings& out) {
    const toml::node* node = find_key(root, spec.section, spec.key);
    const KeyCheck& check = spec.check;
    // For integers, texts and schemes, a key that is not marked checked is stored without asking
    // its check.
    const bool checked = check.loading == KeyLoading::checked;
    std::visit(Overloaded{
                   [&](BoolField field) { field(out) = read_bool(node, field(out)); },
                   [&](IntField field) {
                       const int fallback = field(out);
                       const int value = read_int(node, fallback);
                       // A refused number is dropped, not clamped: a
                       // floating_toolbar_auto_hide_delay of 61 gives the default 5, not the upper
                       // limit 60.
                       field(out) = !checked || check.accepts(value) ? value : fallback;
                   },
                   [&](DoubleField field) {
                       const double fallback = field(out);
                       const double value = read_double(node, fallback);
                       // Comparisons are false for NaN, so NaN fails every range. Keys without a range
                       // still refuse NaN and infinities: they feed scores that must stay comparable.
                       const bool ok = check.rule == KeyRule::range ? check.accepts(value) : std::isfinite(value);
                       // Unlike the integer branch, this one applies a range rule whatever the
                       // loading mode of the key is.
                       field(out) = ok ? value : fallback;
                   },
                   [&](TextField field) {
                       const std::string fallback = field(out);
                       std::string value = read_text(node, fallback);
                       // The check runs on the text exactly as written, so a value that differs
                       // from an accepted one only in case goes back to the default.
                       if (checked && !check.accepts(value)) value = fallback;
                       field(out) = std::move(value);
                   },
                   [&](SchemeField field) {
                       const std::string value = read_text(node, std::string());
                       const auto type = schemes::scheme_type_from_name(value);
                       // The name must be known and, for a checked key, accepted as well.
                       // Otherwise nothing is assigned, so schema "Wubi" leaves shuangpin in
                       // place.
                       if (type && (!checked || check.accepts(value))) field(out) = *type;
                   },
               },
               spec.field);
}

// Typed lookups for the rule readers. Each call names its own fallback, which lets one lookup
// serve as the default of another and so chain a newer key to an older one.
class Reader {
public:
    explicit Reader(const toml::table& root) : root_(root) {}

    const toml::node* node(std::string_view section, std::string_view key) const {
        return find_key(root_, section, key);
    }
    bool boolean(std::string_view section, std::string_view key, bool fallback) const {
        return read_bool(node(section, key), fallback);
    }
    int integer(std::string_view section, std::string_view key, int fallback) const {
        return read_int(node(section, key), fallback);
    }
    std::string text(std::string_view section, std::string_view key, const std::string& fallback = {}) const {
        return read_text(node(section, key), fallback);
    }
    // Present only when it is a string.
    std::optional<std::string> optional_text(std::string_view section, std::string_view key) const {
        const toml::node* found = node(section, key);
        // Absent and wrongly typed look the same to the caller, so both move on to the next older
        // key. text() cannot tell them from a value that equals the fallback.
        if (!found || !found->is_string()) return std::nullopt;
        return found->as_string()->get();
    }

private:
    // Only a reference is held, so the table must outlive the reader.
    const toml::table& root_;
};

// True for ASCII control characters, tab and line breaks included, and for DEL.
bool has_forbidden_byte(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass as smaller
        // than 0x20. Without the cast, font names in Chinese would be refused.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

void read_fallback_fonts(const Reader& r, AppearanceSettings& appearance) {
    // The default list is made from the loaded fonts, so both must be settled before this call.
    // With font "X" it is "X" followed by the default font.
    appearance.fallback_fonts = {appearance.font, appearance.default_font};
    const toml::node* node = r.node("appearance", "fallback_fonts");
    const toml::array* array = node ? node->as_array() : nullptr;
    // A key that is absent or not an array keeps the list built above.
    if (!array) return;
    std::vector<std::string> fonts;
    for (const toml::node& element : *array) {
        // The limit counts accepted names, so skipped elements do not use up places.
        if (fonts.size() >= kMaxFallbackFonts) break;
        const auto* text = element.as_string();
        if (!text) continue;
        const std::string& name = text->get();
        if (name.empty() || name.size() > 256 || has_forbidden_byte(name)) continue;
        // The first of several equal names keeps its place, since order in the list matters for a
        // fallback.
        if (std::find(fonts.begin(), fonts.end(), name) != fonts.end()) continue;
        fonts.push_back(name);
    }
    // An array without one usable name still replaces the default, so [] gives an empty list.
    appearance.fallback_fonts = std::move(fonts);
}

void read_input_rules(const Reader& r, const ReadContext& context, Settings& s) {
    const std::string layout = r.text("input", "shuangpin_schema", s.input.shuangpin_schema);
    // The check also registers the layout. When it fails, the previous schema stays, as for
    // "custom/missing".
    if (ensure_shuangpin_layout_registered(context.data_folder, layout)) s.input.shuangpin_schema = layout;

    HelpcodeSettings& hc = s.helpcode;
    hc.shuangpin_mid_sentence_helpcode =
        r.boolean("helpcode", "shuangpin_mid_sentence_helpcode", hc.shuangpin_mid_sentence_helpcode);
    // Direct help codes exclude mid-sentence ones. This has to follow the read above, or the file
    // could switch both on.
    if (hc.shuangpin_direct_helpcode) hc.shuangpin_mid_sentence_helpcode = false;
    hc.shuangpin_direct_helpcode_slash =
        r.boolean("helpcode", "shuangpin_direct_helpcode_slash", hc.shuangpin_direct_helpcode_slash);
    // One of the two ways to enter a direct help code must stay on. If the file turns both off,
    // slash comes back.
    if (!hc.shuangpin_direct_helpcode_slash && !hc.shuangpin_direct_helpcode_uppercase)
        hc.shuangpin_direct_helpcode_slash = true;
    const std::pair<const char*, std::string*> schemas[] = {
        {"shuangpin_helpcode_schema", &hc.shuangpin_helpcode_schema},
        {"quanpin_helpcode_schema", &hc.quanpin_helpcode_schema},
    };
    for (const auto& [key, value] : schemas) {
        const std::string name = r.text("helpcode", key, *value);
        // A schema that is not available in the data folder leaves the current name in force,
        // separately for each of the two keys.
        if (helpcode::schema_available(context.data_folder, name)) *value = name;
    }

    // The bit number is the key's index in fuzzy_pair_keys(), so reordering that list changes what
    // a mask means. Indexes 0 and 6 give 0x01 | 0x40 = 0x41. The shift needs an index below 32.
    s.input.fuzzy_mask = 0;
    const auto& pairs = fuzzy_pair_keys();
    for (std::size_t bit = 0; bit < pairs.size(); ++bit)
        if (r.boolean("input", pairs[bit], false)) s.input.fuzzy_mask |= std::uint32_t{1} << bit;
}

bool diagnostic_log_switch(const Reader& r) {
    // The older key serves as the default of the newer one, so an explicit diagnostic_log = false
    // wins over an older true.
    const bool legacy_log = r.boolean("general", "candidate_window_diagnostic_log", false);
    return r.boolean("general", "diagnostic_log", legacy_log);
}

void read_general_rules(const Reader& r, Settings& s) {
    s.general.diagnostic_log = diagnostic_log_switch(r);

    const std::optional<std::string> paging_mode = r.optional_text("general", "paging_mode");
    // Without a paging_mode string, minus/equal is the pair that is on. With one, only the pair it
    // names is on by default, and an unknown text turns on none of the three. Each newer switch
    // overrides its own default.
    s.general.paging_minus_equal = r.boolean("general", "paging_minus_equal", !paging_mode || *paging_mode == "-/=");
    s.general.paging_comma_period = r.boolean("general", "paging_comma_period", paging_mode && *paging_mode == ",/.");
    s.general.paging_tab = r.boolean("general", "paging_tab", paging_mode && *paging_mode == "Shift+Tab/Tab");

    InputSettings& in = s.input;
    in.word_to_character = r.boolean("input", "word_to_character", in.word_to_character);
    // Paging wins when both features want the same keys. paging_minus_equal must already be
    // settled above, since this test uses its final value.
    if ((in.word_to_character_keys == "brackets" && s.general.paging_brackets) ||
        (in.word_to_character_keys == "minus_equal" && s.general.paging_minus_equal))
        in.word_to_character = false;
    in.enumeration_comma_backslash = r.boolean("input", "enumeration_comma_backslash", in.enumeration_comma_backslash);
    in.enumeration_comma_slash = r.boolean("input", "enumeration_comma_slash", in.enumeration_comma_slash);
    // At least one key must produce the enumeration comma, so turning off both turns both on
    // again.
    if (!in.enumeration_comma_backslash && !in.enumeration_comma_slash)
        in.enumeration_comma_backslash = in.enumeration_comma_slash = true;
}

void read_keybinding_rules(const Reader& r, Settings& s) {
    bool has_shift = true;
    bool has_ctrl_alt_space = true;
    const toml::node* legacy = r.node("keybindings", "switch_language");
    if (const toml::array* array = legacy ? legacy->as_array() : nullptr) {
        // An array is taken as the full list of switch keys, so a key it does not name is off and
        // [] turns off both. Without an array both stay on.
        has_shift = has_ctrl_alt_space = false;
        for (const toml::node& element : *array) {
            const auto* text = element.as_string();
            if (!text) continue;
            const std::string& name = text->get();
            if (name == "Shift") has_shift = true;
            if (name == "Ctrl+Alt+Space" || name == "Ctrl+Space") has_ctrl_alt_space = true;
        }
    }
    // The result from the older list is just the default here. A separate switch in the file wins
    // over it.
    s.keybindings.switch_language_shift = r.boolean("keybindings", "switch_language_shift", has_shift);
    s.keybindings.switch_language_ctrl_alt_space =
        r.boolean("keybindings", "switch_language_ctrl_alt_space", has_ctrl_alt_space);

    const auto& rows = hotkey_table();
    // hotkeys[i] belongs to row i of the hotkey table, so the two must keep the same order and
    // size.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const toml::node* node = r.node("keybindings", rows[i].key);
        // A missing key gets the row's default and a string is stored unparsed, even when empty.
        // Another type gets the invalid marker, so it stays distinct from a missing key.
        if (!node)
            s.keybindings.hotkeys[i] = rows[i].default_text;
        else if (const auto* text = node->as_string())
            s.keybindings.hotkeys[i] = text->get();
        else
            s.keybindings.hotkeys[i] = kInvalidHotkeyText;
    }
}

void read_appearance_rules(const Reader& r, Settings& s) {
    AppearanceSettings& ap = s.appearance;
    read_fallback_fonts(r, ap);

    const int preedit = r.integer("appearance", "candidate_window_preedit_font_size", ap.font_size);
    // The result is used without a null check, so this key must stay in the key table.
    const KeySpec* preedit_spec = find_key_spec("appearance", "candidate_window_preedit_font_size");
    // Both a missing and an out-of-range size follow font_size, which was checked in the generic
    // pass: font_size 20 with a preedit size of 8 gives 20.
    ap.candidate_window_preedit_font_size = preedit_spec->check.accepts(preedit) ? preedit : ap.font_size;

    const std::string skin = r.text("appearance", "candidate_skin", ap.candidate_skin);
    if (is_valid_skin_id(skin)) ap.candidate_skin = skin;

    ap.theme_mode = normalize_theme_mode(r.text("appearance", "theme_mode", ap.theme_mode));

    std::string style = ap.tsf_preedit_style;
    // A value of the wrong type under [appearance] does not count, so the older place under
    // [input] is still tried.
    if (auto text = r.optional_text("appearance", "tsf_preedit_style"))
        style = *text;
    else if (auto older = r.optional_text("input", "tsf_preedit_style"))
        style = *older;
    ap.tsf_preedit_style = normalize_tsf_preedit_style(style);
}

void read_utility_rules(const Reader& r, Settings& s) {
    UtilitySettings& ut = s.utility;
    // The inner read makes the older unicode_mode the default of radical_mode.
    ut.radical_mode = r.boolean("utility", "radical_mode", r.boolean("utility", "unicode_mode", ut.radical_mode));
    ut.clipboard_history = read_bool_lenient(r.node("utility", "clipboard_history"), ut.clipboard_history);

    std::uint32_t days = 0;
    const std::string retention = r.text("statistics", "retention", s.statistics.retention);
    // The parsed day count is not needed here. Parsing serves as the check, and the text itself is
    // what the record keeps.
    if (stats::parse_retention(retention, days)) s.statistics.retention = retention;
}

void read_voice_rules(const Reader& r, Settings& s, ReadOutcome& outcome) {
    VoiceInputConfig& v = s.voice_input;
    constexpr const char* vi = "voice_input";
    // The app key from the generic pass takes part in the choice: with no mode in the file, a real
    // app key selects "legacy".
    v.doubao_auth_mode = voice::doubao_auth_mode(r.text(vi, "doubao_auth_mode"), v.asr_app_key);

    v.asr_token = r.text(vi, "asr_token");
    v.asr_tokens.clear();
    // Gives the map one entry per known provider, empty where the file has no usable token.
    for (std::string_view id : voice::asr_provider_ids())
        v.asr_tokens[std::string(id)] = voice::token_or_empty(r.text(vi, voice::asr_token_key(id)));
    // Needs the single token and the whole map read first, because it may copy the one into the
    // other.
    outcome.migrate_asr_token = settle_token_in_force(v.asr_token, v.asr_tokens, v.asr_provider);

    const bool doubao = v.asr_provider == "doubao";
    // The fallback endpoint depends on the provider id exactly as written, without lowering it.
    v.asr_endpoint = voice::asr_endpoint_in_force(
        v.asr_provider, r.text(vi, "asr_endpoint",
                               doubao ? voice::kDoubaoStreamingEndpoint
                                      : voice::kSiliconflowTranscriptionEndpoint));

    v.polish_token = r.text(vi, "polish_token");
    v.polish_tokens.clear();
    for (std::string_view id : voice::polish_provider_ids())
        v.polish_tokens[std::string(id)] = voice::token_or_empty(r.text(vi, voice::polish_token_key(id)));
    outcome.migrate_polish_token = settle_token_in_force(v.polish_token, v.polish_tokens, v.polish_provider);

    std::string prompt_id = r.text(vi, "polish_prompt_id", v.polish_prompt_id);
    // The older id "custom" must be renamed before the check, which works on the numbered ids.
    if (prompt_id == "custom") prompt_id = "custom_1";
    if (find_key_spec(vi, "polish_prompt_id")->check.accepts(prompt_id)) v.polish_prompt_id = prompt_id;
    v.polish_prompt_custom_1 = r.text(vi, "polish_prompt_custom_1", v.polish_prompt);
    // The fallback above covers a missing key. This covers a key that is present but empty.
    if (v.polish_prompt_custom_1.empty()) v.polish_prompt_custom_1 = v.polish_prompt;

    const bool legacy_sound = r.boolean(vi, "notification_sound", true);
    v.start_sound = r.boolean(vi, "start_sound", legacy_sound);
    v.end_sound = r.boolean(vi, "end_sound", legacy_sound);
}

// Ids are compared exactly. The caller passes a lowered id, so a catalogue id with capitals does
// not match.
bool catalogue_has(const std::vector<AiProviderEntry>& catalogue, const std::string& id) {
    return std::any_of(catalogue.begin(), catalogue.end(), [&](const AiProviderEntry& e) { return e.id == id; });
}

void read_ai_rules(const Reader& r, const ReadContext& context, Settings& s) {
    AiAssistantConfig& ai = s.ai_assistant;
    constexpr const char* sec = "ai_assistant";
    ai.catalogue = context.catalogue;

    const std::string provider = platform::ascii_lowercase_copy(r.text(sec, "provider", ai.provider));
    // Accepts a built-in id or one from the catalogue. Another id leaves the default provider
    // selected.
    if (!ai_token_key(provider).empty() || catalogue_has(ai.catalogue, provider)) ai.provider = provider;

    const std::string older_token = r.text(sec, "token");
    ai.token_by_provider.clear();
    for (std::string_view id : ai_providers::known_provider_ids())
        ai.token_by_provider[std::string(id)] = voice::token_or_empty(r.text(sec, "token_" + std::string(id)));
    for (const AiProviderEntry& entry : ai.catalogue) {
        // Built-in ids were read in the loop above, so only ids known from the catalogue alone are
        // left.
        if (ai_providers::is_known_provider(entry.id)) continue;
        ai.token_by_provider[entry.id] = voice::token_or_empty(r.text(sec, "token_" + entry.id));
    }
    // A reference into the map, so filling it from the older single token updates the provider's
    // entry as well.
    std::string& selected_token = ai.token_by_provider[ai.provider];
    if (selected_token.empty()) selected_token = voice::token_or_empty(older_token);
    ai.token = selected_token;

    // The flat keys stand for the selected provider only when the file has them: their
    // defaults are DeepSeek's, which must never become another provider's endpoint.
    const std::string flat_endpoint = r.text(sec, "endpoint");
    const std::string flat_model = r.text(sec, "model");
    const AiAssistantConfig fresh;
    ai.endpoint_by_provider = fresh.endpoint_by_provider;
    ai.model_by_provider = fresh.model_by_provider;
    // For each built-in provider its own key comes first, then the flat key if it is the selected
    // one, then the built-in default set just above.
    for (std::string_view view : ai_providers::known_provider_ids()) {
        const std::string id(view);
        const std::string endpoint = r.text(sec, "endpoint_" + id);
        if (!endpoint.empty())
            ai.endpoint_by_provider[id] = endpoint;
        else if (id == ai.provider && !flat_endpoint.empty())
            ai.endpoint_by_provider[id] = flat_endpoint;
        const std::string model = r.text(sec, "model_" + id);
        // A retired model is skipped under both keys, so the provider's default model stays.
        if (!model.empty() && !is_retired_ai_model(id, model))
            ai.model_by_provider[id] = model;
        else if (id == ai.provider && !flat_model.empty() && !is_retired_ai_model(id, flat_model))
            ai.model_by_provider[id] = flat_model;
    }
    // For a provider known only from the catalogue these lookups add empty entries. The catalogue
    // step below then supplies its endpoint and model, so it must come after them.
    ai.endpoint = ai.endpoint_by_provider[ai.provider];
    ai.model = ai.model_by_provider[ai.provider];
    ai_providers::apply_catalogue_entry(ai.catalogue_entry, ai.endpoint, ai.model, ai.provider, ai.catalogue);

    const std::string older_prompt = r.text(sec, "prompt", context.prompt_in_force);
    ai.prompt_custom_1 = r.text(sec, "prompt_custom_1", older_prompt);
    if (ai.prompt_custom_1.empty()) ai.prompt_custom_1 = older_prompt;
    // An id other than "custom_2" and "custom_3" uses the first prompt. Just that one has a
    // fallback, so an empty second prompt stays empty.
    ai.prompt = ai.prompt_id == "custom_2"   ? ai.prompt_custom_2
                : ai.prompt_id == "custom_3" ? ai.prompt_custom_3
                                             : ai.prompt_custom_1;
}

}  // namespace

bool settle_token_in_force(std::string& in_force, std::map<std::string, std::string>& tokens,
                           const std::string& provider) {
    // The id is lowered to match the map's keys, so "OpenAI" finds "openai". A missing entry is
    // created here.
    std::string& entry = tokens[platform::ascii_lowercase_copy(provider)];
    bool migrate = false;
    if (voice::is_placeholder_token(entry) && !voice::is_placeholder_token(in_force)) {
        entry = in_force;
        migrate = true;
    }
    // Runs with or without a copy, so a provider's own token replaces the single one: "new" under
    // its own key beats "old".
    in_force = entry;
    return migrate;
}

std::string ai_token_key(const std::string& provider_id) {
    const std::string lowered = platform::ascii_lowercase_copy(provider_id);
    return ai_providers::is_known_provider(lowered) ? "token_" + lowered : std::string();
}

// Compares exactly, so the id must already be lowered.
bool is_retired_ai_model(const std::string& provider_id, const std::string& model) {
    return provider_id == "groq" && model == "llama-3.3-70b-versatile";
}

bool is_valid_skin_id(const std::string& id) {
    if (id.empty() || id.size() > 64) return false;
    // Plain ASCII ranges do not depend on the locale, and they refuse the bytes of non-ASCII UTF-8
    // characters.
    const auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!lower_or_digit(id.front())) return false;
    return std::all_of(id.begin(), id.end(),
                       [&](char c) { return lower_or_digit(c) || c == '-' || c == '.' || c == '_'; });
}

std::string normalize_theme_mode(const std::string& value) {
    if (value == "light" || value == "system") return value;
    if (value == "auto") return "system";
    return "dark";
}

std::string normalize_tsf_preedit_style(const std::string& value) {
    return std::string(tsf_preedit_name(parse_tsf_preedit(value)));
}

bool read_diagnostic_log_switch(const toml::table& root) { return diagnostic_log_switch(Reader(root)); }

Settings read_settings(const toml::table& root, const ReadContext& context, ReadOutcome* outcome) {
    Settings s;
    // Special keys are left to the rule readers below, which know their fallbacks.
    for (const KeySpec& spec : key_table())
        if (spec.check.loading != KeyLoading::special) read_generic(root, spec, s);

    const Reader r(root);
    ReadOutcome local;
    read_appearance_rules(r, s);
    read_input_rules(r, context, s);
    read_general_rules(r, s);
    read_keybinding_rules(r, s);
    read_utility_rules(r, s);
    read_voice_rules(r, s, local);
    read_ai_rules(r, context, s);

    s.translation.provider = r.text("translation", "provider");
    // The provider is read without a fallback, because this step combines it with the enabled
    // switches of the separate services.
    settle_translation_provider(s.translation);
    s.network.proxy_server = normalize_proxy_server(r.text("network", "proxy_server"));

    // Overwrites both flags, so a caller can reuse one outcome for several loads.
    if (outcome) *outcome = local;
    return s;
}

}  // namespace config
