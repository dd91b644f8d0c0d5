/*
 * Pins down the proxy normaliser through a table of inputs and results, and the provider check
 * through exact, case-sensitive ids.
 */
#include "config/translation_settings.h"

#include <gtest/gtest.h>

namespace {

TEST(ProxyServer, NormalForm) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // An empty expected string means refusal. 65535 and 65536 sit on either side of the port
    // limit, while 123456 already fails on its length; "[fe80::1%3]" fails because '%' is allowed
    // in neither host form.
    const Case cases[] = {
        {" HTTP://Proxy:0080/\t", "Proxy:80"},
        {"https://proxy:1080", ""},
        {"socks5://proxy:1080", ""},
        {"[::1]:8080", "[::1]:8080"},
        {"[fe80::1%3]:80", ""},
        {"proxy", ""},
        {":8080", ""},
        {"proxy:", ""},
        {"proxy:0", ""},
        {"proxy:65536", ""},
        {"proxy:123456", ""},
        {"proxy:65535", "proxy:65535"},
        {"a:b:80", ""},
        {"my_proxy.example-1:3128///", "my_proxy.example-1:3128"},
        {"http://", ""},
        {"", ""},
        {"proxy:8a", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(config::normalize_proxy_server(c.text), c.expected) << c.text;
}

TEST(TranslationProvider, KnownIdsAreExact) {
    for (const char* id : {"tencent", "niutrans", "custom", "ai"}) EXPECT_TRUE(config::is_known_translation_provider(id));
    for (const char* id : {"AI", "", "Tencent"}) EXPECT_FALSE(config::is_known_translation_provider(id));
}

}  // namespace
