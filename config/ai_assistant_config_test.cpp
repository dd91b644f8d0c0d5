/*
 * Checks the built-in provider defaults and the life of the catalogue file: saving, lenient
 * loading, removal of tokens, keeping a broken file and applying an entry to the settings. File
 * tests work in a temporary folder and compare the exact bytes on disk, so key order, spacing and
 * the set of written fields are part of what they pin down. Several load a file twice or read it
 * after loading, because a load can itself rewrite the file.
 */
#include "config/ai_assistant_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/test_support.h"

namespace {

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// The ids are spelled out in order, so reordering the table fails here as well as adding or
// removing a row.
TEST(AiProviders, BuiltinTableDefaults) {
    const std::vector<std::string_view> ids{"deepseek", "openai",   "siliconflow", "groq",       "custom",     "minimax",
                                            "moonshot", "zhipu",    "dashscope",   "volcengine", "openrouter", "ondrel"};
    EXPECT_EQ(ai_providers::known_provider_ids(), ids);

    struct Case {
        std::string id;
        std::string path;
        std::string model;
    };
    // The "custom" and "ondrel" rows are checked separately below: one has no endpoint, the other
    // takes its endpoint from a constant.
    const Case cases[] = {
        {"deepseek", "/chat/completions", "deepseek-v4-flash"},
        {"openai", "/v1/chat/completions", "gpt-4o-mini"},
        {"siliconflow", "/v1/chat/completions", "Qwen/Qwen3-8B"},
        {"groq", "/openai/v1/chat/completions", "qwen/qwen3.8-27b"},
        {"minimax", "/v1/chat/completions", "MiniMax-M3.1-Flash-Preview"},
        {"moonshot", "/v1/chat/completions", "kimi-k2-0905-preview"},
        {"zhipu", "/api/paas/v4/chat/completions", "glm-4-flash"},
        {"dashscope", "/compatible-mode/v1/chat/completions", "qwen-plus"},
        {"volcengine", "/api/v3/chat/completions", "doubao-seed-1.6-flash"},
        {"openrouter", "/api/v1/chat/completions", "openrouter/auto"},
    };
    const config::AiAssistantConfig config;
    for (const Case& c : cases) {
        const std::string& endpoint = config.endpoint_by_provider.at(c.id);
        EXPECT_TRUE(endpoint.starts_with("https://")) << c.id;
        // Only the scheme and the end of the address are compared, so a changed host alone would
        // not fail this test.
        EXPECT_TRUE(endpoint.ends_with(c.path)) << c.id;
        EXPECT_EQ(config.model_by_provider.at(c.id), c.model);
    }
    EXPECT_EQ(config.endpoint_by_provider.at("custom"), "");
    EXPECT_EQ(config.model_by_provider.at("custom"), "");
    EXPECT_EQ(config.endpoint_by_provider.at("ondrel"), builtin_endpoint::kUrl);
    EXPECT_EQ(config.model_by_provider.at("ondrel"), "ondrel-1.13.0");
    EXPECT_EQ(config.endpoint_by_provider.size(), 12U);

    // These are the single-value members, whose defaults come from the key list in the header and
    // not from the constructor body; endpoint and model must agree with the map entries of the
    // default provider.
    EXPECT_EQ(config.provider, "deepseek");
    EXPECT_EQ(config.endpoint, config.endpoint_by_provider.at("deepseek"));
    EXPECT_EQ(config.model, "deepseek-v4-flash");
    EXPECT_EQ(config.candidate_limit, 3);
    EXPECT_EQ(config.thinking, "disabled");
    EXPECT_EQ(config.prompt_id, "custom_1");
    EXPECT_EQ(config.prompt, ai_providers::default_system_prompt());
    // Building a record reads no catalogue file, so both the list and the current entry start out
    // empty.
    EXPECT_TRUE(config.catalogue.empty());
    EXPECT_EQ(config.catalogue_entry, config::AiProviderEntry{});
}

// Eighteen line breaks and none at the end make nineteen lines. The prompt is joined from adjacent
// literals, where a forgotten \n would silently merge two lines.
TEST(AiProviders, DefaultSystemPromptHasNineteenLines) {
    const std::string& prompt = ai_providers::default_system_prompt();
    EXPECT_EQ(std::count(prompt.begin(), prompt.end(), '\n'), 18);
    EXPECT_FALSE(prompt.ends_with("\n"));
    EXPECT_TRUE(prompt.ends_with("没有合理结果时返回空数组。"));
}

// The lookup does no case folding; switch_provider() lowercases the id before it asks.
TEST(AiProviders, KnownProviderIsCaseSensitive) {
    EXPECT_TRUE(ai_providers::is_known_provider("deepseek"));
    EXPECT_TRUE(ai_providers::is_known_provider("ondrel"));
    EXPECT_FALSE(ai_providers::is_known_provider("DeepSeek"));
    EXPECT_FALSE(ai_providers::is_known_provider(""));
}

TEST(AiProviders, DefaultCatalogueNamesEachBuiltinId) {
    const auto catalogue = ai_providers::default_catalogue();
    ASSERT_EQ(catalogue.size(), 12U);
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        EXPECT_EQ(catalogue[i].id, ai_providers::known_provider_ids()[i]);
        EXPECT_EQ(catalogue[i].name, catalogue[i].id);
        // Empty fields here mean that the entry overrides nothing, not that the provider has no
        // default.
        EXPECT_EQ(catalogue[i].endpoint, "");
        EXPECT_EQ(catalogue[i].model, "");
    }
}

