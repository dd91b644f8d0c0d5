#pragma once
// Message digests and HMAC for request signing (OpenSSL EVP). Results are raw bytes; to_hex
// spells them out.

#include <string>
#include <string_view>

namespace platform {

std::string md5(std::string_view data);
std::string sha256(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);

// Two lower-case hex digits per byte.
std::string to_hex(std::string_view bytes);

}  // namespace platform
