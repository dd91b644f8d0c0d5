#pragma once
// Help-code tables: one or two shape letters per character, which rank and filter candidates
// and appear as a hint beside them.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace helpcode {

using HelpcodeMap = std::unordered_map<std::string, std::string>;
// Immutable once loaded; shared by the session, the engines and each thread's cache.
using HelpcodeTable = std::shared_ptr<const HelpcodeMap>;

struct HelpcodeTableInfo {
    std::string id;       // "custom/<stem>"
    std::string name;     // from the file header, may be empty
    std::string name_en;  // from the file header, may be empty
    std::string stem;
};

bool is_builtin_schema(const std::string& name);
// The file part of a valid "custom/<name>"; "" for anything else, built-in names included.
std::string custom_schema_file_name(const std::string& name);
bool is_valid_schema_name(const std::string& name);
// Built-in names need no file; a custom one needs its regular file.
bool schema_available(const std::filesystem::path& data_folder, const std::string& name);
std::filesystem::path custom_folder(const std::filesystem::path& data_folder);
std::filesystem::path custom_file_path(const std::filesystem::path& data_folder, const std::string& file_name);

// A fresh table; an unreadable file gives an empty one. Throws std::invalid_argument
// ("Unknown helpcode schema") for a name that is neither built-in nor a valid custom name.
HelpcodeTable load_table(const std::filesystem::path& data_folder, const std::string& name);
// The in-memory part of loading, for text already read.
HelpcodeTable parse_table(const std::string& content);

void read_table_header(const std::filesystem::path& file, HelpcodeTableInfo& info);
// Sorted by stem.
std::vector<HelpcodeTableInfo> list_custom_schemas(const std::filesystem::path& data_folder);

// Process-wide current schema, "lantian" at start.
bool set_current_schema(const std::string& name);
std::string current_schema();
// The calling thread's table for the current schema in the data folder, reloaded when either
// differs from the last call's.
HelpcodeTable current_table(const std::filesystem::path& data_folder);

// The hint shown beside a candidate, e.g. "(aB)"; "" when the table lacks a character.
// Ill-formed UTF-8 never throws: bad bytes are skipped.
std::string format_hint(const std::string& word, bool uppercase_all, const HelpcodeMap& table);
// Bit 0: the first letter matches; bit 1: the second letter (one character) or the last
// character's first letter (a longer word).
int match_single_letter(const std::string& word, const std::string& typed, const HelpcodeMap& table);
bool match_two_letters(const std::string& word, const std::string& typed, const HelpcodeMap& table);

// The bytes of the first (last) Han character; "" when there is none.
std::string first_han_character(const std::string& text);
std::string last_han_character(const std::string& text);
bool is_han_code_point(std::uint32_t code_point);

// Typed capitals after the syllables that may be a help code.
bool ends_with_two_help_letters(const std::string& input);
bool ends_with_one_help_letter(const std::string& input);

}  // namespace helpcode
