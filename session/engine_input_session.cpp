/*
 * Keeps an engine session in step with settings that may change while the user types. Keys and
 * requeries first pull the options and push them into the session, so the query they start already
 * uses them; a scheme switch pushes them afterwards. The help-code table is held here next to the
 * name of its schema, because the hints read it directly. The position tests ask the options
 * source again and let the current settings veto what the session would allow.
 */
#include "session/engine_input_session.h"

#include <utility>

#include "catalogues/scheme_type.h"
#include "engine/schemes/helpcode.h"
#include "engine/schemes/text_table.h"

namespace session {

using schemes::SchemeType;

namespace {

// Entries of the radical table per query.
constexpr int kRadicalLimit = 50;

// Without a source of the caller's, the settings are read at each call. The lambda holds its own
// copy of `data`, since it outlives the constructor's reference.
EngineInputSession::OptionsSource settings_source(EngineInputSession::OptionsSource options, const app::DataPaths& data) {
    if (options) return options;
    return [data] { return read_engine_options(data); };
}

}  // namespace

// The session receives a copy of `dirs_`, because this object goes on using the directories for
// help-code tables and the radical table. Options are applied last, when the members they touch
// exist.
EngineInputSession::EngineInputSession(SchemeType type, const app::DataPaths& data,
                                       const shuangpin::ShuangpinLayout& layout, OptionsSource options)
    : data_(data),
      dirs_(user_dictionary::RuntimeDirectories::defaults(data)),
      options_(settings_source(std::move(options), data)),
      session_(type, layout, user_dictionary::RuntimeDirectories(dirs_)) {
    apply_engine_options();
}

EngineInputSession::EngineInputSession(SchemeType type, const app::DataPaths& data,
                                       const shuangpin::ShuangpinLayout& layout, OptionsSource options,
                                       ProviderSet providers)
    : data_(data),
      dirs_(user_dictionary::RuntimeDirectories::defaults(data)),
      options_(settings_source(std::move(options), data)),
      session_(type, layout, user_dictionary::RuntimeDirectories(dirs_), std::move(providers)) {
    apply_engine_options();
}

EngineInputSession::~EngineInputSession() = default;

// For a scheme that is not pinyin the schema and table stay as they were: empty in a session that
// began with Wubi, or those of the pinyin scheme used before.
void EngineInputSession::apply_engine_options() {
    const EngineOptions options = options_();

    const SchemeType type = session_.effective_scheme_type();
    if (schemes::is_pinyin_scheme(type)) {
        const std::string& schema =
            type == SchemeType::Quanpin ? options.quanpin_helpcode_schema : options.shuangpin_helpcode_schema;
        // This runs before each key, so the table file is read only when the name differs from the
        // one in use.
        if (schema != help_code_schema_) {
            // Loaded into a local first: if the session refuses the name, the old schema and its
            // old table stay together.
            helpcode::HelpcodeTable table = helpcode::load_table(dirs_.resource_directory, schema);
            // A refused name is tried again at the next run.
            if (session_.set_help_code_schema(schema)) {
                help_code_schema_ = schema;
                help_code_table_ = std::move(table);
            }
        }
    }

    // Pushed for any scheme and without a comparison on this side.
    const HelpcodeSwitches& s = options.switches;
    session_.set_shuangpin_helpcode(s.shuangpin_helpcode);
    session_.set_shuangpin_helpcode_direct(s.shuangpin_helpcode_direct, s.helpcode_uppercase_trigger);
    session_.set_mid_sentence_helpcode(s.mid_sentence_helpcode);
    session_.set_direct_helpcode(s.direct_helpcode);
    session_.set_direct_helpcode_keys(s.direct_helpcode_slash, s.direct_helpcode_uppercase);
    session_.set_mid_sentence_helpcode_uppercase(s.mid_sentence_helpcode_uppercase);
    session_.set_quanpin_helpcode(s.quanpin_helpcode);
    session_.set_typo_correction(options.typo_correction);
    session_.set_fuzzy_options(options.fuzzy);
    session_.set_sentence_options(options.sentence);
    session_.set_shuangpin_preedit_keys(options.shuangpin_preedit_keys);
    session_.set_wubi_options(options.wubi_mixed_pinyin, options.wubi_z_wildcard);
}

void EngineInputSession::on_key(std::uint32_t virtual_key, std::uint32_t modifiers, std::uint16_t character) {
    apply_engine_options();
    session_.on_key(virtual_key, modifiers, character);
}

void EngineInputSession::requery() {
    apply_engine_options();
    session_.requery();
}

// The switch must come first: the options step picks the schema by the session's effective type,
// and in the other order would pick the old scheme's.
void EngineInputSession::switch_scheme(SchemeType type) {
    session_.switch_scheme(type);
    // The help-code schema of the new type.
    apply_engine_options();
}

// Text handed over but not yet queried is dropped too; otherwise the next requery would bring it
// back after the reset.
void EngineInputSession::reset() {
    session_.clear_pending_text();
    session_.reset();
}

// The scheme is tested as well as the table, because a table loaded for pinyin is still held after
// a switch to Wubi.
std::string EngineInputSession::help_code_hint(const std::string& word, bool uppercase_all) {
    const SchemeType type = session_.effective_scheme_type();
    if (!schemes::is_pinyin_scheme(type) || !help_code_table_) return {};
    return helpcode::format_hint(word, uppercase_all, *help_code_table_);
}

std::vector<schemes::WordItem> EngineInputSession::radical_candidates(const std::string& query) {
    return tarnwick::local_modes::query_text_table(dirs_.resource_path("radical/decomposition.txt"), query,
                                                   kRadicalLimit);
}

// The session's copies can be one key old. With direct help codes just switched on, the session
// may still say yes, and the answer here is already no.
bool EngineInputSession::accepts_separator(std::size_t position) {
    const HelpcodeSwitches s = options_().switches;
    return s.mid_sentence_helpcode && !s.direct_helpcode && session_.accepts_separator(position);
}

bool EngineInputSession::can_split_at(std::size_t position) {
    const HelpcodeSwitches s = options_().switches;
    return s.shuangpin_helpcode && !s.shuangpin_helpcode_direct && !s.direct_helpcode && session_.can_split_at(position);
}

// Needs direct help codes and their slash key together; either one switched off refuses any
// position.
bool EngineInputSession::can_add_help_code(std::size_t position) {
    const HelpcodeSwitches s = options_().switches;
    return s.direct_helpcode && s.direct_helpcode_slash && session_.can_add_help_code(position);
}

}  // namespace session
