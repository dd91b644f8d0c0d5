#pragma once
// Message digests and HMAC for request signing (OpenSSL EVP). Results are raw bytes; to_hex
// and base64_encode spell them out.
// None of them throws: where the library refuses the algorithm (a FIPS-only configuration
// refuses MD5, or a configuration no provider satisfies refuses everything) the result is "",
// which no digest is, and a signer gives up on that request.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::string md5(std::string_view data);
std::string sha256(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);

// Two lower-case hex digits per byte.
std::string to_hex(std::string_view bytes);

// Standard Base64: the alphabet with "+" and "/", "=" padding, no line breaks.
std::string base64_encode(std::string_view bytes);
// nullopt for text that is not exactly that.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace platform
