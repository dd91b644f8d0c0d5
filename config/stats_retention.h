#pragma once
// How long typing statistics are kept. Shared by the settings and the statistics store.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace stats {

// "30d", "90d", "180d", "365d" give that many days, "forever" gives 0 (keep for ever).
// Any other text returns false and leaves days untouched.
bool parse_retention(const std::string& text, std::uint32_t& days);
// The texts parse_retention takes, shortest first.
std::vector<std::string_view> retention_texts();

}  // namespace stats
