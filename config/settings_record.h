#pragma once
// The process's one settings record: the published snapshot with the translation view built from
// it, what the change check remembers between loads, the services above the settings, and the
// values other threads poll, mirrored from the snapshot at each publication.
//
// Everyone else reads and changes it through config.h. A default-constructed record is the
// record of a fresh process: default settings, no paths, no services, every flag clear.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "app/data_paths.h"
#include "config/config.h"
#include "config/parsed_settings.h"
#include "config/settings.h"
#include "platform/shared_cell.h"

namespace config {

// What the change check remembers between loads.
struct ChangeState {
    app::DataPaths data;
    std::filesystem::path config_path;
    bool loaded = false;
    std::string load_failure;  // why the last load failed
    std::filesystem::file_time_type config_time{};
    bool catalogue_tracked = false;
    bool catalogue_exists = false;
    std::filesystem::file_time_type catalogue_time{};
    bool migrate_asr_token = false;
    bool migrate_polish_token = false;
    bool clipboard_seen = false;
};

// What other threads read with one relaxed load instead of a snapshot: the flags (one for each
// key of type flag, named after its accessor), the Japanese mode and the parsed values, mirrored
// from the snapshot at each publication, and the states kept beside the snapshot.
struct PolledValues {
#define CONFIG_POLLED_FLAG(T, key, type, default_, api, check, ...) \
    CONFIG_IF_FLAG(type, std::atomic<bool> CONFIG_ACCESSOR(key, __VA_ARGS__){default_};)
    CONFIG_FOR_EACH_KEY(CONFIG_POLLED_FLAG)
#undef CONFIG_POLLED_FLAG
    std::atomic<bool> japanese_mode{false};
    std::atomic<ParsedSettings> parsed{ParsedSettings{}};
    // The effective inline-preedit mode; its word is derived from it.
    std::atomic<TsfPreedit> tsf_preedit{TsfPreedit::raw};
    std::atomic<int> language_state{0};
    // Set by invalidate(): the next read of any setting reloads once. A plain flag keeps the key
    // path's many reads at one relaxed load each.
    std::atomic<bool> reload_pending{false};
};
static_assert(std::atomic<ParsedSettings>::is_always_lock_free);

struct SettingsRecord {
    SettingsRecord() = default;
    SettingsRecord(const SettingsRecord&) = delete;
    // Puts `fresh`, which no other thread can see, in force under this record's locks: its change
    // state, services, language and preedit states, and its snapshot, published as a load
    // publishes one.
    SettingsRecord& operator=(SettingsRecord&& fresh);

    // Caller holds publish_mutex: mirrors the polled values of `settings`, then publishes it.
    void publish_locked(std::shared_ptr<const Settings> settings);

    std::mutex state_mutex;  // guards `state`; held only briefly, never across a load
    ChangeState state;

    std::mutex publish_mutex;  // serialises copy-change-publish of the record
    platform::SharedCell<const Settings> current{std::make_shared<const Settings>()};
    platform::SharedCell<const TranslationConfig> translation{std::make_shared<const TranslationConfig>()};

    std::atomic<ClipboardHistoryControl*> clipboard{nullptr};
    std::atomic<CandidateHost*> candidate_host{nullptr};

    PolledValues polled;
};

// The one record of this process, built on first use.
SettingsRecord& settings_record();

}  // namespace config
