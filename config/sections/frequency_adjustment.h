/*
 * Expands one key list twice, so that the record's members and the accessor declarations cannot
 * drift apart.
 */
#pragma once
// [frequency_adjustment]: its keys, its record and the accessors of its keys.

#include <string>

#include "config/sections/key_list.h"

// clang-format off
#define CONFIG_FREQUENCY_ADJUSTMENT_KEYS(KEY, T)                                                   \
    KEY(T, mode, text, "promote", get,                                                             \
        one_of("disabled", "pin", "halve", "linear", "promote"), frequency_adjustment)             \
    KEY(T, trigger_count, int, 1, none, range(1, 10))                                              \
    KEY(T, linear_step, int, 1, none, range(1, 10))
// clang-format on

namespace config {

struct FrequencyAdjustmentSettings {
    CONFIG_FREQUENCY_ADJUSTMENT_KEYS(CONFIG_DECLARE_MEMBER, _)

    bool operator==(const FrequencyAdjustmentSettings&) const = default;
};

// Yields only frequency_adjustment(), named by the last column of mode; trigger_count and
// linear_step have api none and expand to nothing, so they are read through the record.
CONFIG_FREQUENCY_ADJUSTMENT_KEYS(CONFIG_DECLARE_ACCESSOR, (frequency_adjustment, frequency_adjustment))

}  // namespace config
