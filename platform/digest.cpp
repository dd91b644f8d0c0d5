/*
 * Computes digests and HMACs with OpenSSL and turns raw bytes into hex or Base64 text and back.
 * Both digest functions share one routine that differs only in the algorithm passed in, and the
 * HMAC uses OpenSSL's one-shot call. On failure these clear the thread's error queue and return an
 * empty string, while the Base64 decoder reports bad text as nullopt.
 */
#include "platform/digest.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include <memory>

namespace platform {

namespace {

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The refusal stays out of the thread's error queue, where a later TLS call would read it as
// its own.
std::string refused() {
    ERR_clear_error();
    return {};
}

std::string digest_of(const EVP_MD* type, std::string_view data) {
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // The first step that fails ends the chain, and the context is freed on either return. On
    // success `size` is the digest's length, 16 for MD5 and 32 for SHA-256.
    if (!context || EVP_DigestInit_ex(context.get(), type, nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), out, &size) != 1)
        return refused();
    // The length is passed explicitly because a digest may contain zero bytes.
    return std::string(reinterpret_cast<const char*>(out), size);
}

}  // namespace

std::string md5(std::string_view data) { return digest_of(EVP_md5(), data); }

std::string sha256(std::string_view data) { return digest_of(EVP_sha256(), data); }

std::string hmac_sha256(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
             data.size(), out, &size) == nullptr)
        return refused();
    return std::string(reinterpret_cast<const char*>(out), size);
}

std::string to_hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // Where char is signed, 0xE4 would be -28 and its shift a negative index; as unsigned it
        // gives 14 and 4, "e4".
        const auto byte = static_cast<unsigned char>(c);
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0xF];
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    std::string encoded(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    // The buffer's length counts a closing NUL: 3 bytes need 5, and this leaves the 4 characters.
    encoded.resize(std::char_traits<char>::length(encoded.c_str()));
    return encoded;
}

std::optional<std::string> base64_decode(std::string_view text) {
    // Room for any valid text: "Zg==" reserves 6 bytes and is cut to the 1 decoded.
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    std::size_t size = 0;
    // The first nullptr names no characters to skip, so a line break is an error; the second makes
    // unread trailing text one too.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          nullptr, &size, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    bytes.resize(size);
    return bytes;
}

}  // namespace platform
