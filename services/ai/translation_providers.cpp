/*
 * Translates a list of texts through a custom endpoint, NiuTrans, Tencent or a chat model. Each
 * path checks its settings and languages, builds and where needed signs a request, sends it and
 * parses the reply; entry i of the result belongs to text i, and an empty string means no
 * translation. The custom and NiuTrans paths send one request per text through per_text, which may
 * return a shorter list when time runs out. Tencent and the chat model send the whole list at once
 * and return as many entries as texts. Builders and parsers do no network work.
 */
#include "services/ai/translation_providers.h"

#include <ctime>

#include <nlohmann/json.hpp>

#include "app/text.h"
#include "config/network_proxy.h"
#include "platform/ascii.h"
#include "platform/digest.h"
#include "platform/http.h"
#include "services/ai/chat_request.h"
#include "session/global/async_requests.h"

namespace translation {

namespace {

constexpr std::chrono::milliseconds kPerTextTimeout{2500};
constexpr std::chrono::milliseconds kTencentTimeout{2000};
constexpr std::chrono::milliseconds kChatPlainTimeout{8000};
// Reasoning models work through a hidden stage before they answer, hence far more time than the
// plain limit.
constexpr std::chrono::milliseconds kChatReasoningTimeout{30000};
constexpr std::size_t kMaxCustomEndpointBytes = 2048;

bool is_ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_c_space(char c) { return is_ascii_blank(c) || c == '\v' || c == '\f'; }

// Two indexes close in from both ends. " a " gives first 1 and last 2, so "a"; in an all-blank
// text they meet and the result is "".
template <typename Blank>
std::string trimmed(const std::string& text, Blank blank) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && blank(text[first])) ++first;
    while (last > first && blank(text[last - 1])) --last;
    return text.substr(first, last - first);
}

// One POST per text with a shared client, until the budget is spent; a missing entry means the
// budget ran out before its text, an empty one that it got no answer.
template <typename Send>
std::vector<std::string> per_text(const std::vector<std::string>& texts, const app::WorkerClock& clock,
                                  Send send) {
    std::vector<std::string> result(texts.size());
    platform::HttpClient client;
    const app::WorkerClock::time_point started = clock.now();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Checked before a text, not during one, so a request begun just inside the budget may
        // still run to its own timeout. If time is up before index 2, the list is cut to two
        // entries, which tells the caller that later texts were never tried.
        if (clock.now() - started >= kPerTextBudget) {
            result.resize(i);
            break;
        }
        try {
            result[i] = send(client, texts[i]);
        } catch (const nlohmann::json::exception&) {
            // dump() throws on text that is not valid UTF-8. Only that text's entry stays empty
            // and the loop goes on.
            result[i].clear();
        }
    }
    return result;
}

// Leaves the body to the caller, so one request can be reused with a new body per text. The same
// limit serves for connecting, stalling and the total, which makes the total the real cap. The
// proxy is read here, once per batch.
platform::HttpRequest post_to(const std::string& url, std::vector<std::string> headers,
                              std::chrono::milliseconds timeout) {
    platform::HttpRequest request;
    request.url = url;
    request.method = "POST";
    request.headers = std::move(headers);
    request.proxy = net::http_proxy();
    request.connect_timeout = timeout;
    request.stall_timeout = timeout;
    request.total_timeout = timeout;
    return request;
}

// Wall-clock time, unlike the budget's clock, because the service gets it as a timestamp. In
// milliseconds, where Tencent's is in seconds.
std::string unix_millis_text() {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count());
}

// An element that is not a string becomes an empty entry instead of being dropped, so positions
// hold: ["a",3,"b"] gives "a", "", "b".
std::vector<std::string> chat_entries(const nlohmann::json& array) {
    std::vector<std::string> out;
    for (const nlohmann::json& element : array)
        out.push_back(element.is_string() ? trim_spaces(element.get<std::string>()) : std::string());
    return out;
}

}  // namespace

std::string trim_ascii_whitespace(const std::string& text) { return trimmed(text, is_ascii_blank); }

