/*
 * Settles which translation provider is in force and reduces a typed proxy address to host:port.
 * The provider step edits the settings in place; the proxy step trims, strips the scheme, splits
 * and checks, giving an empty string at the first failure, so blank and malformed input look alike
 * to the caller.
 */
#include "config/translation_settings.h"

#include <cctype>
#include <string_view>

#include "platform/ascii.h"

namespace config {

bool is_known_translation_provider(const std::string& provider) {
    for (std::string_view known : {CONFIG_TRANSLATION_PROVIDERS})
        if (provider == known) return true;
    return false;
}

void settle_translation_provider(TranslationSettings& settings) {
    if (is_known_translation_provider(settings.provider)) {
        settings.tencent.enabled = settings.provider == "tencent";
    } else if (settings.niutrans.enabled) {
        settings.provider = "niutrans";
    } else if (settings.custom.enabled) {
        settings.provider = "custom";
    } else {
        settings.provider = "tencent";
    }
    // These two flags are rewritten only after the choice above has read them. With an unknown
    // provider and both set, niutrans wins and custom is cleared; "ai" clears both.
    settings.niutrans.enabled = settings.provider == "niutrans";
    settings.custom.enabled = settings.provider == "custom";
}

namespace {

bool is_space(char c) {
    // The cast matters: std::isspace is undefined for a negative char, which UTF-8 bytes can be.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

using platform::is_hex_digit;

bool valid_proxy_host(const std::string& host) {
    // Brackets let colons through for IPv6, but only the characters are checked, not the address
    // form. A failed bracket form falls through to the plain check, which refuses '['.
    if (host.size() >= 3 && host.front() == '[' && host.back() == ']') {
        bool ok = true;
        for (std::size_t i = 1; i + 1 < host.size(); ++i) {
            const char c = host[i];
            if (!is_hex_digit(c) && c != ':' && c != '.') ok = false;
        }
        if (ok) return true;
    }
    if (host.empty()) return false;
    for (const char c : host) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_') return false;
    }
    return true;
}

}  // namespace

std::string normalize_proxy_server(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_space(text[begin])) ++begin;
    while (end > begin && is_space(text[end - 1])) --end;
    std::string t = text.substr(begin, end - begin);

    const std::string lowered = platform::ascii_lowercase_copy(t);
    // The scheme is matched on the lowered copy but cut from t, so the host keeps its letter case.
    if (lowered.size() >= 7 && lowered.starts_with("http://")) {
        t.erase(0, 7);
    } else if (lowered.size() >= 3 && lowered.find("://") != std::string::npos) {
        return {};
    }

    while (!t.empty() && t.back() == '/') t.pop_back();
    if (t.empty()) return {};

    // Splitting at the last colon keeps "[::1]:8080" whole as host "[::1]"; "a:b:80" leaves host
    // "a:b", refused later for its colon.
    const std::size_t colon = t.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon == t.size() - 1) return {};
    const std::string host = t.substr(0, colon);
    const std::string port_text = t.substr(colon + 1);
    // Five digits at most keep the sum below 100000, so it cannot overflow. Leading zeros count:
    // "0080" becomes 80, "000080" is refused.
    if (port_text.size() > 5) return {};
    unsigned port = 0;
    for (const char c : port_text) {
        if (c < '0' || c > '9') return {};
        port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port < 1 || port > 65535) return {};
    if (!valid_proxy_host(host)) return {};
    return host + ":" + std::to_string(port);
}

}  // namespace config
