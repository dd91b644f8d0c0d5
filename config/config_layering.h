#pragma once
// Making config.toml loadable before the first load: a missing or empty file is created from
// the template (config.default.toml), the user's values are re-based onto a template that
// changed since config.base.toml was written, and a file that does not parse is copied aside
// (config.toml.corrupt-YYYYMMDD-HHMMSS, 0600, the newest few kept) and rebuilt from what can
// still be read of it. Every step runs under the settings-file lock and saves atomically.

#include <filesystem>
#include <string>

#include "config/key_writer.h"

namespace config {

// Copies the template installed beside the executables to config.default.toml in the
// configuration folder when it is a valid TOML text that differs from the copy there, so that the
// layering and the key writer build on the template of the program in use. An empty path, or a
// template that cannot be read or parsed, leaves the folder's copy as it is.
void install_config_template(const std::filesystem::path& installed);
// Brings config.toml over from the configuration folder's mis-decoded twin, if there is one.
void migrate_legacy_config_folder();
// Creates, re-bases or recovers config.toml (see above). Does nothing without a template.
void layer_config_files();

// The folder as the process's file functions would see its name mis-decoded; empty when the
// name cannot be converted. Here file names are the bytes as given, so the twin is the folder
// itself whenever the name is valid UTF-8.
std::filesystem::path misdecoded_folder(const std::filesystem::path& folder);

// The template text with the user's values written in where they differ from the base's (or
// the base lacks the key, or the key is kept), plus the user's real credentials.
std::string rebase_user_values(const std::string& template_text, KeyValueMap user,
                               const KeyValueMap& base);
std::string rebase_user_texts(const std::string& template_text, const std::string& user_text,
                              const std::string& base_text);
// Writes every real credential of the user map into the text (replaced or appended), at the
// table and key TOML reads it from when those have the writer's plain form, so a quoted or
// dotted key, or a key inside an inline table, replaces the template's line of the same key;
// else the line as the user wrote it.
std::string carry_over_credentials(std::string text, const KeyValueMap& user);
// A credential key, as written or as TOML reads it (key_path), whose value, unquoted once, is
// not a placeholder ("dpapi:" values count); or an inline table that holds such a key and a
// string value that is not a placeholder, at any depth.
bool has_real_credential(const std::string& composite, const std::string& raw_value_text);
// Keys declared kept in the key lists: their user value survives a re-base even when it equals
// the old template's.
bool is_kept_user_key(const std::string& composite);
// Copies the text to config.toml.corrupt-<local time> (0600) and drops all but the newest copies.
void backup_corrupt_config(const std::string& text);

}  // namespace config