// Tells a real value from a blank or a placeholder: " <key> " is trimmed to "<key>" and refused,
// as is anything starting with FAKESECRET_. The empty check has to come first, since front() and
// back() need at least one character.
bool credential_is_configured(const std::string& value) {
    const std::string text = trim_ascii_whitespace(value);
    if (text.empty() || text.starts_with("FAKESECRET_")) return false;
    return !(text.front() == '<' && text.back() == '>');
}

// ---- custom endpoint ----

bool is_valid_custom_endpoint(const CustomSettings& settings) {
    const std::string& url = settings.endpoint;
    // The length 3 is passed so that the NUL belongs to the forbidden set; without it the string
    // would end at the NUL and only CR and LF would be looked for.
    return !url.empty() && url.size() <= kMaxCustomEndpointBytes &&
           url.find_first_of(std::string("\r\n\0", 3)) == std::string::npos && platform::is_http_url(url);
}

// Takes a string as it is, or the first string member of an object in the listed order.
// {"translation":"hi","data":"x"} gives "hi"; arrays, numbers and null give "".
std::string json_text_value(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (!value.is_object()) return {};
    for (const char* name : {"text", "translation", "data"}) {
        const auto member = value.find(name);
        if (member != value.end() && member->is_string()) return member->get<std::string>();
    }
    return {};
}

// Accepts several reply shapes. Parsing runs without exceptions, so malformed JSON becomes a
// discarded value, which is not an object and ends as "".
std::string parse_custom_reply(const std::string& body) {
    const nlohmann::json root = nlohmann::json::parse(body, nullptr, false);
    if (!root.is_object()) return {};
    // A code that is present must be 200, as a number or as text; a reply without one is judged by
    // its content alone.
    if (const auto code = root.find("code"); code != root.end()) {
        if (code->is_number_integer() && code->get<std::int64_t>() != 200) return {};
        if (code->is_string() && code->get<std::string>() != "200") return {};
    }
    // An empty find does not end the search: {"code":200,"data":"","result":["hi"]} passes over
    // data and takes "hi" from the first element of result.
    for (const char* name : {"data", "translation", "result"}) {
        const auto member = root.find(name);
        if (member == root.end()) continue;
        if (std::string text = json_text_value(*member); !text.empty()) return text;
        if (member->is_array() && !member->empty()) {
            if (std::string text = json_text_value((*member)[0]); !text.empty()) return text;
        }
    }
    // The shape {"translations":[{"text":"test"}]} gives "test". Only the first element counts,
    // since a request carries one text.
    const auto translations = root.find("translations");
    if (translations != root.end() && translations->is_array() && !translations->empty())
        return json_text_value((*translations)[0]);
    return {};
}

std::vector<std::string> translate_custom(const CustomSettings& settings, const std::vector<std::string>& texts,
                                          const std::string& source, const std::string& target,
                                          const app::WorkerClock& clock) {
    // A refusal gives one empty entry per text, a full-length list, unlike the shortened one of a
    // spent budget.
    if (texts.empty() || !is_valid_custom_endpoint(settings) || source.empty() || target.empty())
        return std::vector<std::string>(texts.size());
    std::vector<std::string> headers = {"Content-Type: application/json; charset=utf-8"};
    if (!settings.api_key.empty()) headers.push_back("Authorization: Bearer " + settings.api_key);
    // Built once and captured by reference; the loop runs one text at a time, so replacing the
    // body between sends is enough.
    platform::HttpRequest request = post_to(settings.endpoint, std::move(headers), kPerTextTimeout);
    // The endpoint gets upper-case codes: "zh" goes out as "ZH".
    const std::string source_code = platform::ascii_uppercase_copy(source);
    const std::string target_code = platform::ascii_uppercase_copy(target);
    return per_text(texts, clock, [&](platform::HttpClient& client, const std::string& text) {
        nlohmann::json body = nlohmann::json::object();
        body["source_lang"] = source_code;
        body["target_lang"] = target_code;
        body["text"] = text;
        request.body = body.dump();
        const platform::HttpReply reply = client.send(request);
        return reply.succeeded() ? parse_custom_reply(reply.body) : std::string();
    });
}

