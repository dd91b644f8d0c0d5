/*
 * Checks the digest functions against known results, through to_hex so that a mismatch prints
 * readably, and the Base64 pair in both directions. One test makes OpenSSL refuse every algorithm
 * for a while, a setting shared by the whole process, and puts it back before it checks what the
 * calls returned.
 */
#include "platform/digest.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Digest, PublishedVectors) {
    struct Case {
        const char* what;
        std::string (*digest)(std::string_view);
        // A std::string rather than a C string, so that the input ending in a zero byte keeps its
        // length of 4.
        std::string input;
        std::string hex;
    };
    const Case cases[] = {
        {"md5 empty", &platform::md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"md5 abc", &platform::md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"md5 digits", &platform::md5,
         "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {"sha256 empty", &platform::sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"sha256 abc", &platform::sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"sha256 embedded NUL", &platform::sha256, std::string("\xe4\xbd\xa0\x00", 4),
         "5377cbc73e9c19d96d9d2341ffbd09ffde396b3ef0d196fc21a100e256f872a0"},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::to_hex(c.digest(c.input)), c.hex) << c.what;
}

TEST(Digest, HmacSha256) {
    struct Case {
        const char* what;
        std::string key;
        std::string data;
        std::string hex;
    };
    // SHA-256 works on 64-byte blocks: HMAC pads the 4-byte key with zeros, but first hashes the
    // 131-byte key down to 32 bytes.
    const Case cases[] = {
        {"key shorter than the block", "Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"key longer than the block", std::string(131, '\xaa'),
         "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::to_hex(platform::hmac_sha256(c.key, c.data)), c.hex) << c.what;
}

// As an OPENSSL_CONF with "default_properties = fips=yes" sets it where no FIPS provider is
// loaded: every algorithm is refused.
TEST(Digest, ARefusedAlgorithmGivesAnEmptyResultAndNoThrow) {
    ASSERT_EQ(EVP_set_default_properties(nullptr, "fips=yes"), 1);
    // Starting from "x" shows that an empty result came from the call and was not there before.
    std::string md5 = "x", sha256 = "x", hmac = "x";
    EXPECT_NO_THROW(md5 = platform::md5("abc"));
    EXPECT_NO_THROW(sha256 = platform::sha256("abc"));
    EXPECT_NO_THROW(hmac = platform::hmac_sha256("Jefe", "abc"));
    // Taken before the next OpenSSL call, which could change the queue itself.
    const unsigned long left_error = ERR_peek_error();
    // Restored ahead of the checks below, so the digest at the end can show that the algorithms
    // work again.
    ASSERT_EQ(EVP_set_default_properties(nullptr, ""), 1);
    EXPECT_EQ(md5, "");
    EXPECT_EQ(sha256, "");
    EXPECT_EQ(hmac, "");
    EXPECT_EQ(left_error, 0u) << "a refusal leaves no error for the next TLS call";
    EXPECT_EQ(platform::to_hex(platform::md5("abc")), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Digest, Base64) {
    // Lengths 0 to 3 cover each amount of padding. The bytes FB FF 00 split into 62, 63, 60 and 0,
    // which brings in both "+" and "/".
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\xFB\xFF\x00", 3), "+/8A"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(platform::base64_encode(bytes), text);
        EXPECT_EQ(platform::base64_decode(text), bytes) << text;
    }
    // In turn: padding missing, padding too short, a lone character whose 6 bits make no byte, a
    // line break, and the two characters of the URL-safe alphabet.
    for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v\n", "Zm-v", "Zm_v"}) EXPECT_EQ(platform::base64_decode(bad), std::nullopt) << bad;
}

}  // namespace
