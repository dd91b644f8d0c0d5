#include "platform/user_data_protection.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fd_io.h"
#include "platform/file_replace.h"
#include "platform/known_folders.h"
#include "platform/link_chain.h"
#include "platform/named_lock.h"
#include "platform/regular_file.h"
#include "platform/unique_fd.h"

namespace platform {

namespace {

using Key = std::array<unsigned char, crypto_aead_xchacha20poly1305_ietf_KEYBYTES>;

constexpr std::chrono::milliseconds kCreationWait{5000};

// Wipes the key when it goes out of scope.
struct KeyHolder {
    Key key{};
    ~KeyHolder() { sodium_memzero(key.data(), key.size()); }
};

bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

enum class KeyFile {
    usable,    // ours, regular, exactly one key long: read into the key
    missing,   // nothing at the path
    leftover,  // ours, regular, 0600 and empty: a creation that died before writing
    refused,   // anything else, never used and never replaced
};

// The nearest of `path` and the folders above it that exists; empty when none can be looked at.
std::filesystem::path nearest_existing(std::filesystem::path path) {
    for (;;) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) return path;
        if (!path.has_relative_path()) return {};
        path = path.parent_path();
    }
}

// The key's folder is the user's alone: one of theirs that lost its bits (rwx) is given them back,
// so that the key can be read and made there.
void own_key_folder(const std::filesystem::path& folder) { ::chmod(folder.c_str(), 0700); }

// Why the key's folder cannot be had for a new key: something other than a folder on its way, or
// a folder that takes no new entry. Empty when it can.
std::string folder_refusal(const std::filesystem::path& folder) {
    const std::filesystem::path existing = nearest_existing(folder);
    if (existing.empty()) return "cannot look at " + folder.string();
    std::error_code ec;
    if (!std::filesystem::is_directory(existing, ec))
        return existing == folder ? folder.string() + ", the key's folder, is not a folder"
                                  : existing.string() + " is not a folder, so the key's folder " +
                                        folder.string() + " cannot be made";
    if (::faccessat(AT_FDCWD, existing.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        const int error = errno;
        return (existing == folder ? "cannot create the key in " : "cannot make the key's folder in ") +
               existing.string() + ": " + error_text(error);
    }
    return {};
}

// Why the file at `file` is no key of ours, once open_regular_file refused it (its errno given).
std::string refusal_of(const std::filesystem::path& file, int error) {
    if (error == ENOTDIR) return folder_refusal(file.parent_path());
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return "cannot look at " + file.string() + ": " + error_text(errno);
    if (S_ISLNK(st.st_mode)) return file.string() + " is a symbolic link, and the key is read only from a file of its own";
    if (S_ISDIR(st.st_mode)) return file.string() + " is a folder";
    if (!S_ISREG(st.st_mode)) return file.string() + " is not a regular file";
    return "cannot read " + file.string() + ": " + error_text(error);
}

// Never waits on what is at the path: a FIFO or device is refused, not opened for good. `why`
// gets the reason of a refusal.
KeyFile inspect_key_file(const std::filesystem::path& file, Key& key, std::string& why) {
    const UniqueFd fd = open_regular_file(file, false);
    if (!fd) {
        if (errno == ENOENT) return KeyFile::missing;
        why = refusal_of(file, errno);
        return KeyFile::refused;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        why = "cannot look at " + file.string() + ": " + error_text(errno);
        return KeyFile::refused;
    }
    if (st.st_uid != ::getuid()) {
        why = file.string() + " belongs to another user";
        return KeyFile::refused;
    }
    if (st.st_size == 0 && (st.st_mode & 07777) == 0600) return KeyFile::leftover;
    if (st.st_size != static_cast<off_t>(key.size())) {
        why = file.string() + " holds " + std::to_string(st.st_size) + " bytes, not a key of " +
              std::to_string(key.size());
        return KeyFile::refused;
    }
    if ((st.st_mode & 077) != 0) ::fchmod(fd.get(), 0600);
    if (read_exact(fd.get(), key.data(), key.size())) return KeyFile::usable;
    why = "cannot read " + file.string() + ": " + error_text(errno);
    return KeyFile::refused;
}

// A fresh key is written whole to a temporary file and then linked into place: the key file
// appears complete or not at all, and link(2) never replaces a key another process put there
// first (that one is used instead).
bool create_key_file(const std::filesystem::path& folder, const std::filesystem::path& file,
                     Key& key, std::string& why) {
    std::string tmp;
    UniqueFd fd = create_temporary_file(file, tmp);
    if (!fd) {
        why = "cannot create the key in " + folder.string() + ": " + error_text(errno);
        return false;
    }
    randombytes_buf(key.data(), key.size());
    const bool written = ::fchmod(fd.get(), 0600) == 0 &&
                         write_all(fd.get(), key.data(), key.size()) &&
                         ::fsync(fd.get()) == 0 && ::close(fd.release()) == 0;
    const int write_error = errno;
    const int linked = written ? ::link(tmp.c_str(), file.c_str()) : -1;
    const int link_error = errno;
    ::unlink(tmp.c_str());
    if (linked == 0) {
        const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir) ::fsync(dir.get());
        return true;
    }
    if (written && link_error == EEXIST) return inspect_key_file(file, key, why) == KeyFile::usable;
    why = "cannot create " + file.string() + ": " + error_text(written ? link_error : write_error);
    return false;
}

