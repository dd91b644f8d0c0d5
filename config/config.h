#pragma once
// The process-wide settings: loading config.toml, the lazy reload, and the readers.
//
// The record is published as an immutable snapshot: a load builds a whole new record and
// swaps it in, so a reader on another thread sees either the old or the new settings, never
// a mix, and values handed out never change under the reader. Flags that other threads poll
// are mirrored in relaxed atomics. The record itself is declared in settings_record.h.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/data_paths.h"
#include "catalogues/scheme_type.h"
#include "config/parsed_settings.h"

namespace config {

struct AiAssistantConfig;
struct NetworkConfig;
struct Settings;
struct TranslationConfig;
struct TranslationSettings;
struct VoiceInputConfig;

class CandidateHost;

// What the settings ask of the clipboard history, a service above them.
class ClipboardHistoryControl {
public:
    virtual ~ClipboardHistoryControl() = default;
    // The setting is off at the first load, or was just turned off.
    virtual void clear_saved_history() = 0;
    // Follows the setting at every load and change.
    virtual void set_listener_running(bool on) = 0;
};

// ---- loading ----

// Start-up: resets the language state, keeps the data paths that the loads and setters check
// names against, fixes the path of config.toml in the configuration folder, prepares that folder
// (owner-only), brings the installed template into it, creates, re-bases or recovers
// config.toml, and loads it. Only after a successful load: imports the older voice-input
// program's settings, replaces a retired speech model, moves tokens held only under the older
// single keys to their providers' keys, and seals plain credentials (last).
// `installed_template` is the config.default.toml shipped beside the executables; empty when
// none is known, and then whatever template the configuration folder holds is used.
// `clipboard`, which must outlive every later load, is told when the history setting asks for
// the listener or an empty history; none where no clipboard history runs. `candidate_host`, which
// must outlive every later change, takes this process's change messages while its window exists;
// none where the changes go to the aux pipe only.
// Called once, on the main thread.
void initialize(const app::DataPaths& data, const std::filesystem::path& installed_template = {},
                ClipboardHistoryControl* clipboard = nullptr,
                CandidateHost* candidate_host = nullptr);
// A process that ends before initialize(): the diagnostic log's held lines are written or
// dropped as config.toml's switch says, read without preparing or changing anything (off when
// the file cannot be read or does not parse).
void settle_diagnostic_log_without_loading();
// The data paths given to initialize(); no folder before it.
app::DataPaths data_paths();
// Reads config.toml into a new record under the settings-file lock. False, with nothing changed,
// when the lock is not had within 5 s, the file cannot be read, or it does not parse.
bool load_settings();
// Loads when config.toml or ai_providers.json changed on disk since the last load (or after
// invalidate()); returns the load's result, else false.
bool reload_if_changed();
// Makes the next reload_if_changed() load, and the next read of any setting through this header
// call it once (a settings change announced while no window is there to reload at once).
void invalidate();
// Whether the record holds what config.toml said at the last successful load.
bool settings_loaded();
// Why the last load failed, in words for the user that name the files involved (such as "it
// links to <file>, which does not exist"); empty once a load succeeded and before any load.
std::string settings_load_failure();
// Records config.toml's last-write time as seen; writers call it after saving.
void remember_config_file_time();
// Records a time read before the file was (a load reads the time first).
void remember_config_file_time(std::optional<std::filesystem::file_time_type> time);
// Records ai_providers.json's last-write time and existence; returns whether it exists.
bool remember_ai_providers_file_state();
std::filesystem::path config_path();
// Every file the settings save whole: config.toml with config.base.toml and config.default.toml
// beside it, and ai_providers.json. Empty before initialize().
std::vector<std::filesystem::path> saved_settings_files();

// Start-up only: while no ASR token is in force, imports the settings of the older voice-input
// program (TarnwickVoiceInput/config.toml in the local application data folder) when that file
// has an [asr_api] token. Each value is written to config.toml and, once written, put in force.
void load_voice_input_settings();
// Writes the token in force under the selected provider's own key (asr_token_<id>,
// polish_token_<id>) when a load found it only under the older single key.
void migrate_voice_input_tokens();

// ---- the record ----

// The current snapshot; never null.
std::shared_ptr<const Settings> current_settings();
// Copy, change and publish the record (for code that changed config.toml itself). Serialised
// with loads and other updates.
void update_settings(const std::function<void(Settings&)>& change);

// ---- section readers (copies or immutable snapshots) ----

AiAssistantConfig ai_assistant_settings();
TranslationSettings translation_settings();
std::shared_ptr<const TranslationConfig> translation_config();  // never null
void publish_translation_config();
NetworkConfig network_settings();
VoiceInputConfig voice_input_settings();
VoiceInputConfig copy_voice_input_settings();
void store_voice_input_settings(VoiceInputConfig settings);

// ---- language state and the TSF preedit mode ----

// 0 follow [input] mode, 1 Chinese, 2 Japanese.
int language_state();
void set_language_state(int state);
// [input] mode is "japanese".
bool japanese_mode_flag();
// "chinese" or "japanese".
const std::string& active_language_name();
// The same, for the key path.
Language active_language();
// The [input] schema, or Japanese romaji while Japanese is the active language.
schemes::SchemeType effective_schema();
void refresh_tsf_preedit_mode();
void store_tsf_preedit_mode(std::string_view mode);
std::string tsf_preedit_mode();
// The same, for the key path.
TsfPreedit effective_tsf_preedit();

// ---- services above this module ----

// The clipboard history lives in a higher layer; the loads and the setter reach it through the
// control handed to initialize().
ClipboardHistoryControl* clipboard_history_control();
// The candidate host handed to initialize(); nullptr before it or when none was.
CandidateHost* candidate_host();

// ---- one accessor per key ----

// Declared with each table's record (config/sections/, voice_input_config.h and the others that
// settings_keys.h gathers), so a reader includes only the tables it reads.

// The text settings of the key path, parsed at the record's last publication.
ParsedSettings parsed_settings();

}  // namespace config
