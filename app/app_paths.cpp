/*
 * Finds the data and configuration folders and makes the configuration folder private to its
 * owner. Both forms of the data folder try the environment, then the registry, then the user's
 * local data folder, and an unusable value sends the search on to the next source instead of
 * ending it. The text form tests each source with is_usable_absolute_path, while the path form
 * asks only for an absolute path. The registry value cached by registry_data_directory is the one
 * result kept between calls. Preparation takes its folder from config_directory, creates what is
 * missing, then repairs a fixed list of files.
 */
#include "app/app_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "app/text.h"
#include "platform/known_folders.h"
#include "platform/link_chain.h"
#include "platform/registry.h"
#include "platform/utf16.h"

namespace app_paths {
namespace {

constexpr const char* kDataDirVariable = "TARNWICK_IME_DATA_DIR";
constexpr const char* kConfigDirVariable = "TARNWICK_IME_CONFIG_DIR";
constexpr const char* kRegistryKey = "Software\\Corvane\\Quennel";
constexpr const char* kRegistryValue = "DataDir";
constexpr const char* kFolderName = "corvane-quennel";

// Files of the configuration folder that preparation repairs, in this order.
constexpr const char* kConfigFiles[] = {"config.toml", "config.base.toml", "config.default.toml",
                                        "config.toml.tmp"};

}  // namespace

std::filesystem::path to_path(const std::u16string& text) {
    return std::filesystem::path(platform::utf16_to_path_bytes(text));
}

bool is_usable_absolute_path(const std::u16string& text) {
    if (text.size() < 2) return false;  // empty, or the bare root
    if (text.front() != u'/') return false;
    return text.find(u"//") == std::u16string::npos;
}

std::u16string environment_text(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return {};
    return platform::path_bytes_to_utf16(value);
}

std::optional<std::u16string> read_environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return platform::path_bytes_to_utf16(value);
}

std::optional<std::u16string> read_registry_data_directory() {
    auto value = platform::registry::read_string(platform::registry::Hive::local_machine,
                                                 kRegistryKey, kRegistryValue);
    if (!value) return std::nullopt;
    // The cut comes before the empty test, so "/cut\0rest" gives "/cut" and a value that starts
    // with NUL counts as absent.
    const auto nul = value->find(u'\0');
    if (nul != std::u16string::npos) value->resize(nul);
    if (value->empty()) return std::nullopt;
    return value;
}

std::u16string registry_data_directory_text() {
    return read_registry_data_directory().value_or(std::u16string());
}

std::optional<std::u16string> registry_data_directory() {
    // Initialised once even when threads race here, and an absent value is cached just as a
    // present one is.
    static const std::optional<std::u16string> cached = read_registry_data_directory();
    return cached;
}

std::u16string local_app_data_directory() {
    const auto folder = platform::known_folder(platform::KnownFolder::local_app_data);
    if (!folder) return {};
    std::u16string text = platform::path_bytes_to_utf16(folder->string());
    // The text rules are applied here as well, so data_directory can join its folder name without
    // testing the result.
    return is_usable_absolute_path(text) ? text : std::u16string();
}

std::string local_app_data_utf8() { return platform::utf16_to_path_bytes(local_app_data_directory()); }

std::u16string data_directory() {
    if (auto env = environment_text(kDataDirVariable); is_usable_absolute_path(env)) return env;
    if (auto reg = registry_data_directory_text(); is_usable_absolute_path(reg)) return reg;
    // Without a local folder there is none: never a folder of ours at the root.
    const std::u16string local = local_app_data_directory();
    if (local.empty()) return {};
    // Joined as plain text, as on Windows; the known folder never ends in "/".
    return local + u"/" + platform::utf8_to_utf16(kFolderName);
}

std::string data_directory_utf8() { return platform::utf16_to_path_bytes(data_directory()); }

std::u16string config_directory() {
    if (auto env = environment_text(kConfigDirVariable); is_usable_absolute_path(env)) return env;
    return data_directory();
}

std::filesystem::path data_directory_path() {
    if (const auto env = read_environment(kDataDirVariable)) {
        // An empty variable gives an empty path, which is not absolute, so it falls through to the
        // registry like a relative one.
        std::filesystem::path path = to_path(*env);
        if (path.is_absolute()) return path;
    }
    if (const auto reg = registry_data_directory()) {
        std::filesystem::path path = to_path(*reg);
        if (path.is_absolute()) return path;
    }
    if (const auto folder = platform::known_folder(platform::KnownFolder::local_app_data))
        return *folder / kFolderName;
    return {};
}

app::DataPaths resolve_data_paths() { return app::DataPaths::following_text_form(data_directory_path()); }

}  // namespace app_paths

namespace app {

std::filesystem::path DataPaths::current_text_folder() { return app_paths::to_path(app_paths::data_directory()); }

}  // namespace app

namespace app_paths {

void repair_folder_access(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Status follows links, so the target's type picks the branch; a missing path matches neither
    // and nothing is changed.
    const auto status = fs::status(path, ec);
    if (ec) return;
    if (fs::is_directory(status)) {
        // Adding keeps the group's and others' bits, so 0555 becomes 0755, whereas a file's mode
        // is replaced and 0666 or 0444 becomes 0600.
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    } else if (fs::is_regular_file(status)) {
        // Config files may hold tokens: nobody but the owner reads them.
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::replace, ec);
    }
}

void repair_existing_path(const std::filesystem::path& path) {
    // A file reached through a link, its own or its folder's, that is another user's or that its
    // owner made read-only stays as they made it: saves through the link refuse it too.
    const platform::LinkChain chain = platform::follow_links(path);
    if (chain.kind == platform::LinkChain::End::nothing) return;
    // This must come before the repair, which would change the link's target and not the link.
    if (!platform::link_end_kept(chain).empty()) return;
    repair_folder_access(path);
}

std::string prepare_folder(const std::filesystem::path& folder) {
    // Create missing components one by one so that each new folder starts owner-only.
    std::string failure;
    std::filesystem::path partial;
    // For /a/b/c this tries /a, /a/b and /a/b/c. An existing part is no failure, and after a real
    // one the loop goes on, keeping the first reason, since the check below decides the outcome.
    for (const auto& part : folder) {
        partial /= part;
        if (partial == partial.root_path()) continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST && failure.empty())
            failure = (partial == folder ? std::string() : partial.string() + ": ") + std::strerror(errno);
    }
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) {
        repair_folder_access(folder);
        return {};
    }
    // A plain file at the end of the path also gives EEXIST, so no reason was recorded and the
    // answer is "not a folder".
    return failure.empty() ? "not a folder" : failure;
}

void prepare_config_directory() {
    const std::u16string folder_text = config_directory();
    if (!is_usable_absolute_path(folder_text)) return;
    const std::filesystem::path folder = to_path(folder_text);
    // The result is dropped: without the folder the repairs below find no files and do nothing.
    prepare_folder(folder);
    for (const char* name : kConfigFiles) repair_existing_path(folder / name);
}

bool is_entry_name(std::string_view name) {
    return !name.empty() && name.front() != '.' &&
           name.find_first_of(kForbiddenNameCharacters) == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

bool is_plain_file_name(std::string_view name) {
    if (!is_entry_name(name)) return false;
    // The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would be negative
    // and pass for control characters.
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

}  // namespace app_paths
