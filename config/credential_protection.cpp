#include "config/credential_protection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <array>
#include <chrono>
#include <cstdlib>
#include <vector>

#include <sodium.h>
#include <toml++/toml.h>

#include "config/credential_keys.h"
#include "config/key_writer.h"
#include "config/voice_providers.h"
#include "platform/fd_io.h"
#include "platform/known_folders.h"
#include "platform/named_lock.h"
#include "platform/regular_file.h"
#include "platform/unique_fd.h"

namespace credential {

namespace {

constexpr std::string_view kPrefix = "dpapi:";
constexpr std::string_view kEntropy = "Corvane-Quennel/credential-entropy1";
static_assert(kEntropy.size() == 35);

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
    const platform::UniqueFd fd = platform::open_regular_file(file, false);
    if (!fd) return errno == ENOENT ? KeyFile::missing : KeyFile::refused;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || st.st_uid != ::getuid()) return KeyFile::refused;
    if (st.st_size == 0 && (st.st_mode & 07777) == 0600) return KeyFile::leftover;
    if (st.st_size != static_cast<off_t>(key.size())) return KeyFile::refused;
    if ((st.st_mode & 077) != 0) ::fchmod(fd.get(), 0600);
    return platform::read_exact(fd.get(), key.data(), key.size()) ? KeyFile::usable
                                                                  : KeyFile::refused;
}

// A fresh key is written whole to a temporary file and then linked into place: the key file
// appears complete or not at all, and link(2) never replaces a key another process put there
// first (that one is used instead).
bool create_key_file(const std::filesystem::path& folder, const std::filesystem::path& file,
                     Key& key) {
    std::string tmp = (folder / "credential.key.tmp-XXXXXX").string();
    platform::UniqueFd fd(::mkostemp(tmp.data(), O_CLOEXEC));
    if (!fd) return false;
    randombytes_buf(key.data(), key.size());
    const bool written = ::fchmod(fd.get(), 0600) == 0 &&
                         platform::write_all(fd.get(), key.data(), key.size()) &&
                         ::fsync(fd.get()) == 0 && ::close(fd.release()) == 0;
    const int linked = written ? ::link(tmp.c_str(), file.c_str()) : -1;
    const int link_error = errno;
    ::unlink(tmp.c_str());
    if (linked == 0) {
        const platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir) ::fsync(dir.get());
        return true;
    }
    return written && link_error == EEXIST && inspect_key_file(file, key) == KeyFile::usable;
}

// The user's key, created on first use. A key file that exists but cannot be used is never
// replaced: that would make every stored credential unreadable. The one exception is an empty
// file of ours that an older creation left when it died between creating and writing.
bool load_or_create_key(Key& key) {
    const auto home = platform::known_folder(platform::KnownFolder::config_home);
    if (!home) return false;
    const std::filesystem::path folder = *home / "corvane-quennel";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    ::chmod(folder.c_str(), 0700);
    const std::filesystem::path file = folder / "credential.key";
    KeyFile state = inspect_key_file(file, key);
    if (state == KeyFile::usable) return true;
    if (state == KeyFile::refused) return false;

    // Creators exclude each other on the folder, so a leftover is removed only while no other
    // creation can be under way.
    const platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const bool locked = dir && platform::lock_descriptor(dir.get(), kCreationWait) ==
                                   platform::LockStatus::acquired;
    if (locked) state = inspect_key_file(file, key);
    if (state == KeyFile::usable) return true;
    if (state == KeyFile::leftover) {
        if (!locked || ::unlink(file.c_str()) != 0) return false;
        state = KeyFile::missing;
    }
    return state == KeyFile::missing && create_key_file(folder, file, key);
}
}  // namespace

std::string_view entropy_blob() { return kEntropy; }

bool is_protected(std::string_view text) { return text.starts_with(kPrefix); }

