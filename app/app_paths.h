#pragma once
// Where the data folder and the configuration folder are.
//
// Two forms resolve the data folder with slightly different rules, and each has its users:
// the text form (UTF-16 text, empty = no folder) reads the registry value on every call;
// the path form (std::filesystem::path, empty = no folder) reads it once per process.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/data_paths.h"

namespace app_paths {

// ---- text form ----
// A byte of a folder's name that is not UTF-8 is kept (platform::path_bytes_to_utf16), so that the
// text form names the folder the path form does.

// TARNWICK_IME_DATA_DIR, else the registry DataDir, else <local app data>/corvane-quennel, else
// empty when there is no usable local folder.
std::u16string data_directory();
std::string data_directory_utf8();
// The user's local application data folder, or empty.
std::u16string local_app_data_directory();
std::string local_app_data_utf8();
// TARNWICK_IME_CONFIG_DIR when usable, else data_directory().
std::u16string config_directory();
// Absolute, not the bare root, and without an empty component ("//").
bool is_usable_absolute_path(const std::u16string& text);
// The variable's value; empty when it is unset or empty.
std::u16string environment_text(const char* name);
// DataDir read now; empty when absent.
std::u16string registry_data_directory_text();

// ---- path form ----

std::filesystem::path data_directory_path();
// The data folder in both forms: data_directory_path resolved now, data_directory at each use
// of the text form; executables call this once at start-up.
app::DataPaths resolve_data_paths();
// DataDir as read on the first call; never refreshed.
std::optional<std::u16string> registry_data_directory();
// DataDir read now: a non-empty string value, cut at its first NUL.
std::optional<std::u16string> read_registry_data_directory();
// The variable's value, absent only when it is unset.
std::optional<std::u16string> read_environment(const char* name);

// ---- preparation (owner-only access; failures are ignored) ----

// Creates the configuration folder and makes the config files in it owner-readable and writable.
void prepare_config_directory();
// Creates the folder and its missing parents (mode 0700) and repairs its access. Empty when the
// folder is there; else why not (the first part that could not be made, and the system's reason).
std::string prepare_folder(const std::filesystem::path& folder);
// Repairs a file or folder's access when it exists; a file reached through a link, of the file
// or of a folder above it, that is another user's or read-only is left as it is.
void repair_existing_path(const std::filesystem::path& path);
// Folders: owner gets rwx. Files: mode 0600.
void repair_folder_access(const std::filesystem::path& path);

// A text-form folder as a path (UTF-8 bytes).
std::filesystem::path to_path(const std::u16string& text);

// A name that can only stand for one entry inside a folder: not empty, not starting with '.'
// (so never "." or ".."), without path separators, the characters file names may not hold on
// Windows, or a NUL byte (where a path would end).
bool is_entry_name(std::string_view name);
// An entry name without control characters either. Names taken from settings (model ids) must
// pass before they become part of a path.
bool is_plain_file_name(std::string_view name);
// The characters an entry name may not hold besides NUL, for messages: / \ : * ? " < > |.
inline constexpr std::string_view kForbiddenNameCharacters = "/\\:*?\"<>|";

}  // namespace app_paths
