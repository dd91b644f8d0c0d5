#pragma once
// The user's data protection: bytes sealed so that only the signed-in user can open them again.
// XChaCha20-Poly1305 under a random 32-byte key kept in the user's configuration home
// (corvane-quennel/credential.key, created 0600 on first use); the caller's entropy is bound to
// the sealed bytes as associated data, never used as a key. A sealed blob is nonce || ciphertext.
// A key file that exists but cannot be used is never replaced, since that would make every
// sealed value unreadable. Nothing here logs or returns a secret anywhere but to its caller.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The sealed blob, or nullopt when the key is unavailable; `failure`, when given, then gets why,
// in words that name the files involved.
std::optional<std::string> protect_for_user(std::string_view plain, std::string_view entropy,
                                            std::string* failure = nullptr);
// The plain bytes, or nullopt when the blob is too short or damaged, was sealed under another
// key or with other entropy, or the key is unavailable. A blob too short to be one never creates
// the key.
std::optional<std::string> unprotect_for_user(std::string_view blob, std::string_view entropy);

// The key file; empty when there is no configuration home.
std::filesystem::path user_key_file();
// Why nothing can be sealed now, found without creating anything: no home folder, a key file
// that is a link, no regular file, another user's or not one key long, something other than a
// folder where the key's folder should be, or a folder that takes no new key. Empty when sealing
// may go ahead. Asked before a credential is typed, so that none is typed for nothing; the key's
// folder, when the user's, is first given back the bits sealing would give it (0700).
std::string user_key_refusal();

}  // namespace platform
