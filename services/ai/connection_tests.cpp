/*
 * Tries out settings from the configuration page by making one small real call per service, and
 * fetches model lists for the kinds that have them. run() picks the test by kind and provider;
 * each test reads its trimmed values through field(), refuses incomplete settings before touching
 * the network, and returns a flag with a message for the user. Plain HTTP tests end in verdict(),
 * while the others judge the result of their own client. kConnectionTestKinds describes which
 * fields each kind needs but does not steer run(), so a new kind must be added in both places.
 */
#include "services/ai/connection_tests.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

#include "config/ai_assistant_config.h"
#include "config/config.h"
#include "config/network_proxy.h"
#include "config/voice_providers.h"
#include "platform/http.h"
#include "services/ai/builtin_endpoint.h"
#include "services/ai/chat_request.h"
#include "services/ai/translation_providers.h"
#include "services/ai/translation_service.h"
#include "services/voice/doubao_streaming.h"
#include "services/voice/transcription_upload.h"
#include "services/voice/wav.h"

namespace connection_test {

namespace {

// 256 KiB is ample for a probe's short reply; a model list can be far longer and gets 16 MiB.
constexpr std::size_t kProbeReplyLimit = 262144;
constexpr std::size_t kModelListReplyLimit = 16777216;
constexpr const char* kSuccess = "连接成功，API Key 和模型配置有效。";
constexpr const char* kUnsupported = "不支持的配置测试类型。";

bool credential_set(const std::string& token) { return translation::credential_is_configured(token); }

// Sets the size and time limits in one place. With stall and total both at 15 seconds, the user
// waits no longer than that for a verdict.
void probe_limits(platform::HttpRequest& request, std::size_t limit) {
    request.max_body_bytes = limit;
    request.connect_timeout = std::chrono::milliseconds(5000);
    request.stall_timeout = std::chrono::milliseconds(15000);
    request.total_timeout = std::chrono::milliseconds(15000);
}

// Common start for requests that are not JSON posts. It assigns the whole header list, so callers
// add their own headers afterwards, and it leaves the method to them.
platform::HttpRequest probe_request(const std::string& url, const std::string& token,
                                    std::size_t limit) {
    platform::HttpRequest request;
    request.url = url;
    request.proxy = net::http_proxy();
    probe_limits(request, limit);
    request.headers = {"Authorization: Bearer " + token};
    return request;
}

// The failure detail: libcurl's words, the service's error message, or the status.
std::string error_text(const platform::HttpReply& reply) {
    // Without a completed exchange there is no service reply to read, so the transport's own text
    // is used, or a fixed one when that is empty.
    if (reply.outcome != platform::HttpOutcome::ok)
        return reply.error.empty() ? "request not sent" : reply.error;
    // An HTML error page parses to a discarded value, skips the lookups and ends as, for example,
    // "HTTP 502".
    const auto body = nlohmann::json::parse(reply.body, nullptr, false);
    if (body.is_object()) {
        // Handles both common shapes: {"error":{"message":"bad key"}} and {"error":"bad key"} each
        // give "bad key". An error object without a text message falls through to the top-level
        // keys.
        if (const auto error = body.find("error"); error != body.end()) {
            if (error->is_object()) {
                const auto message = error->find("message");
                if (message != error->end() && message->is_string())
                    return message->get<std::string>();
            } else if (error->is_string()) {
                return error->get<std::string>();
            }
        }
        for (const char* key : {"message", "errorMsg"})
            if (const auto text = body.find(key); text != body.end() && text->is_string())
                return text->get<std::string>();
    }
    return "HTTP " + std::to_string(reply.status);
}

// A successful status is enough; the reply body is not examined. That is why the probes can ask
// for next to no output.
ConnectionTestResult verdict(const platform::HttpReply& reply) {
    if (reply.succeeded()) return {true, kSuccess};
    return {false, "测试失败：" + error_text(reply)};
}

ConnectionTestResult test_chat(const ConnectionTestRequest& request) {
    const std::string token = field(request, "token");
    if (!credential_set(token)) return {false, "请先填写有效的 API Key。"};
    const std::string endpoint = field(request, "endpoint");
    const std::string model = field(request, "model");
    // Checked before the request is built, so the user is told what to fill in rather than shown a
    // transport error.
    if (!platform::is_http_url(endpoint) || model.empty())
        return {false, "请填写有效的 HTTPS 接口地址和模型名。"};
    platform::HttpRequest post = net::json_post(endpoint, token, build_chat_probe(field(request, "provider"), model, endpoint));
    // Must follow json_post(), which returns a complete request whose limits are replaced here.
    probe_limits(post, kProbeReplyLimit);
    return verdict(platform::http_send(post));
}

ConnectionTestResult test_upload_asr(const ConnectionTestRequest& request) {
    const std::string token = field(request, "token");
    if (!credential_set(token)) return {false, "请先填写有效的 API Key。"};
    const std::string endpoint = field(request, "endpoint");
    const std::string model = field(request, "model");
    if (!platform::is_http_url(endpoint) || model.empty())
        return {false, "请填写有效的 HTTPS 接口地址和模型名。"};
    // Generated silence makes a valid upload without needing a recording, and the transcript is
    // never looked at.
    const auto wav = voice::make_silence_wav();
    // A view into wav, not a copy, so wav has to stay alive until the form has been built.
    const std::string_view wav_bytes(reinterpret_cast<const char*>(wav.data()), wav.size());
    voice::MultipartUpload form = voice::multipart_form(
        {{"file", wav_bytes, "credential-test.wav", "audio/wav"}, {"model", model}});
    platform::HttpRequest post = probe_request(endpoint, token, kProbeReplyLimit);
    post.method = "POST";
    // The content type names the boundary that separates the parts, so it has to come from the
    // same form as the body.
    post.headers.push_back("Content-Type: " + form.content_type);
    post.body = std::move(form.body);
    return verdict(platform::http_send(post));
}

ConnectionTestResult test_doubao(const ConnectionTestRequest& request) {
    const bool legacy = field(request, "authMode") == "legacy";
    const std::string token = field(request, "token");
    const std::string app_id = field(request, "appId");
    // The app ID is required just for the legacy mode; otherwise the token is enough, though
    // whatever ID was given is still passed on.
    if (!credential_set(token) || (legacy && !credential_set(app_id)))
        return {false,
                legacy ? "请先填写有效的 App ID 和 Access Token。" : "请先填写有效的 API Key。"};
    voice::DoubaoSettings settings;
    settings.endpoint = field(request, "endpoint");
    settings.legacy_auth = legacy;
    settings.app_key = app_id;
    settings.access_token = token;
    settings.resource_id = field(request, "resourceId");
    // An empty string means success here; other text is the reason for the failure.
    const std::string error = voice::test_doubao_connection(settings);
    if (error.empty()) return {true, "连接成功，豆包语音识别凭据有效。"};
    return {false, "测试失败：" + error};
}

// The built-in endpoint is asked to choose between two candidates for a known context.
ConnectionTestResult test_builtin_endpoint(const ConnectionTestRequest& request) {
    // Both words are written shi shi in pinyin, so the service has to choose by the context.
    const std::vector<std::string> candidates{"实施", "事实"};
    // The model name is user input. Bytes that are not UTF-8 are replaced when serialising, where
    // the default handling would throw.
    const std::string body =
        builtin_endpoint::build_body(field(request, "model"), "方案已经通过，明天开始", {"shi", "shi"}, candidates)
            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The configured endpoint is passed beside the built-in URL because post_once() sends only
    // when the two are identical. An altered address therefore ends in the failure message with no
    // request made.
    const auto reply =
        builtin_endpoint::post_once(builtin_endpoint::kUrl, field(request, "endpoint"), field(request, "token"), body, nullptr);
    // Either candidate passes, since this tests the connection and not the quality of the choice.
    // An answer of none, or one that was not offered, parses to an empty string and fails.
    if (reply && !builtin_endpoint::parse_answer(*reply, candidates).empty())
        return {true, "连接成功，Ondrel 已返回有效候选选择。"};
    return {false, "Ondrel 未返回有效选择，请检查 Key、模型、官方接口地址和网络。"};
}

// Each provider translates the one text "测试" with its own call.
ConnectionTestResult test_translation(const ConnectionTestRequest& request) {
    const std::vector<std::string> texts{"测试"};
    std::vector<std::string> translated;
    if (request.kind == "translation.ai") {
        // Reads the stored configuration instead of the request, which is why this kind lists no
        // fields in the table.
        const translation::ChatSettings settings = translation::chat_settings_from(*config::translation_config());
        if (!translation::chat_settings_usable(settings))
            return {false, "请先在「AI 与云联想」页面填写有效的接口地址、Token 和模型。"};
        translated = translation::translate_with_chat_model(settings, texts, "zh", "en");
    } else if (request.kind == "translation.tencent") {
        translation::TencentSettings settings;
        settings.secret_id = field(request, "secretId");
        settings.secret_key = field(request, "secretKey");
        if (!credential_set(settings.secret_id) || !credential_set(settings.secret_key))
            return {false, "请先填写有效的 SecretId 和 SecretKey。"};
        translated = translation::translate_tencent(settings, texts, "zh", "en");
    } else if (request.kind == "translation.niutrans") {
        const translation::NiuTransSettings settings{field(request, "appId"), field(request, "apiKey")};
        if (!translation::niutrans_credentials_configured(settings)) return {false, "请先填写有效的 APP ID 和 API Key。"};
        translated = translation::translate_niutrans(settings, texts, "zh", "en");
    } else {
        // Reached by the custom kind and by translation kinds without a branch of their own;
        // kind_fields() makes the same choice and must stay in step. The language codes are upper
        // case here, unlike in the other calls.
        const translation::CustomSettings settings{field(request, "endpoint"), field(request, "apiKey")};
        if (!translation::is_valid_custom_endpoint(settings)) return {false, "请先填写有效的翻译接口地址。"};
        translated = translation::translate_custom(settings, texts, "ZH", "EN");
    }
    // The empty check has to come first, because front() on an empty vector is undefined.
    if (!translated.empty() && !translated.front().empty()) return {true, "连接成功，翻译服务配置有效。"};
    return {false, "测试失败：服务未返回有效译文，请检查凭据、接口地址和网络。"};
}

// Field names are separated by single spaces and must match the names the tests pass to field().
// In a condition, the part before "=" is itself a needed field; a condition without "=" is plain
// wording. A kind may have several rows, which kind_fields() merges.
constexpr ConnectionTestKind kConnectionTestKinds[] = {
    {"ai.assistant", "provider=ondrel", "model token endpoint", true, ""},
    {"ai.assistant", "another provider", "provider token endpoint model", true, "token endpoint"},
    {"voice.polish", "", "provider token endpoint model", true, "token endpoint"},
    {"voice.asr", "provider=doubao", "authMode appId token resourceId endpoint", true, "token endpoint"},
    {"voice.asr", "another provider", "token endpoint model", true, "token endpoint"},
    {"translation.ai", "", "", false, ""},
    {"translation.tencent", "", "secretId secretKey", false, ""},
    {"translation.niutrans", "", "appId apiKey", false, ""},
    {"translation.custom", "", "endpoint apiKey", false, ""},
};

}  // namespace

std::span<const ConnectionTestKind> connection_test_kinds() { return kConnectionTestKinds; }

bool has_test(std::string_view kind) {
    // The prefix is enough, as in run(), so a translation kind without a row of its own still
    // counts as testable.
    if (kind.size() > 11 && kind.starts_with("translation.")) return true;
    return std::any_of(std::begin(kConnectionTestKinds), std::end(kConnectionTestKinds),
                       [&](const ConnectionTestKind& row) { return row.kind == kind; });
}

// Needs a row with exactly this kind, so unlisted translation kinds have no model list.
bool lists_models(std::string_view kind) {
    return std::any_of(std::begin(kConnectionTestKinds), std::end(kConnectionTestKinds),
                       [&](const ConnectionTestKind& row) { return row.kind == kind && row.lists_models; });
}

// Gives the names of the fields a caller must supply for a test or a model list, or nothing when
// the kind doesn't support it.
std::vector<std::string> kind_fields(std::string_view kind, bool model_lists) {
    if (!(model_lists ? lists_models(kind) : has_test(kind))) return {};
    // Every other translation kind is tested as the custom endpoint is.
    const bool known = std::any_of(std::begin(kConnectionTestKinds), std::end(kConnectionTestKinds),
                                   [&](const ConnectionTestKind& row) { return row.kind == kind; });
    if (!known) kind = "translation.custom";
    std::vector<std::string> fields;
    // Keeps the first place of each name and drops repeats, since rows of one kind share most of
    // their fields.
    const auto add = [&](std::string_view name) {
        if (!name.empty() && std::find(fields.begin(), fields.end(), name) == fields.end())
            fields.emplace_back(name);
    };
    // Merges the rows of the kind. For an ai.assistant test, the first row gives provider from its
    // condition, then model, token and endpoint; the second adds nothing new. For its model list
    // the result is provider, token, endpoint.
    for (const ConnectionTestKind& row : kConnectionTestKinds) {
        if (row.kind != kind || (model_lists && !row.lists_models)) continue;
        if (const auto equals = row.condition.find('='); equals != std::string_view::npos)
            add(row.condition.substr(0, equals));
        std::string_view list = model_lists ? row.model_list_fields : row.test_fields;
        while (!list.empty()) {
            // When no space is left, substr(0, npos) takes the rest as the last name and the list
            // is then emptied, which ends the loop.
            const auto space = list.find(' ');
            add(list.substr(0, space));
            list = space == std::string_view::npos ? std::string_view() : list.substr(space + 1);
        }
    }
    return fields;
}

// Missing and blank values both come back as an empty string, so the tests need a single check for
// "not filled in".
std::string field(const ConnectionTestRequest& request, const std::string& name) {
    const auto found = request.fields.find(name);
    if (found == request.fields.end()) return {};
    const std::string& value = found->second;
    const auto begin = value.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return {};
    const auto end = value.find_last_not_of(" \t\r\n");
    // For two spaces, "ab" and a newline, begin is 2 and end is 3, which gives a length of 3 - 2 +
    // 1 = 2.
    return value.substr(begin, end - begin + 1);
}

// Builds the cheapest request that still proves key, address and model. Its member names follow
// the same provider rules as build_chat_body(), so a passing probe speaks for the real request.
std::string build_chat_probe(std::string_view provider, std::string_view model, std::string_view endpoint) {
    const bool openai = ai_request::is_openai_provider(provider);
    const bool reasoning_model = ai_request::uses_openai_reasoning_model(provider, model);
    nlohmann::json body{
        {"model", model},
        {"stream", false},
        {"messages", nlohmann::json::array({{{"role", "user"}, {"content", "Reply OK"}}})}};
    // One token is enough for a plain model; a reasoning model gets 32 because its thinking uses
    // up the same limit.
    body[openai ? "max_completion_tokens" : "max_tokens"] = reasoning_model ? 32 : 1;
    if (reasoning_model) {
        body["reasoning_effort"] = "low";
    } else {
        // Thinking is switched off in each family's own way: DeepSeek takes an object, SiliconFlow
        // a boolean.
        const auto family = config::detect_chat_provider_family(provider, endpoint);
        if (family == config::kChatFamilyDeepseek) body["thinking"] = {{"type", "disabled"}};
        if (family == config::kChatFamilySiliconflow) body["enable_thinking"] = false;
    }
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ConnectionTestResult run(const ConnectionTestRequest& request) {
    const std::string provider = field(request, "provider");
    // Has to precede the general ai.assistant case below, which would send this provider an
    // ordinary chat probe.
    if (request.kind == "ai.assistant" && provider == "ondrel") return test_builtin_endpoint(request);
    // rfind() from position 0 can match only at the start, so this is a prefix test.
    if (request.kind.size() > 11 && request.kind.rfind("translation.", 0) == 0) return test_translation(request);
    if (request.kind == "voice.polish" || request.kind == "ai.assistant") return test_chat(request);
    if (request.kind == "voice.asr")
        return provider == "doubao" ? test_doubao(request) : test_upload_asr(request);
    return {false, kUnsupported};
}

// Derives the model list address from the configured one and keeps its query. From
// /v1/chat/completions/?k=1 the tail ?k=1 is set aside, the last slash dropped, the known suffix
// removed to leave /v1, and the result is /v1/models?k=1.
std::string models_url(std::string_view endpoint) {
    const auto cut = endpoint.find_first_of("?#");
    std::string head(endpoint.substr(0, cut));
    const std::string tail(cut == std::string_view::npos ? std::string_view()
                                                         : endpoint.substr(cut));
    while (!head.empty() && head.back() == '/') head.pop_back();
    for (const std::string_view suffix :
         {"/chat/completions", "/audio/transcriptions", "/speech_to_text"}) {
        if (head.size() >= suffix.size() &&
            head.compare(head.size() - suffix.size(), suffix.size(), suffix) == 0) {
            head.erase(head.size() - suffix.size());
            // At most one suffix is removed; what stands before it belongs to the service's base
            // path.
            break;
        }
    }
    const std::string_view models = "/models";
    // An address that already ends in /models is kept, so the segment is not doubled.
    if (head.size() < models.size() ||
        head.compare(head.size() - models.size(), models.size(), models) != 0)
        head += models;
    return head + tail;
}

ModelListResult list_models(const ConnectionTestRequest& request) {
    // Answered from a fixed entry with no request and no key, so it comes before the credential
    // check.
    if (request.kind == "ai.assistant" && field(request, "provider") == "ondrel")
        return {true, "Ondrel 不提供模型列表接口，仅列出已验证的内置模型", {"ondrel-1.13.0"}};
    if (!lists_models(request.kind)) return {false, "不支持的模型列表类型。", {}};
    const std::string token = field(request, "token");
    if (!credential_set(token)) return {false, "请先填写有效的 API Key。", {}};
    const std::string endpoint = field(request, "endpoint");
    if (!platform::is_http_url(endpoint))
        return {false, "请先填写以 http:// 或 https:// 开头的接口地址。", {}};
    platform::HttpRequest get = probe_request(models_url(endpoint), token, kModelListReplyLimit);
    get.headers.insert(get.headers.begin(), "Accept: application/json");
    const platform::HttpReply reply = platform::http_send(get);
    if (!reply.succeeded()) return {false, "获取模型列表失败：" + error_text(reply), {}};
    std::vector<std::string> ids;
    const auto root = nlohmann::json::parse(reply.body, nullptr, false);
    if (root.is_discarded()) return {false, "解析服务返回的模型列表失败。", {}};
    // Collects ids from one array. Bare strings count only when strings_count is set; entries of
    // other types, and objects without a text id, are skipped.
    auto take = [&](const nlohmann::json& items, bool strings_count) {
        for (const auto& item : items) {
            if (item.is_string() && strings_count) ids.push_back(item.get<std::string>());
            if (!item.is_object()) continue;
            if (const auto id = item.find("id"); id != item.end() && id->is_string())
                ids.push_back(id->get<std::string>());
        }
    };
    // The usual shape is an object with a data array. root is const, so data must be known to
    // exist before it is indexed.
    if (root.is_object() && root.contains("data") && root["data"].is_array())
        take(root["data"], false);
    // Some services may answer with a bare array: ["b",{"id":"a"},"b"] gives b, a, b here and a, b
    // after sorting.
    if (root.is_array()) take(root, true);
    // A reply that parses but yields no id is reported as a failure, so success always comes with
    // at least one model.
    if (ids.empty()) return {false, "获取成功但未解析到可用模型。", {}};
    // unique() removes only neighbouring repeats, so the list has to be sorted first.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return {true, "获取成功", ids};
}

}  // namespace connection_test
