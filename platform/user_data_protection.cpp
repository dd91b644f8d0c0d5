#include "platform/user_data_protection.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "platform/fd_io.h"
#include "platform/file_replace.h"
#include "platform/known_folders.h"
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

// Never waits on what is at the path: a FIFO or device is refused, not opened for good.
KeyFile inspect_key_file(const std::filesystem::path& file, Key& key) {
    const UniqueFd fd = open_regular_file(file, false);
    if (!fd) return errno == ENOENT ? KeyFile::missing : KeyFile::refused;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || st.st_uid != ::getuid()) return KeyFile::refused;
    if (st.st_size == 0 && (st.st_mode & 07777) == 0600) return KeyFile::leftover;
    if (st.st_size != static_cast<off_t>(key.size())) return KeyFile::refused;
    if ((st.st_mode & 077) != 0) ::fchmod(fd.get(), 0600);
    return read_exact(fd.get(), key.data(), key.size()) ? KeyFile::usable
                                                                  : KeyFile::refused;
}

// A fresh key is written whole to a temporary file and then linked into place: the key file
// appears complete or not at all, and link(2) never replaces a key another process put there
// first (that one is used instead).
bool create_key_file(const std::filesystem::path& folder, const std::filesystem::path& file,
                     Key& key) {
    std::string tmp;
    UniqueFd fd = create_temporary_file(file, tmp);
    if (!fd) return false;
    randombytes_buf(key.data(), key.size());
    const bool written = ::fchmod(fd.get(), 0600) == 0 &&
                         write_all(fd.get(), key.data(), key.size()) &&
                         ::fsync(fd.get()) == 0 && ::close(fd.release()) == 0;
    const int linked = written ? ::link(tmp.c_str(), file.c_str()) : -1;
    const int link_error = errno;
    ::unlink(tmp.c_str());
    if (linked == 0) {
        const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir) ::fsync(dir.get());
        return true;
    }
    return written && link_error == EEXIST && inspect_key_file(file, key) == KeyFile::usable;
}

// The user's key, created on first use. A key file that exists but cannot be used is never
// replaced: that would make every stored credential unreadable. The one exception is an empty
// file of ours that an older creation left when it died between creating and writing.
bool load_or_create_key(Key& key) {
    const std::filesystem::path file = user_key_file();
    if (file.empty()) return false;
    const std::filesystem::path folder = file.parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    ::chmod(folder.c_str(), 0700);
    KeyFile state = inspect_key_file(file, key);
    if (state == KeyFile::usable) return true;
    if (state == KeyFile::refused) return false;

    // Creators exclude each other on the folder, so a leftover is removed only while no other
    // creation can be under way.
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const bool locked = dir && lock_descriptor(dir.get(), kCreationWait) ==
                                   LockStatus::acquired;
    if (locked) state = inspect_key_file(file, key);
    if (state == KeyFile::usable) return true;
    if (state == KeyFile::leftover) {
        if (!locked || ::unlink(file.c_str()) != 0) return false;
        state = KeyFile::missing;
    }
    return state == KeyFile::missing && create_key_file(folder, file, key);
}
}  // namespace

std::filesystem::path user_key_file() {
    const auto home = known_folder(KnownFolder::config_home);
    if (!home) return {};
    return *home / "corvane-quennel" / "credential.key";
}

std::optional<std::string> protect_for_user(std::string_view plain, std::string_view entropy) {
    if (!sodium_ready()) return std::nullopt;
    KeyHolder holder;
    if (!load_or_create_key(holder.key)) return std::nullopt;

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
    if (!load_or_create_key(holder.key)) return std::nullopt;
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
