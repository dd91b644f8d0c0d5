#pragma once
// Puts a settings record of a fresh process in force: default settings, no configuration file,
// no services, every flag clear, and `data` as the data paths (none by default), as
// config::initialize() would keep them without touching any configuration folder.

#include <utility>

#include "app/data_paths.h"
#include "config/settings_record.h"

namespace testsupport {

inline void fresh_settings(app::DataPaths data = {}) {
    config::SettingsRecord fresh;
    fresh.state.data = std::move(data);
    config::settings_record() = std::move(fresh);
}

}  // namespace testsupport