TEST(AiProviders, SaveWritesSortedCompactJsonWithoutTokens) {
    TempDir dir;
    // The "sub" folder does not exist yet, so the save has to create it.
    const auto path = dir / "sub" / "ai_providers.json";
    // Fields are in declaration order: id, name, endpoint, token, model. The fourth, "secret",
    // must not reach the file.
    const std::vector<config::AiProviderEntry> entries{{"mine", "Mine", "https://x.example/v1", "secret", "m1"}};
    ASSERT_TRUE(ai_providers::save_catalogue(entries, path));
    // The JSON library keeps object keys sorted, which puts "endpoint" before "id" and "providers"
    // before "version", whatever order the code names them in.
    EXPECT_EQ(read_file(path),
              R"({"providers":[{"endpoint":"https://x.example/v1","id":"mine","model":"m1","name":"Mine"}],"version":1})");
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
        EXPECT_EQ(entry.path(), path) << "no temporary file is left";

    const auto loaded = ai_providers::load_catalogue(path);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), 1U);
    // The entry comes back whole except for its token, which is now empty.
    EXPECT_EQ((*loaded)[0], (config::AiProviderEntry{"mine", "Mine", "https://x.example/v1", "", "m1"}));
}

// The server and the settings tool may save at the same moment: a save never opens, truncates
// or moves a temporary file of another writer, and leaves none of its own.
TEST(AiProviders, SavingLeavesAnotherWritersTemporaryFileAlone) {
    TempDir dir;
    const auto path = dir / "ai_providers.json";
    // The name is the obvious one for a temporary file, the target plus ".tmp", and the content is
    // cut off in mid-string like a write in progress.
    const auto other = dir / "ai_providers.json.tmp";
    write_file(other, R"({"providers":[{"id":"half)");
    const std::vector<config::AiProviderEntry> entries{{"mine", "Mine", "", "", "m1"}};
    ASSERT_TRUE(ai_providers::save_catalogue(entries, path));
    EXPECT_EQ(read_file(other), R"({"providers":[{"id":"half)");
    const auto loaded = ai_providers::load_catalogue(path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->size(), 1U);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
    // The catalogue and the other writer's file, and nothing else.
    EXPECT_EQ(files, 2U);
}

TEST(AiProviders, LoadIsLenientAboutElementsAndStripsTokens) {
    TempDir dir;
    const auto path = dir / "ai_providers.json";
    // Four elements, two survivors: "x" has a token to strip, the id 5 is not a string and so
    // reads as empty, 7 is not an object, and "y" loses only its numeric name and the unknown
    // "extra".
    write_file(path, R"({"providers":[{"id":"x","token":"sk-1"},{"id":5,"name":"n"},7,{"id":"y","name":3,"model":"m","extra":1}]})");
    const auto loaded = ai_providers::load_catalogue(path);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), 2U);
    EXPECT_EQ((*loaded)[0], (config::AiProviderEntry{"x", "", "", "", ""}));
    EXPECT_EQ((*loaded)[1], (config::AiProviderEntry{"y", "", "", "", "m"}));
    // The token on "x" caused the rewrite, which holds just the kept entries. All four fields are
    // written even when empty, and "extra" is gone.
    EXPECT_EQ(read_file(path),
              R"({"providers":[{"endpoint":"","id":"x","model":"","name":""},{"endpoint":"","id":"y","model":"m","name":""}],"version":1})");
}

TEST(AiProviders, UnusableAndEmptyCatalogues) {
    TempDir dir;
    const auto path = dir / "ai_providers.json";
    EXPECT_FALSE(ai_providers::load_catalogue(path)) << "missing";

    // Three ways to be unusable: valid JSON whose root is an array, text that is not JSON, and a
    // string with the byte 0xFF, which is never valid UTF-8.
    for (const char* text : {"[1,2]", "not json", "{\"providers\":[{\"id\":\"\xff\"}]}"}) {
        write_file(path, text);
        EXPECT_FALSE(ai_providers::load_catalogue(path)) << text;
    }
    // Both are objects without a usable provider array, so the load succeeds with an empty list.
    // With no token key present, the file must stay byte for byte as it was.
    for (const char* text : {"{}", R"({"providers":3})"}) {
        write_file(path, text);
        const auto loaded = ai_providers::load_catalogue(path);
        ASSERT_TRUE(loaded) << text;
        EXPECT_TRUE(loaded->empty());
        EXPECT_EQ(read_file(path), text) << "not rewritten";
    }
    // A folder exists at the path but must be turned down before any attempt to read it.
    EXPECT_FALSE(ai_providers::load_catalogue(dir.path())) << "a folder";
}

