#pragma once
// The IPA input table: codes to IPA symbols and key chords to symbols, read from a CIN file of
// the IPA folder. Each thread keeps its own copy and rereads the file when it changes; a broken
// new file never replaces a table that works.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ipa {

struct IpaCinTable {
    // Code to its symbols in file order, duplicates kept. Ordered byte-wise, so the codes that
    // start with a given code follow it directly.
    std::map<std::string, std::vector<std::string>> codes;
    // (modifier mask: 1 Shift, 2 Ctrl, 4 Alt; virtual-key code) to symbol.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> hotkeys;

    // The symbols of exactly this code, or an empty list; valid until the table is reloaded.
    const std::vector<std::string>& lookup(const std::string& code) const;
    // The symbol bound to the chord (flags & 7, key); empty when the chord has none.
    std::string hotkey_symbol(std::uint32_t flags, std::uint32_t key) const;
    // Whether some code is longer than `code` and begins with it.
    bool has_longer_code(const std::string& code) const;
};

struct LoadedCinTable {
    IpaCinTable table;
    std::filesystem::path path;  // empty until the first successful load
    std::filesystem::file_time_type last_write_time{};
};

// Searched in this order: the first two only when they are regular files (not links), the
// last whatever it is; a link there is followed to the regular file it names.
inline constexpr const char* kActiveCinFile = "active.cin";
inline constexpr const char* kDefaultCinFile = "default.cin";
inline constexpr const char* kShippedCinFile = "ipa.cin";
inline constexpr std::size_t kMaxCinBytes = std::size_t{4} << 20;

// Replaces the table's content with the file's. Throws std::runtime_error on a bad or
// unreadable file, its text beginning with the file and, for a bad line, "<file>:<line>: ";
// the table may then be half-filled.
void parse_cin(IpaCinTable& table, const std::filesystem::path& path);

// Chooses the file and reloads it when it is not the one last loaded or has a new last-write
// time. Throws only while the record has never been loaded; afterwards a failure keeps the
// previous table, path and time.
LoadedCinTable& load_cin_table(LoadedCinTable& record, const std::filesystem::path& ipa_folder);

// The calling thread's table after load_cin_table on it. Throws only while this thread has
// never loaded a table.
const LoadedCinTable& current_cin_table(const std::filesystem::path& ipa_folder);

}  // namespace ipa
