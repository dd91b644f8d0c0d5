#pragma once
// In place of the Windows registry: one TOML file per hive.
// HKCU -> $XDG_CONFIG_HOME/corvane-quennel/registry.toml, HKLM -> /etc/corvane-quennel/registry.toml;
// the environment variables CORVANE_REGISTRY_HKCU and CORVANE_REGISTRY_HKLM name other files.
// A key path such as "Software\\Corvane\\Quennel" is one TOML table of exactly that name;
// values are TOML strings (REG_SZ) or integers (REG_DWORD/REG_QWORD).
//
// A file that does not parse reads as empty and is never overwritten: writes to it fail.
// Writes are atomic (platform/file_replace.h) and serialised between processes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform::registry {

enum class Hive { current_user, local_machine };

// nullopt when the value is missing, of the other type, or the hive is unreadable.
std::optional<std::u16string> read_string(Hive hive, const std::string& key_path, const std::string& value_name);
// Integers are stored as TOML's signed 64 bits; values above INT64_MAX keep their bit pattern.
std::optional<std::uint64_t> read_number(Hive hive, const std::string& key_path, const std::string& value_name);

// Create the key when missing; false when the hive cannot be written.
bool write_string(Hive hive, const std::string& key_path, const std::string& value_name, const std::u16string& value);
bool write_number(Hive hive, const std::string& key_path, const std::string& value_name, std::uint64_t value);
// True when the value existed and is now gone.
bool delete_value(Hive hive, const std::string& key_path, const std::string& value_name);

// The file that holds the hive; empty when it cannot be worked out (no home folder).
std::filesystem::path hive_file(Hive hive);

}  // namespace platform::registry