// ---- NiuTrans ----

bool niutrans_credentials_configured(const NiuTransSettings& settings) {
    return credential_is_configured(settings.app_id) && credential_is_configured(settings.apikey);
}

// The signed string lists its fields in a fixed order, apikey first and to last, with raw values.
// Encoding them or changing the order would give another digest than the service computes.
std::string niutrans_auth_str(const NiuTransSettings& settings, const std::string& source, const std::string& target,
                              const std::string& timestamp, const std::string& text) {
    return platform::to_hex(platform::md5("apikey=" + settings.apikey + "&appId=" + settings.app_id + "&from=" + source +
                                          "&srcText=" + text + "&timestamp=" + timestamp + "&to=" + target));
}

// The fields are URL-encoded here, while the signature is taken over the unencoded text. The
// timestamp sent must be the very one that was signed; being digits, it needs no encoding, nor
// does the hex signature.
std::string niutrans_form(const NiuTransSettings& settings, const std::string& source, const std::string& target,
                          const std::string& timestamp, const std::string& text) {
    using app::url_encode;
    return "from=" + url_encode(source) + "&to=" + url_encode(target) + "&appId=" + url_encode(settings.app_id) +
           "&timestamp=" + timestamp + "&srcText=" + url_encode(text) +
           "&authStr=" + niutrans_auth_str(settings, source, target, timestamp, text);
}

// A reply without a string tgtText, such as an error object, gives "".
std::string parse_niutrans_reply(const std::string& body) {
    const nlohmann::json root = nlohmann::json::parse(body, nullptr, false);
    if (!root.is_object()) return {};
    const auto text = root.find("tgtText");
    return text != root.end() && text->is_string() ? text->get<std::string>() : std::string();
}

std::vector<std::string> translate_niutrans(const NiuTransSettings& settings, const std::vector<std::string>& texts,
                                            const std::string& source, const std::string& target,
                                            const ProviderHosts& hosts, const app::WorkerClock& clock) {
    if (texts.empty() || !niutrans_credentials_configured(settings) || source.empty() || target.empty())
        return std::vector<std::string>(texts.size());
    platform::HttpRequest request = post_to(
        hosts.niutrans_url, {"Content-Type: application/x-www-form-urlencoded; charset=utf-8"}, kPerTextTimeout);
    return per_text(texts, clock, [&](platform::HttpClient& client, const std::string& text) {
        // Taken afresh for each text, so a late text in a long list does not carry the time of the
        // first.
        const std::string timestamp = unix_millis_text();
        // An unsigned form is refused by the service: where MD5 is refused here, nothing is sent.
        if (niutrans_auth_str(settings, source, target, timestamp, text).empty()) return std::string();
        // Signs again from the same timestamp and text, so the form carries the signature just
        // checked.
        request.body = niutrans_form(settings, source, target, timestamp, text);
        const platform::HttpReply reply = client.send(request);
        return reply.succeeded() ? parse_niutrans_reply(reply.body) : std::string();
    });
}

// ---- Tencent ----

std::string utc_date(std::int64_t seconds) {
    // The date must be the UTC day of the signed timestamp, whatever the local time zone: 0 gives
    // "1970-01-01" and 86400 gives "1970-01-02".
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    if (::gmtime_r(&time, &parts) == nullptr) return {};
    char text[16];
    // strftime returns the number of characters written, which becomes the string's length; ten
    // and the closing NUL fit into the 16 bytes.
    return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d", &parts));
}

namespace {

// For timestamp 0 and service "tmt" this is "1970-01-01/tmt/tc3_request". It goes into both the
// signed text and the Authorization header, which have to agree.
std::string tc3_scope(const std::string& service, std::int64_t timestamp) {
    return utc_date(timestamp) + "/" + service + "/tc3_request";
}

// Joins the names in the order given, as in "content-type;host;x-tc-action". Nothing is sorted or
// lower-cased here, so the caller must list the headers already lower-case and in alphabetical
// order, as the scheme wants them.
std::string tc3_signed_headers(const Tc3Request& request) {
    std::string names;
    for (const auto& [name, value] : request.headers) names += (names.empty() ? "" : ";") + name;
    return names;
}

}  // namespace