std::optional<std::string> protect(const std::string& plain) {
    if (!sodium_ready()) return std::nullopt;
    KeyHolder holder;
    if (!load_or_create_key(holder.key)) return std::nullopt;

    const size_t nonce_size = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    std::vector<unsigned char> blob(nonce_size + plain.size() +
                                    crypto_aead_xchacha20poly1305_ietf_ABYTES);
    randombytes_buf(blob.data(), nonce_size);
    unsigned long long sealed_size = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        blob.data() + nonce_size, &sealed_size,
        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
        reinterpret_cast<const unsigned char*>(kEntropy.data()), kEntropy.size(), nullptr,
        blob.data(), holder.key.data());
    blob.resize(nonce_size + sealed_size);

    std::string encoded(sodium_base64_ENCODED_LEN(blob.size(), sodium_base64_VARIANT_ORIGINAL),
                        '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), blob.data(), blob.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    encoded.resize(std::char_traits<char>::length(encoded.c_str()));
    return std::string(kPrefix) + encoded;
}

std::optional<std::string> unprotect(const std::string& stored) {
    if (!is_protected(stored)) return stored;
    if (!sodium_ready()) return std::nullopt;
    const std::string_view encoded = std::string_view(stored).substr(kPrefix.size());
    std::vector<unsigned char> blob(encoded.size() / 4 * 3 + 3);
    size_t blob_size = 0;
    if (sodium_base642bin(blob.data(), blob.size(), encoded.data(), encoded.size(), nullptr,
                          &blob_size, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    const size_t nonce_size = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    if (blob_size < nonce_size + crypto_aead_xchacha20poly1305_ietf_ABYTES) return std::nullopt;

    KeyHolder holder;
    if (!load_or_create_key(holder.key)) return std::nullopt;
    std::string plain(blob_size - nonce_size - crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
    unsigned long long plain_size = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(plain.data()), &plain_size, nullptr,
            blob.data() + nonce_size, blob_size - nonce_size,
            reinterpret_cast<const unsigned char*>(kEntropy.data()), kEntropy.size(), blob.data(),
            holder.key.data()) != 0)
        return std::nullopt;
    plain.resize(plain_size);
    return plain;
}

}  // namespace credential

namespace config {

std::optional<std::string> parse_plain_credential(const std::string& raw_value_text) {
    toml::table parsed;
    try {
        parsed = toml::parse("v = " + raw_value_text);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
    const std::optional<std::string> value = parsed["v"].value<std::string>();
    if (!value || voice::is_placeholder_token(*value) || credential::is_protected(*value))
        return std::nullopt;
    return value;
}

std::optional<std::string> prepare_value_for_storage(const std::string& key,
                                                     const std::string& raw_value_text) {
    if (!is_credential_key(key)) return raw_value_text;
    const std::optional<std::string> plain = parse_plain_credential(raw_value_text);
    if (!plain) return raw_value_text;
    const std::optional<std::string> sealed = credential::protect(*plain);
    if (!sealed) return std::nullopt;
    return quote_toml_string(*sealed);
}

void unprotect_credentials(toml::table& root) {
    for (auto&& [section_key, section] : root) {
        toml::table* table = section.as_table();
        if (!table) continue;
        for (auto&& [key, value] : *table) {
            toml::value<std::string>* text = value.as_string();
            if (!text || !is_credential_key(key.str())) continue;
            *text = credential::unprotect(text->get()).value_or(std::string());
        }
    }
}

void protect_plain_credentials() {
    write_keys_from_text([](const std::string& text) {
        std::vector<ConfigKeyWrite> writes;
        for (const auto& [composite, raw] : read_key_values(text)) {
            auto [section, key] = split_composite_key(composite);
            // Keys the writer would refuse (quoted, dotted, outside a table) are left as they are.
            if (section.empty() || !is_bare_key(key)) continue;
            if (!is_credential_key(key) || !parse_plain_credential(raw)) continue;
            writes.push_back({std::move(section), std::move(key), raw});
        }
        return writes;
    });
}

}  // namespace config
