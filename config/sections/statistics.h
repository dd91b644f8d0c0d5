#pragma once
// [statistics]: its keys, its record and the accessors of its keys.

#include <string>

#include "config/sections/key_list.h"

// clang-format off
#define CONFIG_STATISTICS_KEYS(KEY, T)                                                             \
    KEY(T, enabled, flag, false, set, any(), statistics_enabled)                                   \
    KEY(T, retention, text, "forever", own_set, special(), statistics_retention)
// clang-format on

namespace config {

struct StatisticsSettings {
    CONFIG_STATISTICS_KEYS(CONFIG_DECLARE_MEMBER, _)

    bool operator==(const StatisticsSettings&) const = default;
};

CONFIG_STATISTICS_KEYS(CONFIG_DECLARE_ACCESSOR, (statistics, statistics))

}  // namespace config