// Works in three stages: hash a canonical text of the request, put that hash with time and scope
// into the text to sign, then sign it with a key derived for that day and service.
std::string tc3_signature(const std::string& secret_key, const Tc3Request& request, std::int64_t timestamp) {
    // A refused hash or HMAC (an empty result) would sign with a wrong key: no signature instead.
    const std::string payload_hash = platform::sha256(request.payload);
    if (payload_hash.empty()) return {};
    std::string canonical = request.method + "\n/\n" + request.query + "\n";
    // Each header line ends in a newline and one more follows the loop, which makes the blank line
    // the canonical form needs before the header names.
    for (const auto& [name, value] : request.headers) canonical += name + ":" + value + "\n";
    canonical += "\n" + tc3_signed_headers(request) + "\n" + platform::to_hex(payload_hash);
    const std::string canonical_hash = platform::sha256(canonical);
    if (canonical_hash.empty()) return {};
    const std::string to_sign = "TC3-HMAC-SHA256\n" + std::to_string(timestamp) + "\n" +
                                tc3_scope(request.service, timestamp) + "\n" + platform::to_hex(canonical_hash);
    std::string key = "TC3" + secret_key;
    for (const std::string& part : {utc_date(timestamp), request.service, std::string("tc3_request")}) {
        // Each HMAC result is the key of the next step, over the date, then the service, then the
        // literal. It stays in raw bytes; only the final signature is turned into hex.
        key = platform::hmac_sha256(key, part);
        if (key.empty()) return {};
    }
    return platform::to_hex(platform::hmac_sha256(key, to_sign));
}

// Builds the header value from the same request and timestamp as the signature. An empty result
// means there is no signature, so the caller can stop before sending.
std::string tc3_authorization(const std::string& secret_id, const std::string& secret_key, const Tc3Request& request,
                              std::int64_t timestamp) {
    const std::string signature = tc3_signature(secret_key, request, timestamp);
    if (signature.empty()) return {};
    return "TC3-HMAC-SHA256 Credential=" + secret_id + "/" + tc3_scope(request.service, timestamp) +
           ", SignedHeaders=" + tc3_signed_headers(request) + ", Signature=" + signature;
}

std::string tencent_body(const std::vector<std::string>& texts, const std::string& source, const std::string& target) {
    nlohmann::json body = nlohmann::json::object();
    body["ProjectId"] = 0;
    body["Source"] = source;
    body["SourceTextList"] = texts;
    body["Target"] = target;
    return body.dump();
}

