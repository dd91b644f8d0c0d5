#pragma once
// Help-code schemas: the built-in names, the custom tables in the data folder and the reading of
// a table file. The settings check the configured schema names against this list.

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace helpcode {

using HelpcodeMap = std::unordered_map<std::string, std::string>;
// Immutable once loaded; shared by the session, the engines and each thread's cache.
using HelpcodeTable = std::shared_ptr<const HelpcodeMap>;

// A table that can match typed help letters; a missing or empty one matches nothing, and the
// schemes then read trailing capitals as the letters they are.
inline bool has_codes(const HelpcodeTable& table) { return table && !table->empty(); }

struct HelpcodeTableInfo {
    std::string id;       // "custom/<stem>"
    std::string name;     // from the file header, may be empty
    std::string name_en;  // from the file header, may be empty
    std::string stem;
};

bool is_builtin_schema(const std::string& name);
// The built-in names, in table order.
std::vector<std::string> builtin_schema_names();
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

}  // namespace helpcode
