/*
 * Drives the assistant and catalogue writers against real files and compares three views after
 * each step: the text in config.toml, the record in memory and, where it matters, the published
 * translation snapshot. A fixture test starts with start_with, which puts a given config.toml in
 * force, then calls setters and checks what they left behind. Steps inside a test build on each
 * other, so their order matters. Refusals are checked by comparing the whole file text before and
 * after. The last test needs no files and checks the built-in defaults alone.
 */
#include "config/ai_writers.h"

#include <gmock/gmock.h>

#include "config/translation_settings.h"
#include "config/writer_test_fixture.h"

namespace {

class AiWritersTest : public writertest::WriterTest {
protected:
    // The path is spelled out here instead of being asked of the code under test, so a list saved
    // elsewhere makes the tests that read it fail.
    std::filesystem::path catalogue_file() const { return root_ / "data" / "ai_providers.json"; }
    // Gives a copy of the record as it is at the call, so a check after a write has to call it
    // again.
    static config::AiAssistantConfig ai() { return config::ai_assistant_settings(); }
};

// The start has a custom endpoint for openai and a token and model waiting for deepseek, so one
// switch shows both halves of the batch: the outgoing values are put away and the incoming ones
// are brought into force.
TEST_F(AiWritersTest, ProviderSwitchWritesTheSixKeyBatch) {
    start_with(
        "[ai_assistant]\nprovider = \"openai\"\nendpoint = \"https://proxy.example/v1/chat\"\n"
        "token_deepseek = \"dk\"\nmodel_deepseek = \"deepseek-reasoner\"\n");
    ASSERT_EQ(ai().provider, "openai");
    ASSERT_TRUE(config::set_ai_assistant_string("provider", "DeepSeek")) << "ids are lowered first";

    // The endpoint in force is kept under the key of the provider being left; without this copy,
    // switching back to openai would lose the proxy address.
    EXPECT_EQ(stored("ai_assistant", "endpoint_openai"), "https://proxy.example/v1/chat");
    EXPECT_EQ(stored("ai_assistant", "model_openai"), "") << "the default model is stored as empty";
    EXPECT_EQ(stored("ai_assistant", "provider"), "deepseek");
    EXPECT_EQ(stored("ai_assistant", "token"), "dk");
    // The file has no endpoint_deepseek, so the shared key is written empty, and the record below
    // resolves the empty value to the built-in default.
    EXPECT_EQ(stored("ai_assistant", "endpoint"), "");
    EXPECT_EQ(stored("ai_assistant", "model"), "deepseek-reasoner");

    EXPECT_EQ(ai().provider, "deepseek");
    EXPECT_EQ(ai().token, "dk");
    EXPECT_EQ(ai().endpoint, config::default_ai_value("endpoint", "deepseek"));
    EXPECT_EQ(ai().model, "deepseek-reasoner");
    EXPECT_EQ(config::translation_config()->ai_provider, "deepseek") << "the snapshot is published";
    EXPECT_EQ(config::translation_config()->ai_token, "dk");

    // An unknown id has to be refused before the first key of the batch is written, hence the
    // comparison of the whole text.
    const std::string text = file_text();
    EXPECT_FALSE(config::set_ai_assistant_string("provider", "nosuch"));
    EXPECT_EQ(file_text(), text);
    EXPECT_EQ(ai().provider, "deepseek");
}

TEST_F(AiWritersTest, EndpointAndModelOfTheSelectedProvider) {
    start_with("[ai_assistant]\nprovider = \"deepseek\"\n");
    // One call fills two keys: the endpoint in force and the selected provider's own copy, which a
    // later switch back reads.
    ASSERT_TRUE(config::set_ai_assistant_string("endpoint", "https://mirror.example/chat"));
    EXPECT_EQ(stored("ai_assistant", "endpoint"), "https://mirror.example/chat");
    EXPECT_EQ(stored("ai_assistant", "endpoint_deepseek"), "https://mirror.example/chat");
    EXPECT_EQ(ai().endpoint_by_provider.at("deepseek"), "https://mirror.example/chat");

    const std::string default_endpoint = config::default_ai_value("endpoint", "deepseek");
    // An empty value and the default spelled out mean the same. Both leave empty keys in the file,
    // while the record holds the full default address.
    for (const std::string& value : {std::string(), default_endpoint}) {
        ASSERT_TRUE(config::set_ai_assistant_string("endpoint", value));
        EXPECT_EQ(stored("ai_assistant", "endpoint"), "");
        EXPECT_EQ(stored("ai_assistant", "endpoint_deepseek"), "");
        EXPECT_EQ(ai().endpoint, default_endpoint);
    }
    ASSERT_TRUE(config::set_ai_assistant_string("model", "deepseek-reasoner"));
    EXPECT_EQ(stored("ai_assistant", "model_deepseek"), "deepseek-reasoner");
    EXPECT_EQ(config::translation_config()->ai_model, "deepseek-reasoner");
}

TEST_F(AiWritersTest, ProviderTokens) {
    start_with("[ai_assistant]\nprovider = \"deepseek\"\n");
    const std::string text = file_text();
    // The id after token_ is matched exactly, unlike the value of provider, which is lowered
    // first. So token_DeepSeek is refused although deepseek is a known provider.
    EXPECT_FALSE(config::set_ai_assistant_string("token_DeepSeek", "x"));
    EXPECT_FALSE(config::set_ai_assistant_string("token_nosuch", "x"));
    EXPECT_EQ(file_text(), text);

    // A token for a provider that is not selected touches its own key only. The nullopt below
    // means that the key token was not even created, which an empty string would not show.
    ASSERT_TRUE(config::set_ai_assistant_string("token_openai", "ok-1"));
    EXPECT_EQ(stored("ai_assistant", "token_openai"), "ok-1");
    EXPECT_EQ(stored("ai_assistant", "token"), std::nullopt) << "not the selected provider";
    EXPECT_EQ(ai().token_by_provider.at("openai"), "ok-1");

    // For the selected provider the two token keys go together in both directions: token_deepseek
    // also sets token, and token, further down, also sets token_deepseek.
    ASSERT_TRUE(config::set_ai_assistant_string("token_deepseek", "dk-1"));
    EXPECT_EQ(stored("ai_assistant", "token"), "dk-1");
    EXPECT_EQ(ai().token, "dk-1");

    ASSERT_TRUE(config::set_ai_assistant_string("token", "dk-2"));
    EXPECT_EQ(stored("ai_assistant", "token_deepseek"), "dk-2");
    EXPECT_EQ(ai().token_by_provider.at("deepseek"), "dk-2");
    EXPECT_EQ(config::translation_config()->ai_token, "dk-2");
}

// Another process changed the file and this one has not reloaded yet: the keys that go with a
// write follow the file, not the older record.
TEST_F(AiWritersTest, CoupledKeysFollowTheFile) {
    start_with("[ai_assistant]\nprovider = \"deepseek\"\n");
    // From here on the record still says deepseek while the file says openai.
    testsupport::write_file(
        config_file(),
        "[ai_assistant]\nprovider = \"openai\"\nmodel_deepseek = \"deepseek-reasoner\"\n");
    ASSERT_TRUE(config::set_ai_assistant_string("token", "t"));
    // The token is filed under openai, the provider the file names. Going by the record would have
    // stored it as the token of deepseek.
    EXPECT_EQ(stored("ai_assistant", "token_openai"), "t");
    EXPECT_EQ(stored("ai_assistant", "token_deepseek"), std::nullopt);

    ASSERT_TRUE(config::set_ai_assistant_string("token_deepseek", "d"));
    EXPECT_EQ(stored("ai_assistant", "token"), "t") << "deepseek is selected no more";

    ASSERT_TRUE(config::set_ai_assistant_string("model", "gpt-5"));
    EXPECT_EQ(stored("ai_assistant", "model_openai"), "gpt-5");
    EXPECT_EQ(stored("ai_assistant", "model_deepseek"), "deepseek-reasoner");

    // The switch takes what the file holds for deepseek: the token d written above, and the model
    // that came with the outside edit.
    ASSERT_TRUE(config::set_ai_assistant_string("provider", "deepseek"));
    EXPECT_EQ(stored("ai_assistant", "token"), "d");
    EXPECT_EQ(stored("ai_assistant", "model"), "deepseek-reasoner");
    EXPECT_EQ(ai().model, "deepseek-reasoner");
}

// The file spells some keys in quotes, which the writer cannot edit in place, so every write of
// such a key fails. A follow-up that fails so leaves the write it follows in place, and true.
TEST_F(AiWritersTest, AFailedFollowUpLeavesTheWriteItFollows) {
    // Only token and prompt are in quotes, so token_deepseek and prompt_custom_1 can be written
    // while the follow-up of each fails.
    start_with("[ai_assistant]\nprovider = \"deepseek\"\n\"token\" = \"old\"\n\"prompt\" = \"older\"\n");
    // Taken before the write, so the check below shows that the value stayed the same, whatever it
    // was.
    const std::string token_in_force = ai().token;
    ASSERT_TRUE(config::set_ai_assistant_string("token_deepseek", "dk"));
    EXPECT_EQ(stored("ai_assistant", "token_deepseek"), "dk");
    EXPECT_EQ(ai().token_by_provider.at("deepseek"), "dk");
    EXPECT_EQ(ai().token, token_in_force) << "the token in force follows its own write only";

    ASSERT_TRUE(config::set_ai_assistant_string("prompt_custom_1", "first"));
    EXPECT_EQ(stored("ai_assistant", "prompt_custom_1"), "first");
    EXPECT_EQ(ai().prompt, "first");
    EXPECT_NE(file_text().find("\"prompt\" = \"older\""), std::string::npos);
    EXPECT_FALSE(config::set_ai_assistant_string("token", "new")) << "a write of its own fails";

    // The mirror case: the per-provider key is now the one that cannot be edited, and the write of
    // token still has to succeed.
    start_with("[ai_assistant]\nprovider = \"deepseek\"\n\"token_deepseek\" = \"d0\"\n");
    ASSERT_TRUE(config::set_ai_assistant_string("token", "t"));
    EXPECT_EQ(stored("ai_assistant", "token"), "t");
    EXPECT_EQ(ai().token, "t");
    EXPECT_EQ(ai().token_by_provider.at("deepseek"), "t") << "the map follows whatever the write gives";
}

TEST_F(AiWritersTest, CatalogueOnlyProvider) {
    start_with("[ai_assistant]\nprovider = \"deepseek\"\n");
    // The entry for mine carries its own endpoint and model, which come into force when it is
    // selected below. Its token has to be dropped on the way to the file.
    ASSERT_TRUE(
        config::set_ai_providers({{"mine", "Mine", "https://m.example/v1/chat", "secret", "m-1"},
                                  {"deepseek", "DeepSeek", "", "", ""}}));
    EXPECT_EQ(ai().provider, "deepseek") << "still listed";
    EXPECT_EQ(testsupport::read_file(catalogue_file()).find("secret"), std::string::npos)
        << "no tokens in the list";

    ASSERT_TRUE(config::set_ai_assistant_string("provider", "mine"));
    EXPECT_EQ(ai().endpoint, "https://m.example/v1/chat");
    EXPECT_EQ(ai().model, "m-1");
    EXPECT_EQ(ai().catalogue_entry.id, "mine");

    ASSERT_TRUE(config::set_ai_assistant_string("token", "mt"));
    EXPECT_EQ(ai().token, "mt");
    EXPECT_EQ(ai().token_by_provider.at("mine"), "mt");
    EXPECT_EQ(stored("ai_assistant", "token"), "mt");
    // Writing token did not create token_mine; the next call sets that key by name.
    EXPECT_EQ(stored("ai_assistant", "token_mine"), std::nullopt);
    ASSERT_TRUE(config::set_ai_assistant_string("token_mine", "mt-2"))
        << "a listed id has a token key";

    // For this provider the model is also kept in its catalogue entry, so the write reaches
    // ai_providers.json as well as config.toml.
    ASSERT_TRUE(config::set_ai_assistant_string("model", "m-2"));
    EXPECT_EQ(ai().catalogue_entry.model, "m-2");
    EXPECT_NE(testsupport::read_file(catalogue_file()).find("m-2"), std::string::npos)
        << "the list is saved";
    // The save gave ai_providers.json a new write time. Had it not been recorded as seen, this
    // poll would load everything again.
    EXPECT_FALSE(config::reload_if_changed()) << "our own save is not an outside change";
}

// A dot splits a TOML key, so model_my.provider would not name one plain key. Such a provider has
// to work through the shared keys alone.
TEST_F(AiWritersTest, CatalogueIdThatIsNoBareKey) {
    start_with("[ai_assistant]\nprovider = \"deepseek\"\n");
    ASSERT_TRUE(config::set_ai_providers(
        {{"deepseek", "", "", "", ""}, {"my.provider", "", "https://m/v1", "", "m"}}));
    ASSERT_TRUE(config::set_ai_assistant_string("provider", "my.provider"));
    ASSERT_TRUE(config::set_ai_assistant_string("model", "m-2"));
    EXPECT_EQ(stored("ai_assistant", "model"), "m-2");
    // Leaving a provider normally stores its values under keys of its own, which this id cannot
    // have; the switch has to succeed all the same.
    ASSERT_TRUE(config::set_ai_assistant_string("provider", "deepseek"))
        << "the provider can be left again";
    EXPECT_EQ(stored("ai_assistant", "provider"), "deepseek");
}

TEST_F(AiWritersTest, ReplacingTheCatalogue) {
    start_with("[ai_assistant]\nprovider = \"deepseek\"\n");
    const std::string list = testsupport::read_file(catalogue_file());
    EXPECT_FALSE(config::set_ai_providers({}));
    // One entry without an id refuses the whole list; the valid openai entry before it is not
    // taken either.
    EXPECT_FALSE(config::set_ai_providers({{"openai", "", "", "", ""}, {"", "no id", "", "", ""}}));
    EXPECT_EQ(testsupport::read_file(catalogue_file()), list);

    ASSERT_TRUE(
        config::set_ai_providers({{"openai", "OpenAI", "", "", ""}, {"groq", "Groq", "", "", ""}}));
    EXPECT_EQ(ai().provider, "openai")
        << "the selected provider was dropped: the first entry is selected";
    EXPECT_EQ(stored("ai_assistant", "provider"), "openai");
    EXPECT_EQ(config::translation_config()->ai_provider, "openai");
    EXPECT_EQ(ai().catalogue.size(), 2u);
}

TEST_F(AiWritersTest, PromptsAndChecks) {
    start_with("[ai_assistant]\nprompt = \"older\"\n");
    EXPECT_FALSE(config::set_ai_assistant_string("prompt_id", "custom_4"));
    EXPECT_FALSE(config::set_ai_assistant_string("thinking", "medium"));
    EXPECT_FALSE(config::set_ai_assistant_string("temperature", "1"));
    ASSERT_TRUE(config::set_ai_assistant_string("thinking", "max"));
    EXPECT_EQ(ai().thinking, "max");

    // custom_2 is filled before it is selected; the prompt in force becomes its text once
    // prompt_id names it.
    ASSERT_TRUE(config::set_ai_assistant_string("prompt_custom_2", "second"));
    ASSERT_TRUE(config::set_ai_assistant_string("prompt_id", "custom_2"));
    EXPECT_EQ(ai().prompt, "second");

    ASSERT_TRUE(config::set_ai_assistant_string("prompt_custom_1", "first"));
    EXPECT_EQ(stored("ai_assistant", "prompt"), "") << "the older key is emptied";
    // The older key is another way to the first custom prompt: its text is found under
    // prompt_custom_1, in the record as in the file.
    ASSERT_TRUE(config::set_ai_assistant_string("prompt", "via older key"));
    EXPECT_EQ(ai().prompt_custom_1, "via older key");
    EXPECT_EQ(stored("ai_assistant", "prompt_custom_1"), "via older key") << "read back so";
    EXPECT_EQ(ai().prompt, "second") << "custom_2 stays in force";

    // 0 and 11 lie just outside the range, and both of its ends, 10 and 1, are accepted below. The
    // value 5 fails only because of its key.
    EXPECT_FALSE(config::set_ai_assistant_int("candidate_limit", 0));
    EXPECT_FALSE(config::set_ai_assistant_int("candidate_limit", 11));
    EXPECT_FALSE(config::set_ai_assistant_int("limit", 5));
    ASSERT_TRUE(config::set_ai_assistant_int("candidate_limit", 10));
    ASSERT_TRUE(config::set_ai_assistant_int("candidate_limit", 1));
    EXPECT_EQ(stored("ai_assistant", "candidate_limit"), "1");
    EXPECT_EQ(ai().candidate_limit, 1);
    ASSERT_TRUE(config::set_ai_assistant_bool("enabled", true));
    EXPECT_TRUE(ai().enabled);
    EXPECT_FALSE(config::set_ai_assistant_bool("on", true));
}

// Values the loader would read as something else are refused, the file as it was.
TEST_F(AiWritersTest, ValuesTheLoaderReplacesAreRefused) {
    start_with("[ai_assistant]\nprovider = \"groq\"\n");
    const std::string text = file_text();
    EXPECT_FALSE(config::set_ai_assistant_string("model", "llama-3.3-70b-versatile")) << "retired";
    // Both token keys refuse both forms of placeholder: text in angle brackets and text that
    // starts with FAKESECRET_.
    for (const char* key : {"token", "token_groq"})
        for (const char* placeholder : {"<your key>", "FAKESECRET_abc"})
            EXPECT_FALSE(config::set_ai_assistant_string(key, placeholder))
                << key << " = " << placeholder;
    EXPECT_EQ(file_text(), text);
    // An empty value is no placeholder and is accepted, so a token can be cleared.
    EXPECT_TRUE(config::set_ai_assistant_string("token_groq", ""));
}

TEST(AiDefaults, BuiltInValues) {
    EXPECT_EQ(config::default_ai_value("model", "openai"), "gpt-4o-mini");
    EXPECT_EQ(config::default_ai_value("model", "OpenAI"), "") << "exact ids";
    EXPECT_EQ(config::default_ai_value("endpoint", "custom"), "");
    // The two helpers undo each other for a default: an empty value reads as gpt-4o-mini, and
    // gpt-4o-mini is stored as empty. Another value, such as gpt-5, passes unchanged.
    EXPECT_EQ(config::ai_value_or_default("model", "openai", ""), "gpt-4o-mini");
    EXPECT_EQ(config::ai_value_unless_default("model", "openai", "gpt-4o-mini"), "");
    EXPECT_EQ(config::ai_value_unless_default("model", "openai", "gpt-5"), "gpt-5");
}

}  // namespace
