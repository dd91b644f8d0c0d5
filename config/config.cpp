/*
 * Keeps the process-wide settings record: loads config.toml and the provider catalogue, publishes
 * them as an immutable snapshot and answers the getters from it. A change copies the snapshot,
 * edits the copy and publishes it under publish_mutex, while state_mutex guards paths, file times
 * and pending requests. initialize has to run first, since load_settings needs the path it sets.
 * Polling goes through reload_if_changed, which loads only when a file differs from what was last
 * seen. invalidate merely marks the record stale, and the next getter that checks the mark
 * reloads.
 */
#include "config/config.h"

#include <atomic>
#include <chrono>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "app/app_paths.h"
#include "app/text.h"
#include "app/diagnostic_log.h"
#include "config/config_layering.h"
#include "config/credential_protection.h"
#include "config/key_writer.h"
#include "config/settings.h"
#include "config/settings_reader.h"
#include "config/settings_record.h"
#include "config/voice_providers.h"
#include "platform/ascii.h"
#include "platform/named_lock.h"
#include "platform/regular_file.h"

namespace config {

namespace {

constexpr const char* kVoiceSection = "voice_input";

PolledValues& polled() { return settings_record().polled; }

// A load on this thread reads values of its own; those reads must not start a second load.
thread_local bool t_loading_settings = false;

// The plain load comes first so that the usual call does not write to the shared atomic. A thread
// that is already loading returns at once, since load_settings itself uses getters such as
// current_settings.
void reload_when_invalidated() {
    if (!polled().reload_pending.load(std::memory_order_relaxed) || t_loading_settings) return;
    // Of several threads that see the mark, one wins the exchange and reloads; the others go on
    // with the snapshot in force.
    if (!polled().reload_pending.exchange(false, std::memory_order_acq_rel)) return;
    reload_if_changed();
}

// Gathers the translation settings and the assistant's provider, endpoint, token and model into
// one object, so whoever holds it sees one consistent set even when the settings change meanwhile.
std::shared_ptr<const TranslationConfig> build_translation_config(const Settings& s) {
    auto config = std::make_shared<TranslationConfig>();
    const TranslationSettings& t = s.translation;
    config->provider = t.provider;
    config->tencent_enabled = t.tencent.enabled;
    config->tencent_secret_id = t.tencent.secret_id;
    config->tencent_secret_key = t.tencent.secret_key;
    config->tencent_region = t.tencent.region;
    config->tencent_target_language = t.tencent.target_language;
    config->custom_enabled = t.custom.enabled;
    config->custom_endpoint = t.custom.endpoint;
    config->custom_api_key = t.custom.api_key;
    config->niutrans_enabled = t.niutrans.enabled;
    config->niutrans_app_id = t.niutrans.app_id;
    config->niutrans_apikey = t.niutrans.apikey;
    config->ai_provider = s.ai_assistant.provider;
    config->ai_endpoint = s.ai_assistant.endpoint;
    config->ai_token = s.ai_assistant.token;
    config->ai_model = s.ai_assistant.model;
    return config;
}

// nullopt covers a missing file and any other failure alike; the error_code overload reports these
// without throwing.
std::optional<std::filesystem::file_time_type> write_time(const std::filesystem::path& path) {
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return time;
}

// The catalogue in force for a load. A file that cannot be used is replaced by the defaults,
// but only after a copy of it was kept, so a hand-edited list of providers is never lost.
std::vector<AiProviderEntry> load_catalogue_for_settings(const std::filesystem::path& path) {
    if (auto entries = ai_providers::load_catalogue(path)) return std::move(*entries);
    // The defaults are returned in either case. When keep_copy_of_unusable_catalogue returns
    // false, the save is skipped and the defaults hold in memory only.
    std::vector<AiProviderEntry> defaults = ai_providers::default_catalogue();
    // Our own write is seen; the state before it was recorded by the caller.
    if (ai_providers::keep_copy_of_unusable_catalogue(path) && ai_providers::save_catalogue(defaults, path))
        remember_ai_providers_file_state();
    return defaults;
}

}  // namespace

// ---- the process's record ----

SettingsRecord& settings_record() {
    // Built at first use, and once only even when several threads arrive together, so the record
    // is there for code that runs before initialize.
    static SettingsRecord instance;
    return instance;
}

// Takes over the values of another record, while the mutexes stay this object's own. Those of
// `fresh` are not locked, so no other thread may be using it.
SettingsRecord& SettingsRecord::operator=(SettingsRecord&& fresh) {
    if (this == &fresh) return *this;
    constexpr auto relaxed = std::memory_order_relaxed;
    // Both mutexes are needed: publish_locked expects publish_mutex to be held, and `state`
    // belongs to state_mutex.
    std::scoped_lock lock(publish_mutex, state_mutex);
    state = std::move(fresh.state);
    clipboard.store(fresh.clipboard.load());
    candidate_host.store(fresh.candidate_host.load());
    translation.store(fresh.translation.load());
    polled.tsf_preedit.store(fresh.polled.tsf_preedit.load(relaxed), relaxed);
    polled.language_state.store(fresh.polled.language_state.load(relaxed), relaxed);
    polled.reload_pending.store(fresh.polled.reload_pending.load(relaxed), relaxed);
    // Derives the flags, japanese_mode and the parsed values from the snapshot again, which is why
    // they are not copied one by one above.
    publish_locked(fresh.current.load());
    return *this;
}

// The caller holds publish_mutex. The atomics are stored one by one and the snapshot last, so a
// reader can briefly meet a new flag beside the older snapshot; values that have to agree must be
// read from one snapshot.
void SettingsRecord::publish_locked(std::shared_ptr<const Settings> settings) {
    constexpr auto relaxed = std::memory_order_relaxed;
// For a key of flag type this stores the value in the atomic its accessor reads; for other types
// it expands to nothing.
#define CONFIG_STORE_POLLED_FLAG(T, key, type, default_, api, check, ...)                \
    CONFIG_IF_FLAG(type, polled.CONFIG_ACCESSOR(key, __VA_ARGS__)                 \
                             .store(settings->CONFIG_PATH(T).key, relaxed);)
    CONFIG_FOR_EACH_KEY(CONFIG_STORE_POLLED_FLAG)
#undef CONFIG_STORE_POLLED_FLAG
    polled.japanese_mode.store(settings->input.mode == "japanese", relaxed);
    // Parsed once per publish, so parsed_settings needs no string comparisons.
    polled.parsed.store(parse_settings(*settings), relaxed);
    ::diagnostic_log::store_setting(polled.diagnostic_log.load(relaxed));
    current.store(std::move(settings));
}

// ---- loading ----

void settle_diagnostic_log_without_loading() {
    // Stays off for a missing folder, an unreadable file or text that does not parse. The record
    // is not used, so this works without initialize.
    bool on = false;
    if (const std::filesystem::path folder = app_paths::to_path(app_paths::config_directory()); !folder.empty()) {
        if (const std::optional<std::string> text = platform::read_whole_file(folder / "config.toml")) {
            try {
                on = read_diagnostic_log_switch(toml::parse(*text));
            } catch (const toml::parse_error&) {
                // Off, as for a file that is not there.
            }
        }
    }
    ::diagnostic_log::store_setting(on);
}

// The steps depend on each other: services and paths, then the folder, then the steps that prepare
// the files, then the load, and last the steps that write back to a file known to load.
void initialize(const app::DataPaths& data, const std::filesystem::path& installed_template,
                ClipboardHistoryControl* clipboard, CandidateHost* candidate_host) {
    // Both are kept as plain pointers, so the objects have to outlive their use here. The
    // clipboard has to be set before the load, which starts or stops its listener.
    settings_record().clipboard.store(clipboard);
    settings_record().candidate_host.store(candidate_host);
    set_language_state(0);
    const std::filesystem::path folder = app_paths::to_path(app_paths::config_directory());
    {
        SettingsRecord& m = settings_record();
        std::lock_guard lock(m.state_mutex);
        m.state.data = data;
        // Without a folder the path stays empty, which load_settings reports as a failure and
        // reload_if_changed answers with false.
        m.state.config_path = folder.empty() ? std::filesystem::path() : folder / "config.toml";
    }
    ::diagnostic_log::follow_setting();
    // Owner-only from the first mkdir: the folder will hold credentials.
    if (!folder.empty()) app_paths::prepare_folder(folder);
    app_paths::prepare_config_directory();

    // These run before the load, so that whatever they leave in the configuration folder is what
    // gets read.
    install_config_template(installed_template);
    migrate_legacy_config_folder();
    layer_config_files();

    // After a failed load the steps below are skipped, as they would write to a file that could
    // not be read.
    if (!load_settings()) return;

    load_voice_input_settings();
    VoiceInputConfig voice = copy_voice_input_settings();
    if (voice::is_retired_asr_model(voice.asr_provider, voice.asr_model)) {
        const std::string model = voice::default_asr_model("siliconflow");
        // The record takes the new model only when the write succeeded, so memory and file stay in
        // step.
        if (write_key(kVoiceSection, "asr_model", quote_toml_string(model)))
            voice.asr_model = model;
    }
    // The import may have put an older single token in force.
    const bool move_asr =
        settle_token_in_force(voice.asr_token, voice.asr_tokens, voice.asr_provider);
    const bool move_polish =
        settle_token_in_force(voice.polish_token, voice.polish_tokens, voice.polish_provider);
    {
        SettingsRecord& m = settings_record();
        std::lock_guard lock(m.state_mutex);
        // The flags are only raised here: load_settings may have asked for a move already, and a
        // plain assignment could cancel it.
        if (move_asr) m.state.migrate_asr_token = true;
        if (move_polish) m.state.migrate_polish_token = true;
    }
    // Has to come before the migration, which reads the tokens from the record and not from this
    // local copy.
    store_voice_input_settings(std::move(voice));
    migrate_voice_input_tokens();

    // Comes after the imports and moves, so that the tokens they wrote are in the file by then.
    protect_plain_credentials();
}

// Imports voice settings from an older program's config.toml. Both conditions concern the ASR
// token: the record must have none yet, and the older file must have one. Otherwise nothing is
// taken, so the import does not overwrite a setup that already has its token.
void load_voice_input_settings() {
    VoiceInputConfig voice = copy_voice_input_settings();
    if (!voice.asr_token.empty()) return;
    const std::filesystem::path local = app_paths::to_path(app_paths::local_app_data_directory());
    if (local.empty()) return;
    // Missing, unreadable or not a regular file: nothing to import, start-up goes on.
    const std::optional<std::string> text =
        platform::read_whole_file(local / "TarnwickVoiceInput" / "config.toml");
    if (!text) return;
    toml::table older;
    try {
        older = toml::parse(*text);
    } catch (const toml::parse_error&) {
        return;
    }
    // A missing table, a missing key and a value of another type all give a null pointer here, and
    // with it the fallback.
    const auto text_or = [&](const char* table, const char* key, const std::string& fallback) {
        const toml::value<std::string>* value = older[table][key].as_string();
        return value ? value->get() : fallback;
    };
    const std::string token = text_or("asr_api", "token", "");
    if (token.empty()) return;

    const auto switch_or = [&](const char* table, const char* key, bool fallback) {
        const toml::value<bool>* value = older[table][key].as_boolean();
        return value ? value->get() : fallback;
    };
    // A value that cannot be written is skipped; the others still come over.
    const auto import_text = [&](const char* key, const std::string& value,
                                 std::string VoiceInputConfig::*member) {
        if (write_key(kVoiceSection, key, quote_toml_string(value))) voice.*member = value;
    };
    const auto import_switch = [&](const char* key, bool value, bool VoiceInputConfig::*member) {
        if (write_key(kVoiceSection, key, app::bool_text(value))) voice.*member = value;
    };
    // The older file has a single switch for both sounds. It sets start_sound and end_sound alike,
    // and counts as on when missing.
    const bool sound = switch_or("settings", "notification_sound", true);
    import_text("asr_provider", text_or("asr_api", "provider", "siliconflow"),
                &VoiceInputConfig::asr_provider);
    import_text("asr_token", token, &VoiceInputConfig::asr_token);
    // The fallback is the endpoint already in the record, so a missing older value writes the
    // present one back and does not clear it.
    import_text("asr_endpoint", text_or("asr_api", "endpoint", voice.asr_endpoint),
                &VoiceInputConfig::asr_endpoint);
    import_text("polish_provider", text_or("polish_api", "provider", "siliconflow"),
                &VoiceInputConfig::polish_provider);
    import_text("polish_token", text_or("polish_api", "token", ""),
                &VoiceInputConfig::polish_token);
    import_text("polish_endpoint", text_or("polish_api", "endpoint", voice.polish_endpoint),
                &VoiceInputConfig::polish_endpoint);
    import_text("language", text_or("settings", "language", "zh-cn"), &VoiceInputConfig::language);
    import_switch("start_sound", sound, &VoiceInputConfig::start_sound);
    import_switch("end_sound", sound, &VoiceInputConfig::end_sound);
    import_switch("polish_text", switch_or("settings", "polish_text", false),
                  &VoiceInputConfig::polish_text);
    // The fields were gathered in a local copy and are published together, so no reader sees half
    // an import.
    store_voice_input_settings(std::move(voice));
}

// Writes the token in force under the key of its provider, when initialize or a load has asked for
// that. The tokens come from the record, so they have to be stored there first.
void migrate_voice_input_tokens() {
    const VoiceInputConfig voice = copy_voice_input_settings();
    bool move_asr = false;
    bool move_polish = false;
    {
        SettingsRecord& m = settings_record();
        std::lock_guard lock(m.state_mutex);
        // Each request is read and cleared in one step under the lock, so it leads to one move
        // even when two threads come here.
        move_asr = std::exchange(m.state.migrate_asr_token, false);
        move_polish = std::exchange(m.state.migrate_polish_token, false);
    }
    // A failed write leaves the older key on disk, so the next start moves the token again.
    const auto move = [](const std::string& provider,
                         const std::map<std::string, std::string>& tokens,
                         std::string (*token_key)(std::string_view)) {
        // The tokens are looked up by lowercase id, so a provider spelled SiliconFlow finds the
        // entry siliconflow.
        const std::string id = platform::ascii_lowercase_copy(provider);
        const std::string key = token_key(id);
        if (key.empty()) return;
        const auto entry = tokens.find(id);
        // A missing entry or a placeholder ends the move, so no filler text is written under a
        // provider's key.
        if (entry == tokens.end() || voice::is_placeholder_token(entry->second)) return;
        write_key(kVoiceSection, key, quote_toml_string(entry->second));
    };
    if (move_asr) move(voice.asr_provider, voice.asr_tokens, voice::asr_token_key);
    if (move_polish) move(voice.polish_provider, voice.polish_tokens, voice::polish_token_key);
}

namespace {

// Keeps why the load failed (empty when it did not) and returns whether it succeeded.
bool end_load(std::string failure) {
    // Worked out before `failure` is moved from, since its content is unspecified afterwards.
    const bool loaded = failure.empty();
    SettingsRecord& m = settings_record();
    std::lock_guard lock(m.state_mutex);
    m.state.load_failure = std::move(failure);
    return loaded;
}

}  // namespace

// Reads config.toml and the catalogue and publishes both as one new snapshot. On failure the
// earlier snapshot stays in force and the reason is kept for settings_load_failure. The time of
// config.toml is recorded only at the end, so the next poll tries a failed load again.
bool load_settings() {
    const std::filesystem::path path = config_path();
    if (path.empty()) return end_load("no configuration folder");
    // exchange returns the earlier mark, so only the outermost load on this thread clears it.
    // LoadingMark does that on every way out, the early returns included.
    const bool outer_load = !std::exchange(t_loading_settings, true);
    struct LoadingMark {
        bool outer;
        ~LoadingMark() {
            if (outer) t_loading_settings = false;
        }
    } loading_mark{outer_load};

    std::string lock_failure;
    // Held until the function returns, so a program that takes the same lock cannot change
    // config.toml between the read and the publish.
    const std::optional<platform::NamedLock> lock = take_settings_file_lock(&lock_failure);
    if (!lock)
        return end_load(lock_failure.empty() ? "config.toml is locked by another program"
                                             : std::move(lock_failure));

    // The time is taken before the read: a write that lands during the load then still counts as
    // a change at the next poll.
    const std::optional<std::filesystem::file_time_type> time_read = write_time(path);
    const std::optional<std::string> text = platform::read_whole_file(path);
    if (!text) {
        std::string why = platform::read_failure(path);
        return end_load(why.empty() ? "it could not be read" : std::move(why));
    }
    toml::table root;
    try {
        root = toml::parse(*text, path.string());
    } catch (const toml::parse_error& e) {
        return end_load(fmt::format("it does not parse: {} (line {}, column {})", e.description(),
                                    e.source().begin.line, e.source().begin.column));
    }
    // Works on the parsed table and has to come before read_settings, which takes the credentials
    // from it.
    unprotect_credentials(root);

    SettingsRecord& m = settings_record();
    const app::DataPaths data = data_paths();
    ReadContext context;
    context.data_folder = data.folder;
    // As for config.toml: the state is taken before the read.
    remember_ai_providers_file_state();
    // Done before publish_mutex is taken, because it reads and may write files, and other
    // publishers should not wait for the disk.
    context.catalogue = load_catalogue_for_settings(ai_providers::catalogue_path(data));

    bool clear_history = false;
    bool clipboard_on = false;
    {
        // Held from reading the previous snapshot to publishing the next, so no update_settings
        // lands in between and the comparisons with `previous` stay true.
        std::lock_guard publish(m.publish_mutex);
        const std::shared_ptr<const Settings> previous = m.current.load();
        context.prompt_in_force = previous->ai_assistant.prompt;
        ReadOutcome outcome;
        auto next = std::make_shared<const Settings>(read_settings(root, context, &outcome));

        // The language chosen by the trilingual cycle survives only an unchanged cycle and mode.
        const bool keep_language = next->keybindings.trilingual_cycle &&
                                   previous->keybindings.trilingual_cycle && next->input.mode == previous->input.mode;
        // State 0 follows the configured mode again. If the cycle had chosen state 1 and the file
        // now changes the mode to japanese, the state drops to 0 and active_language gives
        // japanese.
        if (!keep_language) set_language_state(0);

        {
            std::lock_guard lock_state(m.state_mutex);
            // True when the history goes from on to off, and at the first load that finds it off,
            // when an earlier run may have left a saved one. A later load that finds it still off
            // clears nothing.
            clear_history = !next->utility.clipboard_history &&
                            (previous->utility.clipboard_history || !m.state.clipboard_seen);
            m.state.clipboard_seen = true;
            // Only raised, so a request still pending from an earlier load survives;
            // migrate_voice_input_tokens clears it.
            if (outcome.migrate_asr_token) m.state.migrate_asr_token = true;
            if (outcome.migrate_polish_token) m.state.migrate_polish_token = true;
        }
        clipboard_on = next->utility.clipboard_history;
        // Built from `next` itself, since current_settings would still return the older snapshot
        // at this point.
        m.translation.store(build_translation_config(*next));
        m.publish_locked(std::move(next));
    }
    // Has to follow the publish, because it reads the settings back through current_settings.
    refresh_tsf_preedit_mode();

    // Called with neither mutex held, so the clipboard service can use this module's getters and
    // update_settings without a deadlock.
    if (ClipboardHistoryControl* clipboard = clipboard_history_control()) {
        if (clear_history) clipboard->clear_saved_history();
        clipboard->set_listener_running(clipboard_on);
    }

    // Marks the record as loaded, with the time taken before the read.
    remember_config_file_time(time_read);
    return end_load({});
}

bool reload_if_changed() {
    // Cleared before the check, so an invalidate that arrives while it runs sets the mark again
    // and is not lost.
    polled().reload_pending.store(false, std::memory_order_relaxed);
    SettingsRecord& m = settings_record();
    std::filesystem::path path;
    bool loaded = false;
    std::filesystem::file_time_type stored{};
    bool tracked = false;
    bool exists = false;
    std::filesystem::file_time_type catalogue_stored{};
    {
        // The state is copied out so that the file queries run without the mutex, which data_paths
        // also takes for itself below.
        std::lock_guard lock(m.state_mutex);
        path = m.state.config_path;
        loaded = m.state.loaded;
        stored = m.state.config_time;
        tracked = m.state.catalogue_tracked;
        exists = m.state.catalogue_exists;
        catalogue_stored = m.state.catalogue_time;
    }
    if (path.empty()) return false;
    const auto now = write_time(path);
    // When config.toml is gone or cannot be examined, the settings in force are kept.
    if (!now) return false;
    // Any difference counts, not only a newer time, so a backup restored with an older time is
    // loaded as well.
    if (!loaded || *now != stored) return load_settings();
    if (!tracked) return false;
    const auto catalogue_now = write_time(ai_providers::catalogue_path(data_paths()));
    // The list counts as changed when it vanished, appeared or has another time. For example, with
    // `exists` false and a time found now, the file was created since the last look.
    const bool changed = (!catalogue_now && exists) || (catalogue_now && !exists) ||
                         (catalogue_now && exists && *catalogue_now != catalogue_stored);
    return changed ? load_settings() : false;
}

// Forces a load even when no file time changed: with `loaded` false, reload_if_changed goes
// straight to load_settings. Nothing is read here; the work falls to the next getter that checks
// the mark, or to the next poll.
void invalidate() {
    SettingsRecord& m = settings_record();
    std::lock_guard lock(m.state_mutex);
    m.state.loaded = false;
    m.state.catalogue_tracked = false;
    polled().reload_pending.store(true, std::memory_order_release);
}

bool settings_loaded() {
    SettingsRecord& m = settings_record();
    std::lock_guard lock(m.state_mutex);
    return m.state.loaded;
}

std::string settings_load_failure() {
    SettingsRecord& m = settings_record();
    std::lock_guard lock(m.state_mutex);
    return m.state.load_failure;
}

// Called after a write of our own, this keeps the next poll from taking that write for an outside
// change.
void remember_config_file_time() { remember_config_file_time(write_time(config_path())); }

// Sets the time and `loaded` together. Without a time both stay as they were, and the next poll
// compares with the older time.
void remember_config_file_time(std::optional<std::filesystem::file_time_type> time) {
    SettingsRecord& m = settings_record();
    if (!time) return;
    std::lock_guard lock(m.state_mutex);
    m.state.config_time = *time;
    m.state.loaded = true;
}

// A missing file is recorded too, so that its later appearance counts as a change. The older
// catalogue_time then stays, and reload_if_changed does not use it while catalogue_exists is
// false.
bool remember_ai_providers_file_state() {
    SettingsRecord& m = settings_record();
    const auto time = write_time(ai_providers::catalogue_path(data_paths()));
    std::lock_guard lock(m.state_mutex);
    m.state.catalogue_tracked = true;
    m.state.catalogue_exists = time.has_value();
    if (time) m.state.catalogue_time = *time;
    return time.has_value();
}

app::DataPaths data_paths() {
    SettingsRecord& m = settings_record();
    std::lock_guard lock(m.state_mutex);
    return m.state.data;
}

std::filesystem::path config_path() {
    SettingsRecord& m = settings_record();
    std::lock_guard lock(m.state_mutex);
    return m.state.config_path;
}

// Lists the paths without looking whether the files exist, so a caller has to expect missing ones.
std::vector<std::filesystem::path> saved_settings_files() {
    std::vector<std::filesystem::path> files;
    if (const std::filesystem::path config = config_path(); !config.empty())
        for (const char* name : {"config.toml", "config.base.toml", "config.default.toml"})
            files.push_back(config.parent_path() / name);
    if (std::filesystem::path catalogue = ai_providers::catalogue_path(data_paths()); !catalogue.empty())
        files.push_back(std::move(catalogue));
    return files;
}

// ---- the record ----

std::shared_ptr<const Settings> current_settings() {
    reload_when_invalidated();
    // The returned pointer keeps this snapshot alive and unchanged through later publishes. Fields
    // that have to agree should be read from one such pointer, not through several calls.
    return settings_record().current.load();
}

// Changes the record in memory only; neither config.toml nor the translation snapshot follows.
// `change` runs with publish_mutex held, so it must not call update_settings or start a load. If
// it throws, nothing is published.
void update_settings(const std::function<void(Settings&)>& change) {
    SettingsRecord& m = settings_record();
    std::lock_guard publish(m.publish_mutex);
    // The copy is made under the mutex, so two updates at once follow each other and neither loses
    // the other's change.
    auto next = std::make_shared<Settings>(*m.current.load());
    change(*next);
    m.publish_locked(std::move(next));
}

// ---- section readers ----

AiAssistantConfig ai_assistant_settings() {
    return current_settings()->ai_assistant;
}

TranslationSettings translation_settings() {
    return current_settings()->translation;
}

std::shared_ptr<const TranslationConfig> translation_config() {
    reload_when_invalidated();
    return settings_record().translation.load();
}

// Needed after update_settings changed translation or assistant values, since publish_locked
// leaves the translation snapshot alone.
void publish_translation_config() {
    settings_record().translation.store(build_translation_config(*current_settings()));
}

NetworkConfig network_settings() {
    return current_settings()->network;
}

VoiceInputConfig voice_input_settings() {
    return current_settings()->voice_input;
}

VoiceInputConfig copy_voice_input_settings() {
    return current_settings()->voice_input;
}

// Replaces the whole section, so the argument has to be complete; copy_voice_input_settings gives
// a starting point.
void store_voice_input_settings(VoiceInputConfig settings) {
    update_settings([&](Settings& s) { s.voice_input = std::move(settings); });
}

// ---- language state and the TSF preedit mode ----

int language_state() {
    return polled().language_state.load(std::memory_order_relaxed);
}

// 1 stands for Chinese and 2 for Japanese; 0, like any other number, follows the configured input
// mode.
void set_language_state(int state) {
    polled().language_state.store(state, std::memory_order_relaxed);
}

bool japanese_mode_flag() {
    reload_when_invalidated();
    return polled().japanese_mode.load(std::memory_order_relaxed);
}

// The names are statics, so the returned reference stays valid when the language changes later.
const std::string& active_language_name() {
    static const std::string chinese = "chinese";
    static const std::string japanese = "japanese";
    return active_language() == Language::japanese ? japanese : chinese;
}

Language active_language() {
    switch (language_state()) {
        case 1:
            return Language::chinese;
        case 2:
            return Language::japanese;
        default:
            return japanese_mode_flag() ? Language::japanese : Language::chinese;
    }
}

schemes::SchemeType effective_schema() {
    // Japanese wins over the configured schema: with Shuangpin configured and language state 2,
    // the result is JapaneseRomaji.
    if (active_language() == Language::japanese) return schemes::SchemeType::JapaneseRomaji;
    return current_settings()->input.schema;
}

// Turns raw into pinyin only when the option is on and Shuangpin is in effect. With Japanese
// active the same settings keep raw, as effective_schema then gives JapaneseRomaji. The result
// thus depends on the language state, and set_language_state does not call this, so it has to run
// again after a language change.
void refresh_tsf_preedit_mode() {
    const std::shared_ptr<const Settings> s = current_settings();
    std::string mode = s->appearance.tsf_preedit_style;
    if (s->appearance.tsf_preedit_shuangpin_quanpin && mode == "raw" &&
        effective_schema() == schemes::SchemeType::Shuangpin)
        mode = "pinyin";
    store_tsf_preedit_mode(mode);
}

void store_tsf_preedit_mode(std::string_view mode) {
    polled().tsf_preedit.store(parse_tsf_preedit(mode), std::memory_order_relaxed);
}

std::string tsf_preedit_mode() { return std::string(tsf_preedit_name(effective_tsf_preedit())); }

TsfPreedit effective_tsf_preedit() {
    reload_when_invalidated();
    return polled().tsf_preedit.load(std::memory_order_relaxed);
}

// ---- services above this module ----

ClipboardHistoryControl* clipboard_history_control() { return settings_record().clipboard.load(); }
CandidateHost* candidate_host() { return settings_record().candidate_host.load(); }

// ---- accessors ----

// A flag's accessor reads its atomic, every other accessor the current snapshot.
#define CONFIG_CURRENT_VALUE(T, key, type, name)                              \
    CONFIG_IF_FLAG(type, (reload_when_invalidated(), polled().name.load(std::memory_order_relaxed))) \
    CONFIG_UNLESS_FLAG(type, current_settings()->CONFIG_PATH(T).key)
// Defines a getter for each key whose api column asks for one. For a flag, the comma expression
// runs the reload check before the atomic is read.
#define CONFIG_DEFINE_ACCESSOR(T, key, type, default_, api, check, ...)           \
    CONFIG_IF_ACCESSOR(api, CONFIG_TYPE(type) CONFIG_ACCESSOR(key, __VA_ARGS__)() { \
        return CONFIG_CURRENT_VALUE(T, key, type, CONFIG_ACCESSOR(key, __VA_ARGS__)); \
    })
CONFIG_FOR_EACH_KEY(CONFIG_DEFINE_ACCESSOR)
#undef CONFIG_CURRENT_VALUE
#undef CONFIG_DEFINE_ACCESSOR

ParsedSettings parsed_settings() {
    reload_when_invalidated();
    // The values are loaded as one object, so they all come from the same publish.
    return polled().parsed.load(std::memory_order_relaxed);
}

// Returned by value, because the snapshot it comes from may be released as soon as the call ends.
std::vector<std::string> fallback_fonts() {
    return current_settings()->appearance.fallback_fonts;
}
std::uint32_t fuzzy_pinyin_mask() {
    return current_settings()->input.fuzzy_mask;
}
std::array<std::string, 3> hotkeys() {
    return current_settings()->keybindings.hotkeys;
}

}  // namespace config
