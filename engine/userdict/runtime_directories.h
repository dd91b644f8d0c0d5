#pragma once
// The four folders against which the engine resolves its data files: shipped resources, the
// user's files, caches, and the dictionary databases. Callers never build a data path
// themselves; they ask this record, which keeps every resolved name inside its folder.

#include <filesystem>

#include "app/data_paths.h"

namespace user_dictionary {

struct RuntimeDirectories {
    std::filesystem::path resource_directory;
    std::filesystem::path user_data_directory;
    std::filesystem::path cache_directory;  // only runtime dictionary generation creates it
    std::filesystem::path dictionary_directory;

    RuntimeDirectories() = default;
    RuntimeDirectories(std::filesystem::path resource, std::filesystem::path user_data, std::filesystem::path cache,
                       std::filesystem::path dictionary);
    RuntimeDirectories(const RuntimeDirectories&) = default;
    RuntimeDirectories& operator=(const RuntimeDirectories&) = default;
    // A moved-from record holds four empty paths.
    RuntimeDirectories(RuntimeDirectories&& other) noexcept;
    RuntimeDirectories& operator=(RuntimeDirectories&& other) noexcept;
    ~RuntimeDirectories() = default;

    // Resource, user-data and dictionary folder are the data folder, the cache is its "cache"
    // folder; all empty without a data folder. Nothing is checked on disk.
    static RuntimeDirectories defaults(const app::DataPaths& data);

    // The relative name inside the folder. Empty for an empty folder, an empty name or an
    // absolute name (one with a leading "/"). A ".." element anywhere throws
    // std::invalid_argument("Runtime asset path escapes its directory").
    static std::filesystem::path resolve_under(const std::filesystem::path& folder,
                                               const std::filesystem::path& relative);
    std::filesystem::path resource_path(const std::filesystem::path& relative) const;
    std::filesystem::path user_data_path(const std::filesystem::path& relative) const;
    std::filesystem::path dictionary_path(const std::filesystem::path& relative) const;

    // Throws std::invalid_argument("Runtime directories must be absolute") unless all four are.
    void require_absolute() const;
};

}  // namespace user_dictionary
