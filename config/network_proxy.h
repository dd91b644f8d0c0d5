#pragma once
// The [network] settings as the proxy of outgoing HTTP requests. Every HTTP client asks
// http_proxy for each request; the settings are copied afresh on each call, so a change applies
// from the next request on.

#include <string>
#include <string_view>

#include "config/translation_settings.h"
#include "platform/http.h"

namespace net {

// "none": no proxy, not even one from the proxy environment. "custom" with a server: that
// server. Otherwise the system proxy when one is set, else libcurl's defaults.
platform::HttpProxy http_proxy();

// A POST of a JSON body with a bearer token, through the proxy in force: the header lines
// "Content-Type: <content_type>" and "Authorization: Bearer <token>", in this order (the token as
// given, also when empty). The caller sets the time-outs, the reply limit and cancellation.
platform::HttpRequest json_post(std::string url, const std::string& token, std::string body,
                                std::string_view content_type = "application/json");

// proxy_server when proxy_mode is "custom", else "".
std::string custom_proxy(const config::NetworkConfig& network);

// The user's proxy in normal form (host:port), or "": the proxy environment variables
// (https_proxy and http_proxy, lower or upper case; all_proxy only when those give nothing),
// then a manual proxy of the desktop settings where one is readable (KDE's kioslaverc).
std::string system_proxy_for_curl();

// One proxy from a list of entries separated by ';' or white space, each either a bare address
// (for every protocol) or scheme=address. A bare address wins, then https, then http; other
// schemes are ignored, and an entry without a valid normal form leaves its slot to a later one.
std::string parse_proxy_list(std::string_view list);

}  // namespace net
