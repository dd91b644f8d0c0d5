/*
 * Finds a node by section and key and converts it to a C++ value, each reader trying the TOML
 * types it takes and giving the caller's fallback for the rest. A null from find_key can go
 * straight into a reader, since each tests for it first.
 */
#include "config/toml_reading.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <toml++/toml.h>

#include "platform/ascii.h"

static_assert(TOML_LIB_MAJOR == 3, "config/toml_fwd.h names toml++'s v3 namespace");

namespace config {

const toml::node* find_key(const toml::table& root, std::string_view section, std::string_view key) {
    // The section is looked up as one literal key: a dotted name is not split into nested tables.
    const toml::table* table = root[section].as_table();
    if (!table) return nullptr;
    return table->get(key);
}

bool read_bool(const toml::node* node, bool fallback) {
    if (!node) return fallback;
    if (const auto* value = node->as_boolean()) return value->get();
    if (const auto* value = node->as_integer()) return value->get() != 0;
    return fallback;
}

bool read_bool_lenient(const toml::node* node, bool fallback) {
    if (!node) return fallback;
    if (const auto* value = node->as_string()) {
        const std::string text = platform::ascii_lowercase_copy(value->get());
        if (text == "true" || text == "1" || text == "yes" || text == "on") return true;
        if (text == "false" || text == "0" || text == "no" || text == "off") return false;
        return fallback;
    }
    // Strings never get this far: "2" has already given the fallback, while the integer 2 reads as
    // true.
    return read_bool(node, fallback);
}

int read_int(const toml::node* node, int fallback) {
    if (!node) return fallback;
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    if (const auto* value = node->as_integer()) {
        const std::int64_t v = value->get();
        return v >= kMin && v <= kMax ? static_cast<int>(v) : fallback;
    }
    if (const auto* value = node->as_floating_point()) {
        const double v = value->get();
        if (!std::isfinite(v) || std::trunc(v) != v) return fallback;
        // The range test must come before the cast, because converting an out-of-range double to
        // int is undefined. So 3.0 gives 3, while 3.5 and 3e9 give the fallback.
        if (v < static_cast<double>(kMin) || v > static_cast<double>(kMax)) return fallback;
        return static_cast<int>(v);
    }
    if (const auto* value = node->as_boolean()) return value->get() ? 1 : 0;
    return fallback;
}

double read_double(const toml::node* node, double fallback) {
    if (!node) return fallback;
    if (const auto* value = node->as_floating_point()) return value->get();
    if (const auto* value = node->as_integer()) {
        // Up to 2^53 a double holds each integer exactly; 2^53 + 1 would round to its neighbour,
        // so it gives the fallback instead of a changed number.
        constexpr std::int64_t kLimit = std::int64_t{1} << 53;
        const std::int64_t v = value->get();
        return v >= -kLimit && v <= kLimit ? static_cast<double>(v) : fallback;
    }
    return fallback;
}

std::string read_text(const toml::node* node, const std::string& fallback) {
    if (!node) return fallback;
    if (const auto* value = node->as_string()) return value->get();
    return fallback;
}

}  // namespace config
