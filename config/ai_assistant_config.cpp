/*
 * Holds the built-in AI provider table and reads, writes and applies the provider catalogue, a
 * JSON file. Ids, default endpoints and default models come from one static table, which also
 * seeds the per-provider maps of a new settings record. Loading turns the file into entries and
 * may save it again at once to drop tokens; applying copies the selected provider's entry into the
 * settings. Loading reports an unusable file as nullopt and an empty list as an empty vector, so a
 * caller can tell when a copy should be kept before the file is replaced.
 */
#include "config/ai_assistant_config.h"

#include <array>
#include <ctime>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app_paths.h"
#include "app/file_io.h"
#include "platform/regular_file.h"

namespace ai_providers {

namespace {

// Views, not copies: a row must point at text that lives as long as the program, as the literals
// and kUrl do, because ids are handed out as views.
struct BuiltinProvider {
    std::string_view id;
    std::string_view endpoint;
    std::string_view model;
};

// Row order is visible outside, through known_provider_ids() and default_catalogue(). The size
// must match the rows: a larger one would add a row with an empty id, and "" would then count as a
// known provider.
const std::array<BuiltinProvider, 12>& builtin_providers() {
    static const std::array<BuiltinProvider, 12> table{{
        {"deepseek", "https://api.deepseek.com/chat/completions", "deepseek-v4-flash"},
        {"openai", "https://api.openai.com/v1/chat/completions", "gpt-4o-mini"},
        {"siliconflow", "https://api.siliconflow.cn/v1/chat/completions", "Qwen/Qwen3-8B"},
        {"groq", "https://api.groq.com/openai/v1/chat/completions", "qwen/qwen3.8-27b"},
        {"custom", "", ""},
        {"minimax", "https://api.minimax.chat/v1/chat/completions", "MiniMax-M3.1-Flash-Preview"},
        {"moonshot", "https://api.moonshot.cn/v1/chat/completions", "kimi-k2-0905-preview"},
        {"zhipu", "https://open.bigmodel.cn/api/paas/v4/chat/completions", "glm-4-flash"},
        {"dashscope", "https://dashscope.aliyuncs.com/compatible-mode/v1/chat/completions", "qwen-plus"},
        {"volcengine", "https://ark.cn-beijing.volces.com/api/v3/chat/completions", "doubao-seed-1.6-flash"},
        {"openrouter", "https://openrouter.ai/api/v1/chat/completions", "openrouter/auto"},
        {"ondrel", builtin_endpoint::kUrl, "ondrel-1.13.0"},
    }};
    return table;
}

// Unknown ids give nullptr. "custom" is found, with empty texts, so test the pointer and not the
// text to tell the two apart.
const BuiltinProvider* find_builtin(std::string_view id) {
    for (const BuiltinProvider& row : builtin_providers())
        if (row.id == id) return &row;
    return nullptr;
}

std::string string_member(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    // get<std::string>() throws on another type, so a wrong type is treated like a missing member:
    // "name": 3 gives "".
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

}  // namespace

const std::string& default_system_prompt() {
    static const std::string prompt =
        "你是一个中文全拼输入法联想引擎。输入为已经切分好的拼音数组、前文上下文和候选数量。\n"
        "\n"
        "优先生成与拼音严格对应的中文候选：若有 N 段拼音，首选必须尽量为 N 个汉字，每段拼音对应一个汉字，"
        "不得随意增删或改变读音。结合上下文、常用程度、语义完整性和固定搭配排序。\n"
        "\n"
        "若去掉分词后能明显组成更合理的英文单词、缩写、产品名或技术术语，如 `deep + seek → DeepSeek`、"
        "`git + hub → GitHub`，可优先返回英文；不要生造英文或做牵强匹配。\n"
        "\n"
        "只输出合法 JSON，不要解释或输出 Markdown：\n"
        "\n"
        "{\n"
        "\"candidates\": [\n"
        "{\n"
        "\"text\": \"候选内容\",\n"
        "\"type\": \"chinese或english\",\n"
        "\"confidence\": 0.98\n"
        "}\n"
        "]\n"
        "}\n"
        "\n"
        "候选按推荐程度降序排列，数量不超过指定上限；没有合理结果时返回空数组。";
    return prompt;
}

const std::vector<std::string_view>& known_provider_ids() {
    static const std::vector<std::string_view> ids = [] {
        std::vector<std::string_view> out;
        for (const BuiltinProvider& row : builtin_providers()) out.push_back(row.id);
        return out;
    }();
    return ids;
}

bool is_known_provider(std::string_view provider_id) {
    return find_builtin(provider_id) != nullptr;
}

std::string default_endpoint(std::string_view provider_id) {
    const BuiltinProvider* row = find_builtin(provider_id);
    return row ? std::string(row->endpoint) : std::string();
}

std::string default_model(std::string_view provider_id) {
    const BuiltinProvider* row = find_builtin(provider_id);
    return row ? std::string(row->model) : std::string();
}

std::filesystem::path catalogue_path(const app::DataPaths& data) {
    return data.file("ai_providers.json");  // empty without a data folder
}

// Endpoint and model stay empty, since apply_catalogue_entry() does not take them from the
// catalogue for built-in ids.
std::vector<config::AiProviderEntry> default_catalogue() {
    std::vector<config::AiProviderEntry> entries;
    for (std::string_view id : known_provider_ids()) {
        config::AiProviderEntry entry;
        entry.id = std::string(id);
        entry.name = std::string(id);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<std::vector<config::AiProviderEntry>> load_catalogue(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || ec) return std::nullopt;
    if (std::filesystem::is_directory(path, ec)) return std::nullopt;
    const std::optional<std::string> text = platform::read_whole_file(path);
    if (!text) return std::nullopt;
    // With exceptions turned off, malformed text, invalid UTF-8 included, gives a discarded value
    // instead of throwing.
    const nlohmann::json root = nlohmann::json::parse(*text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return std::nullopt;

    std::vector<config::AiProviderEntry> entries;
    bool had_token = false;
    const auto providers = root.find("providers");
    // An object without a "providers" array is a usable but empty catalogue, not a failure.
    if (providers != root.end() && providers->is_array()) {
        for (const nlohmann::json& element : *providers) {
            if (!element.is_object()) continue;
            // The key's presence is enough, whatever its type, and it counts even when the element
            // is then dropped for having no id.
            if (element.contains("token")) had_token = true;
            config::AiProviderEntry entry;
            entry.id = string_member(element, "id");
            entry.name = string_member(element, "name");
            entry.endpoint = string_member(element, "endpoint");
            entry.model = string_member(element, "model");
            if (!entry.id.empty()) entries.push_back(std::move(entry));
        }
    }
    // Tokens belong in the protected settings file, never in this one.
    if (had_token) save_catalogue(entries, path);
    // The result of the rewrite is not consulted: the entries are returned even if it failed, and
    // the next load tries again while a token key remains.
    return entries;
}

bool save_catalogue(const std::vector<config::AiProviderEntry>& entries, const std::filesystem::path& path) {
    // catalogue_path() gives an empty path when there is no data folder.
    if (path.empty()) return false;
    // The data folder may not exist yet: create it owner-only, as start-up would.
    if (path.has_parent_path()) app_paths::prepare_folder(path.parent_path());

    // Starting from an explicit array makes an empty list save as [] and not as null.
    nlohmann::json providers = nlohmann::json::array();
    for (const config::AiProviderEntry& entry : entries) {
        providers.push_back(
            {{"id", entry.id}, {"name", entry.name}, {"endpoint", entry.endpoint}, {"model", entry.model}});
    }
    const nlohmann::json root = {{"version", 1}, {"providers", std::move(providers)}};
    // Indent -1 means compact output on one line, and non-ASCII text stays as UTF-8. Invalid bytes
    // in an entry become U+FFFD; the default handler would throw here.
    const std::string text = root.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    return app::save_file(path, text);
}

bool keep_copy_of_unusable_catalogue(const std::filesystem::path& path) {
    std::error_code ec;
    // A missing file leaves ec clear, so the answer is true: nothing to keep. If the check itself
    // fails, ec is set and the answer is false.
    if (!std::filesystem::exists(path, ec)) return !ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::filesystem::path copy = path;
    // += extends the file name itself, where /= would add a path component. tm_year counts from
    // 1900 and tm_mon from 0, so January, 0, is printed as 01.
    copy += fmt::format(".corrupt-{:04}{:02}{:02}-{:02}{:02}{:02}", local.tm_year + 1900, local.tm_mon + 1,
                        local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    // The original stays in place. A second copy made within the same second has the same name and
    // replaces the first.
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing, ec);
    return !ec;
}

// current_entry is cleared before the search, so neither it nor provider may refer into the other
// arguments: current_entry must not be an element of catalogue, nor provider its id.
void apply_catalogue_entry(config::AiProviderEntry& current_entry, std::string& endpoint, std::string& model,
                           const std::string& provider, const std::vector<config::AiProviderEntry>& catalogue) {
    current_entry = config::AiProviderEntry{};
    for (const config::AiProviderEntry& entry : catalogue) {
        if (entry.id != provider) continue;
        current_entry = entry;
        // A built-in provider keeps the endpoint and model already in the settings, even if its
        // catalogue entry names others.
        if (is_known_provider(provider)) return;
        if (!entry.endpoint.empty()) endpoint = entry.endpoint;
        if (!entry.model.empty()) model = entry.model;
        // The first entry with the id wins; later duplicates are not looked at.
        return;
    }
}

}  // namespace ai_providers

namespace config {

// "custom" gets a key with an empty value in both maps, so lookups by any built-in id succeed.
// default_ai_value() reads its defaults from a record built this way.
AiAssistantConfig::AiAssistantConfig() {
    for (std::string_view id : ai_providers::known_provider_ids()) {
        endpoint_by_provider.emplace(std::string(id), ai_providers::default_endpoint(id));
        model_by_provider.emplace(std::string(id), ai_providers::default_model(id));
    }
}

}  // namespace config
