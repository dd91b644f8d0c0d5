/*
 * Builds a private copy of the shipped databases for one content ID and replays the user's journal
 * into it, or replays into a copy that is already finished. Arguments are checked before a folder
 * is created. Under a lock per content ID, both databases are then copied into a staging folder,
 * the journal is replayed there, the marker file is written and the folder is renamed to its final
 * name. The marker thus appears together with complete data, and on finding it the reuse path
 * skips copying.
 */
#include "engine/userdict/runtime_dictionary.h"

#include <algorithm>
#include <stdexcept>

#include "app/diagnostic_log.h"
#include "app/file_io.h"
#include "app/sqlite_db.h"
#include "app/text.h"
#include "engine/userdict/journal_replay.h"
#include "engine/userdict/user_database.h"
#include "platform/named_lock.h"
#include "platform/no_replace_rename.h"

namespace user_dictionary {
namespace {

namespace fs = std::filesystem;

// Serves both copying and the completeness check, so a name added here also becomes required in
// copies that are already finished.
constexpr const char* kDatabaseNames[] = {"orvel.db", "english.db"};
constexpr const char* kReadyMarker = ".ready";

// The ID becomes a folder name, so separators and dots are refused: ../v1 cannot leave the
// dictionaries folder, and no ID can equal another ID's .incoming or .lock name.
void check_content_id(const std::string& id) {
    if (id.empty() || id.size() > max_content_id_length || !std::all_of(id.begin(), id.end(), is_content_id_char))
        throw std::invalid_argument("Invalid runtime content ID");
}

// Rows that can never apply are skipped by the replay; they are written to the log so that
// they are not lost without a trace.
void log_rejected_rows(const ReplayResult& result) {
    if (result.rejected.empty() || !diagnostic_log::enabled()) return;
    for (const auto& row : result.rejected)
        diagnostic_log::write("Runtime dictionary replay skipped " + row.dictionary + " entry '" +
                              row.key + "' -> '" + row.value + "': " + row.reason);
    // The listed rows may be fewer than the rows skipped, so the total is added when it is larger.
    if (static_cast<std::size_t>(result.skipped) > result.rejected.size())
        diagnostic_log::write("Runtime dictionary replay skipped " +
                              std::to_string(result.skipped) + " journal rows in all.");
}

// The target is passed separately because during a build it is the staging folder, while dirs
// already names the final one.
void replay_into(const RuntimeDirectories& dirs, const fs::path& folder,
                 const EnglishSchemaEnsurer& ensure_english_schema) {
    const ReplayResult result = replay_journal(app::sqlite::path_text(dirs.user_data_path("orvel_user.db")),
                                               app::sqlite::path_text(RuntimeDirectories::resolve_under(folder, "orvel.db")),
                                               app::sqlite::path_text(RuntimeDirectories::resolve_under(folder, "english.db")),
                                               ensure_english_schema);
    log_rejected_rows(result);
    if (!result.succeeded()) throw std::runtime_error("Runtime dictionary replay failed: " + result.message);
}

RuntimeDirectories reuse_finished_copy(RuntimeDirectories dirs, const EnglishSchemaEnsurer& ensure_english_schema) {
    for (const char* name : kDatabaseNames)
        if (!fs::is_regular_file(fs::status(dirs.dictionary_path(name))))
            throw std::runtime_error("Incomplete runtime dictionary generation");
    replay_into(dirs, dirs.dictionary_directory, ensure_english_schema);
    return dirs;
}

}  // namespace

bool is_content_id_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

fs::path normalized_directory(const fs::path& path) {
    fs::path normal = fs::weakly_canonical(path).lexically_normal();
    // A trailing separator leaves an empty file name: /a/b/ becomes /a/b. The relative-path test
    // keeps a bare root as it is.
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

bool directories_overlap(const fs::path& a, const fs::path& b) {
    auto ia = a.begin();
    auto ib = b.begin();
    while (ia != a.end() && ib != b.end() && *ia == *ib) {
        ++ia;
        ++ib;
    }
    // Reaching the end of one path means it is a prefix of the other, or equal. /d/a and /d/a/x
    // overlap; /d/a and /d/ab differ in their last part, so neither runs out.
    return ia == a.end() || ib == b.end();
}

void copy_runtime_database(const fs::path& source, const fs::path& target) {
    const std::string source_text = app::sqlite::path_text(source);
    const auto fail = [&] { throw std::runtime_error("Unable to copy runtime dictionary: " + source_text); };
    // Opened before the target, so a missing source fails without creating a target file.
    const auto from = app::sqlite::open(source, app::sqlite::OpenMode::read_only, busy_timeout_ms);
    if (!from) fail();
    const auto to = app::sqlite::open(target, app::sqlite::OpenMode::read_write_create, busy_timeout_ms);
    if (!to) fail();
    if (!app::sqlite::copy_database(from.get(), to.get())) fail();
}

RuntimeDirectories generate_runtime_dictionary(const fs::path& resource_directory,
                                               const fs::path& user_data_directory, const fs::path& cache_directory,
                                               const std::string& content_id,
                                               const EnglishSchemaEnsurer& ensure_english_schema) {
    check_content_id(content_id);
    const fs::path dictionary_directory = user_data_directory / "dictionaries" / content_id;
    RuntimeDirectories dirs(resource_directory, user_data_directory, cache_directory, dictionary_directory);
    dirs.require_absolute();

    // Used for the comparison only; the returned record keeps the paths as given.
    const fs::path resource = normalized_directory(resource_directory);
    const fs::path user_data = normalized_directory(user_data_directory);
    const fs::path cache = normalized_directory(cache_directory);
    if (directories_overlap(resource, user_data) || directories_overlap(resource, cache) ||
        directories_overlap(user_data, cache))
        throw std::invalid_argument("Resource, user-data and cache directories must not overlap");

    fs::create_directories(user_data_directory);
    fs::create_directories(cache_directory);
    const fs::path ready = dictionary_directory / kReadyMarker;
    if (fs::exists(ready)) return reuse_finished_copy(std::move(dirs), ensure_english_schema);

    const fs::path parent = dictionary_directory.parent_path();
    const fs::path staging = parent / (content_id + ".incoming");
    fs::create_directories(parent);
    // One generation per content id at a time; a staging folder found under the lock was left
    // by one that died, and is cleared rather than blocking every later attempt.
    const auto lock = platform::SingleInstanceLock::try_take_file(parent / (content_id + ".lock"));
    if (!lock) throw std::runtime_error("Runtime dictionary staging directory already exists");
    // Asked again because another process may have finished this copy between the first test and
    // taking the lock.
    if (fs::exists(ready)) return reuse_finished_copy(std::move(dirs), ensure_english_schema);
    fs::remove_all(staging);
    if (!fs::create_directory(staging)) throw std::runtime_error("Runtime dictionary staging directory already exists");

    try {
        for (const char* name : kDatabaseNames)
            copy_runtime_database(dirs.resource_path(name), RuntimeDirectories::resolve_under(staging, name));
        replay_into(dirs, staging, ensure_english_schema);
        if (!app::write_file(staging / kReadyMarker, content_id + "\n"))
            throw std::runtime_error("Cannot finalize runtime dictionary generation");
        // A folder already at the final path, even an empty one, makes this fail instead of being
        // replaced.
        if (const std::error_code error = platform::rename_no_replace(staging, dictionary_directory))
            throw fs::filesystem_error("rename", staging, dictionary_directory, error);
    } catch (...) {
        // The error code keeps a failed clean-up from throwing, so the original exception is the
        // one passed on.
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        throw;
    }
    return dirs;
}

}  // namespace user_dictionary
