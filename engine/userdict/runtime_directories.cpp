/*
 * Turns short asset names into paths under one of four configured folders. The accessors hand
 * their folder and the name to resolve_under, which works on the text of the paths and does not
 * look at the disk. An empty result means there was nothing to resolve, while a parent element is
 * an error and throws. Folders may stay empty or relative until a caller asks require_absolute.
 */
#include "engine/userdict/runtime_directories.h"

#include <stdexcept>
#include <utility>

namespace user_dictionary {

RuntimeDirectories::RuntimeDirectories(std::filesystem::path resource, std::filesystem::path user_data,
                                       std::filesystem::path cache, std::filesystem::path dictionary)
    : resource_directory(std::move(resource)),
      user_data_directory(std::move(user_data)),
      cache_directory(std::move(cache)),
      dictionary_directory(std::move(dictionary)) {}

// A defaulted move would leave the source paths valid but unspecified, so each one is exchanged
// for an empty path.
RuntimeDirectories::RuntimeDirectories(RuntimeDirectories&& other) noexcept
    : resource_directory(std::exchange(other.resource_directory, {})),
      user_data_directory(std::exchange(other.user_data_directory, {})),
      cache_directory(std::exchange(other.cache_directory, {})),
      dictionary_directory(std::exchange(other.dictionary_directory, {})) {}

RuntimeDirectories& RuntimeDirectories::operator=(RuntimeDirectories&& other) noexcept {
    if (this != &other) {
        resource_directory = std::exchange(other.resource_directory, {});
        user_data_directory = std::exchange(other.user_data_directory, {});
        cache_directory = std::exchange(other.cache_directory, {});
        dictionary_directory = std::exchange(other.dictionary_directory, {});
    }
    return *this;
}

RuntimeDirectories RuntimeDirectories::defaults(const app::DataPaths& data) {
    // All four parameters have the same type, so a swapped pair would still compile: the cache
    // goes third, before the dictionary.
    return RuntimeDirectories(data.folder, data.folder, data.file("cache"), data.folder);
}

std::filesystem::path RuntimeDirectories::resolve_under(const std::filesystem::path& folder,
                                                        const std::filesystem::path& relative) {
    // Joining with an absolute right side drops the left one ("/data" / "/x" is "/x"), and an
    // empty folder would leave the name relative to the working directory. This test runs before
    // the ".." scan, so "/../x" gives an empty path and does not throw.
    if (folder.empty() || relative.empty() || relative.is_absolute()) return {};
    // Refused even where it would climb back inside: names never need a parent element.
    for (const auto& element : relative)
        if (element == "..") throw std::invalid_argument("Runtime asset path escapes its directory");
    return folder / relative;
}

std::filesystem::path RuntimeDirectories::resource_path(const std::filesystem::path& relative) const {
    return resolve_under(resource_directory, relative);
}

std::filesystem::path RuntimeDirectories::user_data_path(const std::filesystem::path& relative) const {
    return resolve_under(user_data_directory, relative);
}

std::filesystem::path RuntimeDirectories::dictionary_path(const std::filesystem::path& relative) const {
    return resolve_under(dictionary_directory, relative);
}

void RuntimeDirectories::require_absolute() const {
    // An empty path is not absolute, so a default-built record throws as well.
    for (const auto* folder : {&resource_directory, &user_data_directory, &cache_directory, &dictionary_directory})
        if (!folder->is_absolute()) throw std::invalid_argument("Runtime directories must be absolute");
}

}  // namespace user_dictionary
