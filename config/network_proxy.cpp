/*
 * Chooses the proxy for outgoing requests and builds posts that use it. http_proxy() tries the
 * custom setting first, then honours mode none, and otherwise asks the system: the environment
 * variables, then KDE's settings file. The https and http entries of either system source are
 * joined into one "https=...;http=..." list, so parse_proxy_list alone decides which wins. An
 * empty string means that a step found no proxy, and control moves on to the next.
 */
#include "config/network_proxy.h"

#include <cstdlib>
#include <optional>
#include <sstream>

#include "config/config.h"
#include "config/settings.h"
#include "platform/ascii.h"
#include "platform/known_folders.h"
#include "platform/regular_file.h"

namespace net {

namespace {

bool is_list_separator(char c) {
    return c == ';' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string environment(const char* lower, const char* upper) {
    for (const char* name : {lower, upper}) {
        const char* value = std::getenv(name);
        // A variable set to nothing counts as unset, so the upper-case name is still tried.
        if (value != nullptr && *value != '\0') return value;
    }
    return {};
}

std::string proxy_from_environment() {
    std::string list;
    if (const std::string https = environment("https_proxy", "HTTPS_PROXY"); !https.empty())
        list += "https=" + https;
    // With only http set the list starts with a semicolon; parse_proxy_list skips the empty piece
    // before it.
    if (const std::string http = environment("http_proxy", "HTTP_PROXY"); !http.empty())
        list += ";http=" + http;
    std::string proxy = parse_proxy_list(list);
    if (proxy.empty()) {
        const std::string all = environment("all_proxy", "ALL_PROXY");
        // A value with an equals sign would be read as scheme=address instead of a bare proxy, so
        // it is passed over.
        if (all.find('=') == std::string::npos) proxy = parse_proxy_list(all);
    }
    return proxy;
}

std::string trim(std::string_view text) {
    const std::size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos) return {};
    const std::size_t end = text.find_last_not_of(" \t\r");
    return std::string(text.substr(begin, end - begin + 1));
}

// KDE writes a manual proxy as "http://host port" (older) or "http://host:port".
std::string kde_proxy_entry(const std::string& value) {
    std::string entry = trim(value);
    const std::size_t space = entry.rfind(' ');
    if (space != std::string::npos)
        entry = trim(entry.substr(0, space)) + ":" + trim(entry.substr(space + 1));
    return entry;
}

std::string proxy_from_kde_settings() {
    const std::optional<std::filesystem::path> folder =
        platform::known_folder(platform::KnownFolder::config_home);
    if (!folder) return {};
    const std::optional<std::string> text = platform::read_whole_file(*folder / "kioslaverc");
    if (!text) return {};
    std::istringstream in(*text);
    bool in_section = false;
    bool manual = false;
    std::string http;
    std::string https;
    std::string line;
    while (std::getline(in, line)) {
        const std::string t = trim(line);
        if (t.empty() || t.front() == '#') continue;
        if (t.front() == '[') {
            in_section = t == "[Proxy Settings]";
            continue;
        }
        if (!in_section) continue;
        const std::size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim(t.substr(0, eq));
        const std::string value = trim(t.substr(eq + 1));
        if (key == "ProxyType") manual = value == "1";
        if (key == "httpProxy") http = kde_proxy_entry(value);
        if (key == "httpsProxy") https = kde_proxy_entry(value);
    }
    // Decided only after the loop, because ProxyType may stand below the proxy lines in the file.
    if (!manual) return {};
    std::string list;
    if (!https.empty()) list += "https=" + https;
    if (!http.empty()) list += ";http=" + http;
    return parse_proxy_list(list);
}

}  // namespace

platform::HttpRequest json_post(std::string url, const std::string& token, std::string body,
                                std::string_view content_type) {
    platform::HttpRequest request;
    request.url = std::move(url);
    request.method = "POST";
    request.headers = {"Content-Type: " + std::string(content_type), "Authorization: Bearer " + token};
    request.body = std::move(body);
    // The proxy is worked out again for each request built here.
    request.proxy = http_proxy();
    return request;
}

platform::HttpProxy http_proxy() {
    const config::NetworkConfig network = config::network_settings();
    std::string proxy = custom_proxy(network);
    if (proxy.empty() && network.proxy_mode == "none") return {platform::HttpProxy::Kind::none, {}};
    // Also reached in custom mode when the server is empty, which therefore falls back to the
    // system proxy.
    if (proxy.empty()) proxy = system_proxy_for_curl();
    if (proxy.empty()) return {};
    return {platform::HttpProxy::Kind::server, std::move(proxy)};
}

std::string custom_proxy(const config::NetworkConfig& network) {
    return network.proxy_mode == "custom" ? network.proxy_server : std::string();
}

std::string system_proxy_for_curl() {
    std::string proxy = proxy_from_environment();
    if (proxy.empty()) proxy = proxy_from_kde_settings();
    return proxy;
}

std::string parse_proxy_list(std::string_view list) {
    std::string bare;
    std::string https;
    std::string http;
    std::size_t pos = 0;
    while (pos < list.size()) {
        std::size_t end = pos;
        while (end < list.size() && !is_list_separator(list[end])) ++end;
        const std::string_view piece = list.substr(pos, end - pos);
        // Steps over the separator; after the last piece pos is past the size, which ends the
        // loop.
        pos = end + 1;
        if (piece.empty()) continue;
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) {
            if (bare.empty()) bare = config::normalize_proxy_server(std::string(piece));
            continue;
        }
        const std::string scheme = platform::ascii_lowercase_copy(piece.substr(0, eq));
        const std::string value(piece.substr(eq + 1));
        // The first usable entry of a kind is kept, and one that normalizes to nothing leaves room
        // for the next. Schemes other than https and http are dropped.
        if (scheme == "https" && https.empty()) https = config::normalize_proxy_server(value);
        if (scheme == "http" && http.empty()) http = config::normalize_proxy_server(value);
    }
    // Priority does not depend on position: "http=a:1;https=b:2" picks the https entry, and a bare
    // entry beats both.
    if (!bare.empty()) return bare;
    if (!https.empty()) return https;
    return http;
}

}  // namespace net
