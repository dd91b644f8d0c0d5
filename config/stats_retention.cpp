/*
 * Maps each retention text to its day count through one table, which also supplies the list of
 * accepted texts, so a new choice needs only a new row.
 */
#include "config/stats_retention.h"

#include <array>
#include <utility>

namespace stats {

namespace {

constexpr std::array<std::pair<std::string_view, std::uint32_t>, 5> kRetentionChoices{{
    {"30d", 30}, {"90d", 90}, {"180d", 180}, {"365d", 365}, {"forever", 0},
}};

}  // namespace

bool parse_retention(const std::string& text, std::uint32_t& days) {
    for (const auto& [name, value] : kRetentionChoices) {
        // The match is exact: "30D" or "30" finds no row.
        if (text == name) {
            days = value;
            return true;
        }
    }
    return false;
}

std::vector<std::string_view> retention_texts() {
    std::vector<std::string_view> texts;
    for (const auto& choice : kRetentionChoices) texts.push_back(choice.first);
    return texts;
}

}  // namespace stats
