/*
 * Checks the provider functions mostly through tables of inputs and expected results, with the
 * input streamed into the failure message to identify the row. The cases concentrate on the edges:
 * letter case, untrimmed spaces, unlisted ids, empty text and near misses. Expected models and key
 * names are spelled out instead of being read from the tables under test, so an edit to those
 * tables has to be repeated here. The functions keep no changing state, so the tests can run in
 * any order.
 */
#include "config/voice_providers.h"

#include <gtest/gtest.h>

namespace {

TEST(VoiceProviders, TokenKeysLowerTheIdAndKnowOnlyListedProviders) {
    struct Case {
        std::string id;
        std::string asr_key;
        std::string polish_key;
    };
    // An empty expected key means the provider is not offered for that use: "doubao" has only a
    // speech key, "deepseek" and "volcengine" only a polish key. The row with a trailing space
    // shows that ids are lowered but not trimmed.
    const Case cases[] = {
        {"OpenAI", "asr_token_openai", "polish_token_openai"},
        {"doubao", "asr_token_doubao", ""},
        {"deepseek", "", "polish_token_deepseek"},
        {"custom", "asr_token_custom", "polish_token_custom"},
        {"Zhipu", "asr_token_zhipu", "polish_token_zhipu"},
        {"volcengine", "", "polish_token_volcengine"},
        {"openai ", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(voice::asr_token_key(c.id), c.asr_key) << c.id;
        EXPECT_EQ(voice::polish_token_key(c.id), c.polish_key) << c.id;
    }
}

TEST(VoiceProviders, DefaultModelsFollowTheTablesAndOthersGetSiliconflows) {
    struct Case {
        std::string id;
        std::string asr_model;
        std::string polish_model;
    };
    // "doubao" shows the two tables differing: its speech row has an empty model, while the polish
    // table has no such row and answers with the fallback. "custom" stays empty in both, so the
    // fallback must not replace a matched row that is blank.
    const Case cases[] = {
        {"doubao", "", "Qwen/Qwen3-8B"},
        {"custom", "", ""},
        {"CUSTOM", "", ""},
        {"openai", "whisper-1", "gpt-4o-mini"},
        {"GROQ", "whisper-large-v3-turbo", "llama-3.3-70b-versatile"},
        {"zhipu", "glm-asr", "glm-4-flash"},
        {"minimax", "asr-1.0", "MiniMax-M3.1-Flash-Preview"},
        {"siliconflow", "FunAudioLLM/SenseVoiceSmall", "Qwen/Qwen3-8B"},
        {"deepseek", "FunAudioLLM/SenseVoiceSmall", "deepseek-v4-flash"},
        {"moonshot", "FunAudioLLM/SenseVoiceSmall", "kimi-k2-0905-preview"},
        {"dashscope", "FunAudioLLM/SenseVoiceSmall", "qwen-plus"},
        {"volcengine", "FunAudioLLM/SenseVoiceSmall", "doubao-seed-1.6-flash"},
        {"openrouter", "FunAudioLLM/SenseVoiceSmall", "openrouter/auto"},
        {"", "FunAudioLLM/SenseVoiceSmall", "Qwen/Qwen3-8B"},
        {"nobody", "FunAudioLLM/SenseVoiceSmall", "Qwen/Qwen3-8B"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(voice::default_asr_model(c.id), c.asr_model) << c.id;
        EXPECT_EQ(voice::default_polish_model(c.id), c.polish_model) << c.id;
    }
}

TEST(VoiceProviders, DefaultEndpointsKeepTheirPaths) {
    EXPECT_EQ(voice::default_asr_endpoint("custom"), "");
    EXPECT_EQ(voice::default_polish_endpoint("custom"), "");
    // Doubao's default is a WebSocket address, unlike the https transcription endpoints, so scheme
    // and path are both pinned.
    EXPECT_TRUE(voice::default_asr_endpoint("doubao").starts_with("wss://"));
    EXPECT_TRUE(voice::default_asr_endpoint("doubao").ends_with("/api/v3/sauc/bigmodel_async"));
    EXPECT_TRUE(voice::default_asr_endpoint("minimax").ends_with("/v1/speech_to_text"));
    EXPECT_EQ(voice::default_asr_endpoint("unknown"), voice::kSiliconflowTranscriptionEndpoint);
    EXPECT_EQ(voice::default_polish_endpoint("unknown"), voice::kSiliconflowChatEndpoint);
    EXPECT_TRUE(voice::default_polish_endpoint("DeepSeek").ends_with("/chat/completions"));
}

TEST(VoiceProviders, PlaceholderTokens) {
    struct Case {
        std::string token;
        bool placeholder;
    };
    // A lone "<" is not a placeholder because its last character is not '>', while "<>" is the
    // shortest bracketed one. The prefix needs its underscore, its capitals and the very start of
    // the token, so a leading space makes the text count as a real token.
    const Case cases[] = {
        {"", true},
        {"<>", true},
        {"<your token>", true},
        {"FAKESECRET_", true},
        {"FAKESECRET_abc", true},
        {"<", false},
        {"FAKESECRET", false},
        {"xFAKESECRET_abc", false},
        {" FAKESECRET_abc", false},
        {"<a> ", false},
        {"fakesecret_abc", false},
        {"sk-real", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(voice::is_placeholder_token(c.token), c.placeholder) << c.token;
        EXPECT_EQ(voice::token_or_empty(c.token), c.placeholder ? "" : c.token) << c.token;
    }
}

TEST(VoiceProviders, TokenForProviderLooksUpTheLoweredId) {
    // The groq entry exists but holds a placeholder, and zhipu has no entry at all; both must give
    // an empty token.
    const std::map<std::string, std::string> tokens{{"openai", "sk-1"}, {"groq", "<placeholder>"}};
    EXPECT_EQ(voice::token_for_provider(tokens, "OpenAI"), "sk-1");
    EXPECT_EQ(voice::token_for_provider(tokens, "groq"), "");
    EXPECT_EQ(voice::token_for_provider(tokens, "zhipu"), "");

    config::VoiceInputConfig config;
    // The capitals check that the id is lowered on the way to both the token map and the model
    // table.
    config.asr_provider = "OPENAI";
    config.asr_tokens = tokens;
    config.polish_provider = "groq";
    config.polish_tokens = tokens;
    EXPECT_EQ(voice::active_asr_token(config), "sk-1");
    EXPECT_EQ(voice::active_polish_token(config), "");
    EXPECT_EQ(voice::asr_model_or_default(config), "whisper-1");
    // A model set by the user wins over the provider's default, which was "whisper-1" a line
    // earlier.
    config.asr_model = "mine";
    EXPECT_EQ(voice::asr_model_or_default(config), "mine");
    EXPECT_EQ(voice::polish_model_or_default(config), "llama-3.3-70b-versatile");
}

TEST(VoiceProviders, DoubaoAuthMode) {
    struct Case {
        std::string mode;
        std::string app_key;
        std::string expected;
    };
    // A recognized mode wins whatever the app key is, and its letter case does not matter. The
    // other rows fall back to the key: "other" with "real-key" gives "legacy", and with "<key>"
    // gives "api_key". " legacy" is not recognized because of its space, so its empty key decides.
    const Case cases[] = {
        {"API_KEY", "real-key", "api_key"},
        {"LEGACY", "", "legacy"},
        {"legacy", "<key>", "legacy"},
        {"", "", "api_key"},
        {"", "real-key", "legacy"},
        {"other", "<key>", "api_key"},
        {"other", "FAKESECRET_key", "api_key"},
        {"other", "real-key", "legacy"},
        {" legacy", "", "api_key"},
    };
    for (const Case& c : cases) EXPECT_EQ(voice::doubao_auth_mode(c.mode, c.app_key), c.expected) << c.mode;

    config::VoiceInputConfig config;
    // An untouched record has no app key, so it does not use the legacy mode.
    EXPECT_FALSE(voice::uses_legacy_doubao_auth(config));
    config.asr_app_key = "real";
    config.doubao_auth_mode = "whatever";
    EXPECT_TRUE(voice::uses_legacy_doubao_auth(config));
    EXPECT_TRUE(voice::is_doubao_provider("DouBao"));
    EXPECT_FALSE(voice::is_doubao_provider("doubao2"));
}

TEST(VoiceProviders, ReasoningOptionsAreExact) {
    for (const char* option : {"disabled", "low", "high", "max"}) EXPECT_TRUE(config::is_known_reasoning_effort(option));
    // "medium" is simply not in the list; "Low" and "max " show that neither case nor trailing
    // space is forgiven.
    for (const char* option : {"Low", "medium", "", "max "}) EXPECT_FALSE(config::is_known_reasoning_effort(option));
}

TEST(VoiceProviders, ChatProviderFamily) {
    struct Case {
        std::string id;
        std::string endpoint;
        config::ChatProviderFamily family;
    };
    // The rows cover both routes. With "://" the host decides: user part, port and capitals are
    // ignored, and "notdeepseek.com" fails for want of a dot before the domain, even though the id
    // is "deepseek". Without a scheme, as with an empty endpoint, "ab" or
    // "api.example.com:443/v1/chat", the id decides.
    const Case cases[] = {
        {"deepseek", "", config::kChatFamilyDeepseek},
        {"openai", "api.example.com:443/v1/chat", config::kChatFamilyOpenai},
        {"custom", "https://user:pw@EU.API.GROQ.COM:8443/openai/v1", config::kChatFamilyGroq},
        {"deepseek", "https://notdeepseek.com/chat", config::kChatFamilyOther},
        {"custom", "https://api.deepseek.com/chat/completions", config::kChatFamilyDeepseek},
        {"deepseek", "https://proxy.example.com/chat", config::kChatFamilyOther},
        {"x", "https://api.siliconflow.cn/v1/chat/completions", config::kChatFamilySiliconflow},
        {"x", "https://openai.com", config::kChatFamilyOpenai},
        {"x", "https://.groq.com/v1", config::kChatFamilyGroq},
        {"x", "https://xgroq.com/v1", config::kChatFamilyOther},
        {"SiliconFlow", "", config::kChatFamilySiliconflow},
        {"other", "", config::kChatFamilyOther},
        {"groq", "ab", config::kChatFamilyGroq},
    };
    for (const Case& c : cases) EXPECT_EQ(config::detect_chat_provider_family(c.id, c.endpoint), c.family) << c.endpoint;
}

TEST(VoiceProviders, ReasoningSupportOnlyInTheDeepseekFamily) {
    EXPECT_TRUE(config::reasoning_effort_supported("deepseek", "", "max"));
    EXPECT_TRUE(config::reasoning_effort_supported("deepseek", "", "low"));
    EXPECT_FALSE(config::reasoning_effort_supported("deepseek", "", "disabled"));
    EXPECT_FALSE(config::reasoning_effort_supported("deepseek", "", "medium"));
    EXPECT_FALSE(config::reasoning_effort_supported("openai", "", "high"));
    // The id and option alone would qualify, but the proxy host puts the endpoint in
    // kChatFamilyOther, so the answer is false.
    EXPECT_FALSE(config::reasoning_effort_supported("deepseek", "https://proxy.example.com/v1", "high"));
}

TEST(VoiceProviders, StripThinkBlocks) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Only leading white space is removed, so "Hello " keeps its trailing space. An unclosed tag
    // drops everything after it, and a closing tag without an opening one is left in the text.
    const Case cases[] = {
        {"<think>a</think>\n\nHello ", "Hello "},
        {"x<think>y", "x"},
        {"<think>1</think><think>2</think>z", "z"},
        {" \r\n\t ", ""},
        {"", ""},
        {"plain", "plain"},
        {"<think>", ""},
        {"a</think>b", "a</think>b"},
    };
    for (const Case& c : cases) EXPECT_EQ(config::strip_think_blocks(c.text), c.expected) << c.text;
}

}  // namespace
