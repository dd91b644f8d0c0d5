#pragma once
// The translation tables, the snapshot the translation service reads, and [network].

#include <string>

#include "config/sections/key_list.h"

// clang-format off
// [tencent_tmt]
#define CONFIG_TENCENT_TMT_KEYS(KEY, T)                                                            \
    KEY(T, enabled, bool, false, none, kept(any()))                                                \
    KEY(T, secret_id, secret, "", none, any())                                                     \
    KEY(T, secret_key, secret, "", none, any())                                                    \
    KEY(T, region, text, "ap-guangzhou", none, not_empty())                                        \
    KEY(T, target_language, text, "en", none,                                                      \
        one_of("en", "fr", "ja", "es", "ru", "de", "ko", "th", "vi", "it"))

// [custom_translation]
#define CONFIG_CUSTOM_TRANSLATION_KEYS(KEY, T)                                                     \
    KEY(T, enabled, bool, false, none, any())                                                      \
    KEY(T, endpoint, text, "", none, any())                                                        \
    KEY(T, api_key, secret, "", none, any())

// [niutrans]
#define CONFIG_NIUTRANS_KEYS(KEY, T)                                                               \
    KEY(T, enabled, bool, false, none, kept(any()))                                                \
    KEY(T, app_id, secret, "", none, any())                                                        \
    KEY(T, apikey, secret, "", none, any())

// [translation]
#define CONFIG_TRANSLATION_KEYS(KEY, T)                                                            \
    KEY(T, provider, text, "tencent", none, special(one_of(CONFIG_TRANSLATION_PROVIDERS)))

// [network]
#define CONFIG_NETWORK_KEYS(KEY, T)                                                                \
    KEY(T, proxy_mode, text, "system", none, one_of("system", "none", "custom"))                   \
    KEY(T, proxy_server, text, "", none, special())
// clang-format on

namespace config {

struct TranslationSettings {
    struct Tencent {
        CONFIG_TENCENT_TMT_KEYS(CONFIG_DECLARE_MEMBER, _)
        bool operator==(const Tencent&) const = default;
    };
    struct Custom {
        CONFIG_CUSTOM_TRANSLATION_KEYS(CONFIG_DECLARE_MEMBER, _)
        bool operator==(const Custom&) const = default;
    };
    struct Niutrans {
        CONFIG_NIUTRANS_KEYS(CONFIG_DECLARE_MEMBER, _)
        bool operator==(const Niutrans&) const = default;
    };

    Tencent tencent;
    Custom custom;
    Niutrans niutrans;
    CONFIG_TRANSLATION_KEYS(CONFIG_DECLARE_MEMBER, _)

    bool operator==(const TranslationSettings&) const = default;
};

// Immutable once published; the translation service holds it through a shared pointer.
struct TranslationConfig {
    std::string provider = "tencent";
    bool tencent_enabled = false;
    std::string tencent_secret_id;
    std::string tencent_secret_key;
    std::string tencent_region = "ap-guangzhou";
    std::string tencent_target_language = "en";
    bool custom_enabled = false;
    std::string custom_endpoint;
    std::string custom_api_key;
    bool niutrans_enabled = false;
    std::string niutrans_app_id;
    std::string niutrans_apikey;
    std::string ai_provider;
    std::string ai_endpoint;
    std::string ai_token;
    std::string ai_model;

    bool operator==(const TranslationConfig&) const = default;
};

struct NetworkConfig {
    CONFIG_NETWORK_KEYS(CONFIG_DECLARE_MEMBER, _)  // proxy_server: host:port, or empty

    bool operator==(const NetworkConfig&) const = default;
};

// "tencent", "niutrans", "custom" or "ai", exactly.
bool is_known_translation_provider(const std::string& provider);
// Makes the provider and the three enabled flags agree: a known provider decides the Tencent flag;
// otherwise the older flags choose (NiuTrans, then custom, then Tencent).
void settle_translation_provider(TranslationSettings& settings);
// host:port, or "" when the text is not a usable http proxy address.
std::string normalize_proxy_server(const std::string& text);

}  // namespace config
