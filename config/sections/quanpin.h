#pragma once
// [quanpin]: its keys, its record and the accessors of its keys.

#include <string>

#include "config/sections/key_list.h"

// clang-format off
#define CONFIG_QUANPIN_KEYS(KEY, T)                                                                \
    KEY(T, autocorrect_transposition, bool, false, set, any())                                     \
    KEY(T, autocorrect_neighbor, bool, false, set, any())                                          \
    KEY(T, autocorrect_marker, bool, true, set, any())
// clang-format on

namespace config {

struct QuanpinSettings {
    CONFIG_QUANPIN_KEYS(CONFIG_DECLARE_MEMBER, _)

    bool operator==(const QuanpinSettings&) const = default;
};

CONFIG_QUANPIN_KEYS(CONFIG_DECLARE_ACCESSOR, (quanpin, quanpin))

}  // namespace config