// The user's key, created on first use. A key file that exists but cannot be used is never
// replaced: that would make every stored credential unreadable. The one exception is an empty
// file of ours that an older creation left when it died between creating and writing. `why`
// gets the reason when there is no key.
bool load_or_create_key(Key& key, std::string& why) {
    const std::filesystem::path file = user_key_file();
    if (file.empty()) {
        why = "there is no home folder to keep the key in";
        return false;
    }
    const std::filesystem::path folder = file.parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    own_key_folder(folder);
    KeyFile state = inspect_key_file(file, key, why);
    if (state == KeyFile::usable) return true;
    if (state == KeyFile::refused) return false;

    // Creators exclude each other on the folder, so a leftover is removed only while no other
    // creation can be under way.
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        const int error = errno;
        why = folder_refusal(folder);
        if (why.empty()) why = "cannot open " + folder.string() + ": " + error_text(error);
        return false;
    }
    const bool locked = lock_descriptor(dir.get(), kCreationWait) == LockStatus::acquired;
    if (locked) state = inspect_key_file(file, key, why);
    if (state == KeyFile::usable) return true;
    if (state == KeyFile::refused) return false;
    if (state == KeyFile::leftover) {
        if (!locked) {
            why = "another program is making " + file.string() + "; try again";
            return false;
        }
        if (::unlink(file.c_str()) != 0) {
            why = "cannot replace the empty " + file.string() + ": " + error_text(errno);
            return false;
        }
    }
    return create_key_file(folder, file, key, why);
}
}  // namespace

std::filesystem::path user_key_file() {
    const auto home = known_folder(KnownFolder::config_home);
    if (!home) return {};
    return *home / "corvane-quennel" / "credential.key";
}

std::string user_key_refusal() {
    const std::filesystem::path file = user_key_file();
    if (file.empty()) return "there is no home folder to keep the key in";
    // As sealing does first, so that both refuse the same folders.
    own_key_folder(file.parent_path());
    KeyHolder holder;
    std::string why;
    switch (inspect_key_file(file, holder.key, why)) {
        case KeyFile::usable: return {};
        case KeyFile::refused: return why;
        case KeyFile::missing:
        case KeyFile::leftover: return folder_refusal(file.parent_path());
    }
    return {};
}

std::optional<std::string> protect_for_user(std::string_view plain, std::string_view entropy,
                                            std::string* failure) {
    if (!sodium_ready()) {
        if (failure) *failure = "libsodium could not start";
        return std::nullopt;
    }
    KeyHolder holder;
    std::string why;
    if (!load_or_create_key(holder.key, why)) {
        if (failure) *failure = std::move(why);
        return std::nullopt;
    }

    const size_t nonce_size = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    std::string blob(nonce_size + plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(blob.data());
    randombytes_buf(bytes, nonce_size);
    unsigned long long sealed_size = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(bytes + nonce_size, &sealed_size,
                                               reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                                               reinterpret_cast<const unsigned char*>(entropy.data()), entropy.size(),
                                               nullptr, bytes, holder.key.data());
    blob.resize(nonce_size + sealed_size);
    return blob;
}

std::optional<std::string> unprotect_for_user(std::string_view blob, std::string_view entropy) {
    if (!sodium_ready()) return std::nullopt;
    const size_t nonce_size = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    if (blob.size() < nonce_size + crypto_aead_xchacha20poly1305_ietf_ABYTES) return std::nullopt;

    KeyHolder holder;
    std::string why;
    if (!load_or_create_key(holder.key, why)) return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
    std::string plain(blob.size() - nonce_size - crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
    unsigned long long plain_size = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &plain_size,
                                                   nullptr, bytes + nonce_size, blob.size() - nonce_size,
                                                   reinterpret_cast<const unsigned char*>(entropy.data()),
                                                   entropy.size(), bytes, holder.key.data()) != 0)
        return std::nullopt;
    plain.resize(plain_size);
    return plain;
}

}  // namespace platform
