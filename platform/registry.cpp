#include "platform/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>

#include "platform/file_replace.h"
#include "platform/known_folders.h"
#include "platform/named_lock.h"
#include "platform/regular_file.h"
#include "platform/unique_fd.h"
#include "platform/utf16.h"

namespace platform::registry {
namespace {

constexpr std::chrono::milliseconds kWriteLockWait{5000};

// The hive as read from disk. `usable` is false when the file exists but cannot be read or
// parsed: it then reads as empty, and a write must not replace what we could not understand.
struct LoadedHive {
    toml::table root;
    bool usable = true;
};

LoadedHive load(const std::filesystem::path& file) {
    LoadedHive hive;
    if (file.empty()) {
        hive.usable = false;
        return hive;
    }
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        hive.usable = !ec;
        return hive;
    }
    const std::optional<std::string> text = read_whole_file(file);
    if (!text) {
        hive.usable = false;
        return hive;
    }
    try {
        hive.root = toml::parse(*text, file.string());
    } catch (const toml::parse_error&) {
        hive.usable = false;
    }
    return hive;
}

const toml::node* find_value(const LoadedHive& loaded, const std::string& key_path, const std::string& value_name) {
    const toml::table* key = loaded.root[key_path].as_table();
    return key ? key->get(value_name) : nullptr;
}

// Creates the hive's folder owner-only when it is missing (its parents get the usual modes).
bool ensure_folder(const std::filesystem::path& dir) {
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return true;
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

// Reads, edits and saves the hive under an flock on its folder, so that writers in other
// processes do not lose each other's values. `edit` returns false to leave the file alone.
bool modify(Hive hive, const std::function<bool(toml::table&)>& edit) {
    // Threads of this process are serialised here too: flock already excludes them (each
    // opens its own descriptor), the mutex only spares them the polling.
    static std::mutex mutex;
    std::lock_guard guard(mutex);
    try {
        const std::filesystem::path file = hive_file(hive);
        if (file.empty() || !ensure_folder(file.parent_path())) return false;
        UniqueFd dir(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir || lock_descriptor(dir.get(), kWriteLockWait) != LockStatus::acquired) return false;
        LoadedHive loaded = load(file);
        if (!loaded.usable || !edit(loaded.root)) return false;
        std::ostringstream out;
        out << loaded.root << '\n';
        return save_file_atomically(file, out.str());
    } catch (const std::exception&) {
        return false;
    }
}

// The key's table, created when missing; nullptr when the name is taken by something else.
toml::table* open_key(toml::table& root, const std::string& key_path) {
    if (!root.contains(key_path)) root.insert(key_path, toml::table{});
    return root[key_path].as_table();
}

}  // namespace

std::filesystem::path hive_file(Hive hive) {
    const char* variable = hive == Hive::current_user ? "CORVANE_REGISTRY_HKCU" : "CORVANE_REGISTRY_HKLM";
    if (const char* named = std::getenv(variable); named != nullptr && named[0] != '\0') return named;
    if (hive == Hive::local_machine) return "/etc/corvane-quennel/registry.toml";
    const auto config = known_folder(KnownFolder::config_home);
    if (!config) return {};
    return *config / "corvane-quennel" / "registry.toml";
}

std::optional<std::u16string> read_string(Hive hive, const std::string& key_path, const std::string& value_name) {
    try {
        const LoadedHive loaded = load(hive_file(hive));
        const toml::node* node = find_value(loaded, key_path, value_name);
        if (node == nullptr || !node->is_string()) return std::nullopt;
        return utf8_to_utf16(node->as_string()->get());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::uint64_t> read_number(Hive hive, const std::string& key_path, const std::string& value_name) {
    try {
        const LoadedHive loaded = load(hive_file(hive));
        const toml::node* node = find_value(loaded, key_path, value_name);
        if (node == nullptr || !node->is_integer()) return std::nullopt;
        return static_cast<std::uint64_t>(node->as_integer()->get());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool write_string(Hive hive, const std::string& key_path, const std::string& value_name, const std::u16string& value) {
    return modify(hive, [&](toml::table& root) {
        toml::table* key = open_key(root, key_path);
        if (key == nullptr) return false;
        key->insert_or_assign(value_name, utf16_to_utf8(value));
        return true;
    });
}

bool write_number(Hive hive, const std::string& key_path, const std::string& value_name, std::uint64_t value) {
    return modify(hive, [&](toml::table& root) {
        toml::table* key = open_key(root, key_path);
        if (key == nullptr) return false;
        key->insert_or_assign(value_name, static_cast<std::int64_t>(value));
        return true;
    });
}

bool delete_value(Hive hive, const std::string& key_path, const std::string& value_name) {
    return modify(hive, [&](toml::table& root) {
        toml::table* key = root[key_path].as_table();
        return key != nullptr && key->erase(value_name) > 0;
    });
}

}  // namespace platform::registry