std::vector<std::string> translate_tencent(const TencentSettings& settings, const std::vector<std::string>& texts,
                                           const std::string& source, const std::string& target,
                                           const ProviderHosts& hosts) {
    // Starts with one empty entry per text, so an early return below hands back a full-length
    // list.
    std::vector<std::string> result(texts.size());
    if (texts.empty() || !credential_is_configured(settings.secret_id) ||
        !credential_is_configured(settings.secret_key) || source.empty() || target.empty())
        return result;
    try {
        constexpr const char* kContentType = "application/json; charset=utf-8";
        const std::string payload = tencent_body(texts, source, target);
        // One reading of the time serves both the signature and the X-TC-Timestamp header; two
        // readings could fall in different seconds and the signature would not match.
        const std::int64_t now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        // The signed action is lower-case, as the scheme's canonical form requires, while the
        // header goes out as TextTranslateBatch. Content type and host must equal the headers sent
        // below.
        const Tc3Request signed_part{"tmt", "POST", "",
                                     {{"content-type", kContentType},
                                      {"host", hosts.tencent_host},
                                      {"x-tc-action", "texttranslatebatch"}},
                                     payload};
        const std::string authorization = tc3_authorization(settings.secret_id, settings.secret_key, signed_part, now);
        if (authorization.empty()) return result;  // an unsigned request is refused by the service
        platform::HttpRequest request =
            post_to(hosts.tencent_url,
                    {std::string("Content-Type: ") + kContentType, "Host: " + hosts.tencent_host,
                     "X-TC-Action: TextTranslateBatch", "X-TC-Timestamp: " + std::to_string(now),
                     "X-TC-Version: 2018-03-21",
                     "X-TC-Region: " + (settings.region.empty() ? std::string("ap-guangzhou") : settings.region),
                     "Authorization: " + authorization},
                    kTencentTimeout);
        // Exactly the bytes that were hashed; serializing again with other spacing or key order
        // would break the signature.
        request.body = payload;
        // Capped like every other reply: an oversized one gives empty entries.
        const platform::HttpReply reply = platform::http_send(request);
        if (!reply.succeeded()) return result;
        const nlohmann::json root = nlohmann::json::parse(reply.body, nullptr, false);
        if (!root.is_object()) return result;
        const auto response = root.find("Response");
        if (response == root.end() || !response->is_object()) return result;
        const auto list = response->find("TargetTextList");
        if (list == response->end() || !list->is_array()) return result;
        // Bounded by both lists: for three texts and the reply ["a",null] the result is "a", "",
        // "", and surplus elements are ignored.
        for (std::size_t i = 0; i < result.size() && i < list->size(); ++i)
            if ((*list)[i].is_string()) result[i] = (*list)[i].get<std::string>();
    } catch (const std::exception&) {
        // The result may be partly filled by now, so a fresh list of empty entries is returned
        // instead.
        return std::vector<std::string>(texts.size());
    }
    return result;
}

// ---- chat model ----

bool chat_settings_usable(const ChatSettings& settings) {
    // The default provider is turned down even with complete settings; the others need a real
    // token, a model and an HTTP URL.
    return settings.provider != Global::kDefaultAiProvider && credential_is_configured(settings.token) &&
           !settings.model.empty() && platform::is_http_url(settings.endpoint);
}

std::string language_display_name(const std::string& code) {
    static const std::pair<const char*, const char*> kNames[] = {
        {"zh", "简体中文"}, {"en", "英语"}, {"fr", "法语"},   {"ja", "日语"}, {"es", "西班牙语"}, {"ru", "俄语"},
        {"de", "德语"},     {"ko", "韩语"}, {"th", "泰语"}, {"vi", "越南语"}, {"it", "意大利语"},
    };
    // A code outside the table is used as its own name, so "pt" appears in the prompt as "pt".
    for (const auto& [known, name] : kNames)
        if (code == known) return name;
    return code;
}

std::string chat_system_prompt(const std::string& source, const std::string& target) {
    // Sets the contract that parse_chat_translations() relies on: an object with a "translations"
    // array of the input's length and order. Changes to the shape asked for have to be made in
    // both places.
    return "你是一个翻译引擎。输入是一个 JSON 数组，数组元素是需要翻译的词条，源语言是" + language_display_name(source) +
           "，目标语言是" + language_display_name(target) +
           "。把每个词条翻译成目标语言，只输出合法 JSON，不要解释或输出 Markdown：\n{\"translations\":[\"译文\"]}\n"
           "数组长度和顺序必须与输入完全一致，无法翻译的位置返回空字符串。译文要简短，适合放在输入法候选窗里。";
}

// The texts travel as a JSON array written into the user message, so line breaks and quotes inside
// an entry cannot blur where it ends.
nlohmann::json chat_request_body(const ChatSettings& settings, const std::vector<std::string>& texts,
                                 const std::string& source, const std::string& target) {
    nlohmann::json body = nlohmann::json::object();
    body["messages"] = nlohmann::json::array({
        {{"role", "system"}, {"content", chat_system_prompt(source, target)}},
        {{"role", "user"}, {"content", nlohmann::json(texts).dump()}},
    });
    body["model"] = settings.model;
    // Reasoning models get an effort level in place of a temperature; the others run at 0 for
    // steady output.
    if (ai_request::uses_openai_reasoning_model(settings.provider, settings.model))
        body["reasoning_effort"] = "low";
    else
        body["temperature"] = 0.0;
    // JSON mode makes the reply an object, matching the shape in the prompt. OpenAI's API refuses
    // this mode unless the messages mention JSON, so the word must stay in the system prompt.
    body["response_format"] = {{"type", "json_object"}};
    body["stream"] = false;
    if (settings.provider == "deepseek") body["thinking"] = {{"type", "disabled"}};
    return body;
}

