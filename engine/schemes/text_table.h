#pragma once
// Local modes that answer from a text file of letter codes and values (the radical table):
// the file loaded once into a compact immutable table, cached per path for the process, and
// queried by code prefix.
//
// File: UTF-8, one "code TAB value TAB weight" per line, "#" comments, an optional BOM on the
// first line, LF or CR LF line ends. Codes are a-z; a line that breaks a rule is skipped.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "engine/schemes/word_item.h"

namespace tarnwick::local_modes {

struct TextTableEntry {
    std::uint32_t offset = 0;  // where the code starts in TextTable::text; the value follows it
    std::uint16_t code_length = 0;
    std::uint16_t value_length = 0;
    std::int64_t weight = 0;
};

struct TextTable {
    std::string text;                     // code and value of every entry, back to back
    std::vector<TextTableEntry> entries;  // file order
    std::vector<std::uint32_t> order;     // entry indices sorted by code (bytes, prefix first)

    std::string_view code(const TextTableEntry& entry) const {
        return std::string_view(text).substr(entry.offset, entry.code_length);
    }
    std::string_view value(const TextTableEntry& entry) const {
        return std::string_view(text).substr(entry.offset + entry.code_length, entry.value_length);
    }
};

// Larger files are not text tables and are refused like unreadable ones.
inline constexpr std::size_t max_text_table_bytes = std::size_t{256} << 20;

// The table in a file; empty when the file cannot be read (missing, not a regular file, too
// large). A readable file without a valid line gives a table without entries.
// Null as well when `stop` is requested before the table is complete.
std::shared_ptr<const TextTable> load_table(const std::filesystem::path& path, std::stop_token stop = {});
// The table of the path, loaded on its first request and kept for the life of the process;
// a path that failed to load stays absent, without retrying.
std::shared_ptr<const TextTable> cached_table(const std::filesystem::path& path);
// Loads the table ahead of its first request. A load that `stop` cuts short leaves the path
// unloaded, so that a later request loads it whole.
void preload_table(const std::filesystem::path& path, std::stop_token stop = {});

// Entries whose code starts with the query (a-z only): exact codes first, then longer ones,
// each group in file order; each value once. Kind 8, weight from the file.
std::vector<schemes::WordItem> query_text_table(const std::filesystem::path& path, const std::string& query, int limit);

}  // namespace tarnwick::local_modes
