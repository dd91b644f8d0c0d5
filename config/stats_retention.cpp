#include "config/stats_retention.h"

#include <array>
#include <string_view>
#include <utility>

namespace stats {

bool parse_retention(const std::string& text, std::uint32_t& days) {
    static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 5> kChoices{{
        {"30d", 30}, {"90d", 90}, {"180d", 180}, {"365d", 365}, {"forever", 0},
    }};
    for (const auto& [name, value] : kChoices) {
        if (text == name) {
            days = value;
            return true;
        }
    }
    return false;
}

}  // namespace stats