std::string trim_spaces(const std::string& text) { return trimmed(text, is_c_space); }

// A first line "```json" is dropped along with its language tag and the text is cut at the next
// fence, leaving the JSON between them. Without a closing fence the rest is kept, and a fence with
// no line break is only trimmed.
std::string strip_code_fences(const std::string& reply) {
    std::string text = trim_spaces(reply);
    if (text.size() < 3 || !text.starts_with("```") || text.find('\n') == std::string::npos) return text;
    std::string rest = text.substr(text.find('\n') + 1);
    if (const std::size_t fence = rest.find("```"); fence != std::string::npos) rest.erase(fence);
    return trim_spaces(rest);
}

// Reads a model's reply leniently in shape but strictly in number: entries are matched to texts by
// position alone, so a list of another length gives only empty entries.
std::vector<std::string> parse_chat_translations(const std::string& reply, std::size_t count) {
    if (count == 0) return {};
    const std::vector<std::string> none(count);
    const std::string text = strip_code_fences(reply);
    if (text.empty()) return none;
    const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) {
        // Broken or cut-off JSON must not be read as lines, or its fragments would be shown as
        // translations.
        if (text.front() == '{' || text.front() == '[') return none;
        std::vector<std::string> pieces;
        std::size_t start = 0;
        while (true) {
            const std::size_t end = text.find('\n', start);
            // Plain text is one translation per line. For two texts "hi\nthere" fits, but
            // "hi\n\nthere" makes three pieces, the blank line included, and is refused.
            pieces.push_back(trim_spaces(text.substr(start, end == std::string::npos ? std::string::npos : end - start)));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return pieces.size() == count ? pieces : none;
    }
    if (value.is_array()) return value.size() == count ? chat_entries(value) : none;
    if (!value.is_object()) return none;
    // The first array of the right length wins; a member of another length or type is passed over
    // for the next name.
    for (const char* name : {"translations", "translation", "results", "data"}) {
        const auto member = value.find(name);
        if (member != value.end() && member->is_array() && member->size() == count) return chat_entries(*member);
    }
    // A bare string can stand for one text only; with more there would be no telling where to
    // divide it.
    if (count == 1) {
        for (const char* name : {"translation", "text", "result"}) {
            const auto member = value.find(name);
            if (member != value.end() && member->is_string()) return {trim_spaces(member->get<std::string>())};
        }
    }
    return none;
}

std::vector<std::string> translate_with_chat_model(const ChatSettings& settings, const std::vector<std::string>& texts,
                                                   const std::string& source, const std::string& target) {
    if (texts.empty() || !chat_settings_usable(settings) || source.empty() || target.empty())
        return std::vector<std::string>(texts.size());
    try {
        const std::string body = chat_request_body(settings, texts, source, target).dump();
        // The same test chose reasoning_effort in the body, so the longer wait goes with the
        // models that were asked to reason.
        const auto timeout = ai_request::uses_openai_reasoning_model(settings.provider, settings.model)
                                 ? kChatReasoningTimeout
                                 : kChatPlainTimeout;
        const auto reply = ai_http::post_chat_completion(settings.endpoint, settings.token, body, timeout);
        return reply ? parse_chat_translations(*reply, texts.size()) : std::vector<std::string>(texts.size());
    } catch (const nlohmann::json::exception&) {
        // Reached when a text is not valid UTF-8 and dump() throws; as the texts share one
        // request, all entries are empty.
        return std::vector<std::string>(texts.size());
    }
}

}  // namespace translation
