#pragma once
// The modifier keys held with a key, as the desktop reports them and the hotkey decisions read
// them.

#include <cstdint>

namespace platform {

enum KeyModifier : std::uint32_t {
    kModCtrl = 1U << 0,
    kModShift = 1U << 1,
    kModAlt = 1U << 2,
    kModSuper = 1U << 3,
};

}  // namespace platform
