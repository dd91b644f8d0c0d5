#pragma once
// Private copies of orvel.db and english.db per version of the shipped dictionaries (named by a
// content id), with the user's journal replayed into them. A copy is assembled in
// "<id>.incoming" and renamed into place; a finished copy is reused and replayed again.

#include <filesystem>
#include <string>

#include "engine/userdict/journal.h"
#include "engine/userdict/runtime_directories.h"

namespace user_dictionary {

inline constexpr std::size_t max_content_id_length = 128;

// A-Z, a-z, 0-9, "-" and "_".
bool is_content_id_char(char c);

// The record whose dictionary folder is <user data>/dictionaries/<content id>, ready for use.
// Throws std::invalid_argument for a bad content id, relative or overlapping folders;
// std::runtime_error for a failed copy, replay or finalisation; std::filesystem::filesystem_error
// (naming the operation) for file-system failures; the replay's manifest parse error. A failed
// attempt removes its staging folder, so the next attempt starts afresh.
RuntimeDirectories generate_runtime_dictionary(const std::filesystem::path& resource_directory,
                                               const std::filesystem::path& user_data_directory,
                                               const std::filesystem::path& cache_directory,
                                               const std::string& content_id,
                                               const EnglishSchemaEnsurer& ensure_english_schema);

// One SQLite database copied into a new file through the online backup interface; throws
// std::runtime_error("Unable to copy runtime dictionary: " + source).
void copy_runtime_database(const std::filesystem::path& source, const std::filesystem::path& target);

// Weakly canonical, lexically normal, without a trailing separator.
std::filesystem::path normalized_directory(const std::filesystem::path& path);
// One normalised folder inside the other, or both the same.
bool directories_overlap(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace user_dictionary