TEST(AiProviders, KeepsACopyOfAnUnusableCatalogue) {
    TempDir dir;
    const auto path = dir / "ai_providers.json";
    // No file has been written yet, and that counts as success.
    EXPECT_TRUE(ai_providers::keep_copy_of_unusable_catalogue(path)) << "nothing to keep";
    write_file(path, "{ hand edited, broken");
    ASSERT_TRUE(ai_providers::keep_copy_of_unusable_catalogue(path));
    int copies = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        // The time in the name varies between runs, so the copy is found by its prefix. The
        // original does not match, which leaves a count of one.
        if (name.starts_with("ai_providers.json.corrupt-")) {
            ++copies;
            EXPECT_EQ(read_file(entry.path()), "{ hand edited, broken");
        }
    }
    EXPECT_EQ(copies, 1);
}

TEST(AiProviders, ApplyCatalogueEntry) {
    // Two entries share the id "mine", and the first has no model. The second one's "x" must not
    // fill that gap.
    const std::vector<config::AiProviderEntry> catalogue{{"openai", "OpenAI", "https://cat.example/openai", "", "cat-model"},
                                                 {"mine", "Mine", "https://mine.example/v1", "", ""},
                                                 {"mine", "Second", "https://second.example", "", "x"}};
    struct Case {
        std::string provider;
        std::string endpoint;
        std::string model;
        std::string entry_name;
    };
    // "openai" takes the entry but keeps the settings' values, as it is built in. "mine" takes the
    // endpoint and keeps the model, since the entry's is empty. "absent" matches nothing, and
    // neither does "OpenAI": it equals an entry's name, but ids are compared exactly.
    const Case cases[] = {
        {"openai", "settings-endpoint", "settings-model", "OpenAI"},
        {"mine", "https://mine.example/v1", "settings-model", "Mine"},
        {"absent", "settings-endpoint", "settings-model", ""},
        {"OpenAI", "settings-endpoint", "settings-model", ""},
    };
    for (const Case& c : cases) {
        // Every field starts out stale, so one that is not reset shows up when no entry matches.
        config::AiProviderEntry entry{"stale", "stale", "stale", "stale", "stale"};
        std::string endpoint = "settings-endpoint";
        std::string model = "settings-model";
        ai_providers::apply_catalogue_entry(entry, endpoint, model, c.provider, catalogue);
        EXPECT_EQ(endpoint, c.endpoint) << c.provider;
        EXPECT_EQ(model, c.model) << c.provider;
        EXPECT_EQ(entry.name, c.entry_name) << c.provider;
        // An empty expected name marks the cases without a match, where the whole entry must be
        // back to its defaults.
        if (c.entry_name.empty()) {
            EXPECT_EQ(entry, config::AiProviderEntry{});
        }
    }
}

}  // namespace

// Every element with a non-empty id is kept, also when the file is written back without the
// tokens it held: an id that cannot form a settings key is the user's all the same.
TEST(AiProviders, EveryProviderWithAnIdIsKeptThroughTheTokenRewrite) {
    TempDir dir;
    const auto path = dir / "ai_providers.json";
    // Apart from the first, these are awkward as part of a settings key: a line break followed by
    // settings-like text, a capital letter, a dot, 65 characters, and non-ASCII text.
    const std::vector<std::string> ids = {"ok_1-a", "x\n[general]\ndiagnostic_log = true", "Up", "a.b",
                                          std::string(65, 'a'), "我的"};
    nlohmann::json providers = nlohmann::json::array();
    for (const std::string& id : ids) providers.push_back({{"id", id}, {"name", "N " + id}, {"model", "m"}});
    // Index 2 is "Up". One token is enough to have the whole file written back, so the other five
    // ids go through the rewrite too.
    providers[2]["token"] = "sk-secret";
    write_file(path, nlohmann::json({{"providers", providers}, {"version", 1}}).dump());

    const auto loaded = ai_providers::load_catalogue(path);
    ASSERT_TRUE(loaded);
    std::vector<std::string> loaded_ids;
    for (const config::AiProviderEntry& entry : *loaded) loaded_ids.push_back(entry.id);
    // Comparing the whole list checks the order as well as that no id was dropped or altered.
    EXPECT_EQ(loaded_ids, ids);
    EXPECT_EQ((*loaded)[2], (config::AiProviderEntry{"Up", "N Up", "", "", "m"}));

    const std::string rewritten = read_file(path);
    EXPECT_EQ(rewritten.find("sk-secret"), std::string::npos);
    const auto again = ai_providers::load_catalogue(path);
    ASSERT_TRUE(again);
    // This load reads the rewritten file, so equality shows that the ids also survive being
    // escaped and parsed again.
    EXPECT_EQ(*again, *loaded);
    EXPECT_EQ(read_file(path), rewritten) << "nothing left to strip";
}
