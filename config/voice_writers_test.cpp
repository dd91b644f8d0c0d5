/*
 * Drives the [voice_input] setters against a private config.toml and checks both places a write
 * must reach: the file, read back through stored() or file_text(), and the record in memory, read
 * through voice(). Each test seeds the file with start_with, which also loads it, so the two agree
 * before the first setter runs unless the test then changes one of them. Much of the checking
 * concerns coupled keys, where one call writes a second key afterwards: provider selection, token
 * in force, per-provider tokens and the older prompt. The calls inside a test build on each other,
 * so their order matters.
 */
#include "config/voice_writers.h"

#include "config/settings.h"
#include "config/writer_test_fixture.h"

namespace {

class VoiceWritersTest : public writertest::WriterTest {
protected:
    // Returned by value: a copy kept before a write does not change with it, and a new call is
    // needed to see the write's effect.
    static config::VoiceInputConfig voice() { return config::voice_input_settings(); }
};

TEST_F(VoiceWritersTest, ValueChecks) {
    start_with("[voice_input]\n");
    // The whole text is compared after the loop, so a refusal that still touched some other key
    // would show too.
    const std::string text = file_text();
    for (auto [key, value] : {std::pair{"language", "zh-CN"},
                              {"commit_mode", "ctrl-v"},
                              {"polish_thinking", "medium"},
                              {"polish_prompt_id", "custom_4"},
                              {"doubao_auth_mode", "api-key"},
                              {"asr_provider", "nosuchprov"},
                              {"polish_provider", "doubao"},
                              {"asr_endpoint", voice::kSiliconflowTranscriptionEndpoint},
                              {"asr_token_openai", "<your key>"},
                              {"polish_token", "FAKESECRET_abc"},
                              {"asr_token_OpenAI", "x"},
                              {"asr_token_nosuch", "x"},
                              {"polish_token_Deepseek", "x"},
                              {"hotword", "x"}})
        EXPECT_FALSE(config::set_voice_input_string(key, value)) << key << "=" << value;
    EXPECT_EQ(file_text(), text);

    // Accepted counterparts of the refused values above: ctrl_v passes where ctrl-v does not.
    ASSERT_TRUE(config::set_voice_input_string("language", "auto"));
    ASSERT_TRUE(config::set_voice_input_string("commit_mode", "ctrl_v"));
    ASSERT_TRUE(config::set_voice_input_string("polish_thinking", "max"));
    // The mixed case passes the key's value check, and select_provider lowers it before writing,
    // so file and record both hold siliconflow.
    ASSERT_TRUE(config::set_voice_input_string("asr_provider", "SiliconFlow"));
    EXPECT_EQ(stored("voice_input", "commit_mode"), "ctrl_v");
    EXPECT_EQ(stored("voice_input", "asr_provider"), "siliconflow") << "as its token key has it";
    EXPECT_EQ(voice().asr_provider, "siliconflow");
    // The same endpoint was refused in the loop above; the answer depends on the provider the file
    // names, so this must come after the switch to siliconflow.
    ASSERT_TRUE(
        config::set_voice_input_string("asr_endpoint", voice::kSiliconflowTranscriptionEndpoint))
        << "read as written once doubao is not selected";
    EXPECT_EQ(voice().language, "auto");
    EXPECT_EQ(voice().polish_thinking, "max");
}

TEST_F(VoiceWritersTest, ProviderTokenFollowsTheSelection) {
    start_with("[voice_input]\nasr_provider = \"openai\"\n");
    // Two writes result: asr_token_openai first, then asr_token, because the file names openai as
    // the provider.
    ASSERT_TRUE(config::set_voice_input_string("asr_token_openai", "ok-1"));
    EXPECT_EQ(stored("voice_input", "asr_token_openai"), "ok-1");
    EXPECT_EQ(stored("voice_input", "asr_token"), "ok-1")
        << "the selected provider's token is in force";
    EXPECT_EQ(voice().asr_token, "ok-1");
    EXPECT_EQ(voice().asr_tokens.at("openai"), "ok-1");

    // The switch writes an empty asr_token instead of leaving ok-1, which would otherwise pass for
    // doubao's token.
    ASSERT_TRUE(config::set_voice_input_string("asr_provider", "doubao"));
    EXPECT_EQ(stored("voice_input", "asr_token"), "") << "doubao has no token yet";
    // openai is not selected now, so ok-2 goes to its own key and map entry only; reselecting
    // openai below brings it into force.
    ASSERT_TRUE(config::set_voice_input_string("asr_token_openai", "ok-2"));
    EXPECT_EQ(stored("voice_input", "asr_token"), "");
    EXPECT_EQ(voice().asr_token, "");

    ASSERT_TRUE(config::set_voice_input_string("asr_provider", "openai"));
    EXPECT_EQ(stored("voice_input", "asr_token"), "ok-2");
    EXPECT_EQ(voice().asr_token, "ok-2");
}

TEST_F(VoiceWritersTest, PlaceholderTokenIsNotPutInForce) {
    start_with("[voice_input]\nasr_provider = \"doubao\"\n");
    // This entry goes into the record only. select_provider looks the token up in the file's map,
    // which has none for groq, so an empty token is written.
    config::update_settings(
        [](config::Settings& s) { s.voice_input.asr_tokens["groq"] = "<your key>"; });
    ASSERT_TRUE(config::set_voice_input_string("asr_provider", "groq"));
    EXPECT_EQ(stored("voice_input", "asr_token"), "");
    EXPECT_EQ(voice().asr_token, "");
}

TEST_F(VoiceWritersTest, TokenInForceIsStoredForTheProvider) {
    start_with("[voice_input]\npolish_provider = \"deepseek\"\nasr_provider = \"homegrown\"\n");
    ASSERT_TRUE(config::set_voice_input_string("polish_token", "pk"));
    EXPECT_EQ(stored("voice_input", "polish_token_deepseek"), "pk");
    EXPECT_EQ(voice().polish_tokens.at("deepseek"), "pk");

    const auto tokens = voice().asr_tokens;
    // homegrown yields an empty token key, so set_token_in_force writes asr_token alone and leaves
    // the map as it was.
    ASSERT_TRUE(config::set_voice_input_string("asr_token", "ak"));
    EXPECT_EQ(stored("voice_input", "asr_token"), "ak");
    // The trailing underscore matters: asr_token itself is in the file and would match without it.
    EXPECT_EQ(file_text().find("asr_token_"), std::string::npos)
        << "an unlisted provider has no token key";
    EXPECT_EQ(voice().asr_tokens, tokens);
}

// Another process changed the file and this one has not reloaded yet: the keys that go with a
// write follow the file, not the older record.
TEST_F(VoiceWritersTest, CoupledKeysFollowTheFile) {
    start_with("[voice_input]\nasr_provider = \"openai\"\n");
    // Written without loading, so the record still names openai while the file names doubao.
    testsupport::write_file(
        config_file(), "[voice_input]\nasr_provider = \"doubao\"\nasr_token_doubao = \"dk\"\n");
    ASSERT_TRUE(config::set_voice_input_string("asr_token_openai", "ok"));
    // nullopt means the key is absent, not empty: no follow-up write took place. Had the record
    // decided, asr_token would now be ok.
    EXPECT_EQ(stored("voice_input", "asr_token"), std::nullopt) << "openai is selected no more";
    EXPECT_EQ(stored("voice_input", "asr_provider"), "doubao");

    // The token goes to doubao, the file's provider, and openai's stored ok must survive it.
    ASSERT_TRUE(config::set_voice_input_string("asr_token", "fresh"));
    EXPECT_EQ(stored("voice_input", "asr_token_doubao"), "fresh");
    EXPECT_EQ(stored("voice_input", "asr_token_openai"), "ok");

    ASSERT_TRUE(config::set_voice_input_string("asr_provider", "openai"));
    EXPECT_EQ(stored("voice_input", "asr_token"), "ok");
    EXPECT_EQ(voice().asr_token, "ok");
}

TEST_F(VoiceWritersTest, SwitchesAndPrompts) {
    start_with("[voice_input]\npolish_prompt = \"older\"\n");
    // One key in the file sets two fields in the record; notification_sound is written under its
    // own name.
    ASSERT_TRUE(config::set_voice_input_bool("notification_sound", false));
    EXPECT_FALSE(voice().start_sound);
    EXPECT_FALSE(voice().end_sound);
    EXPECT_EQ(stored("voice_input", "notification_sound"), "false");
    ASSERT_TRUE(config::set_voice_input_bool("mute_system_audio", true));
    EXPECT_TRUE(voice().mute_system_audio);
    // language is a text key, so no switch is found for it and nothing is written.
    EXPECT_FALSE(config::set_voice_input_bool("language", true));

    ASSERT_TRUE(config::set_voice_input_string("polish_prompt_custom_1", "mine"));
    EXPECT_EQ(stored("voice_input", "polish_prompt"), "");
    EXPECT_EQ(voice().polish_prompt, "");
    EXPECT_EQ(voice().polish_prompt_custom_1, "mine");
}

// The file spells some keys in quotes, which the writer cannot edit in place, so every write of
// such a key fails. A follow-up that fails so leaves the write it follows in place, and true.
TEST_F(VoiceWritersTest, AFailedFollowUpLeavesTheWriteItFollows) {
    start_with(
        "[voice_input]\nasr_provider = \"openai\"\npolish_provider = \"deepseek\"\n"
        "\"asr_token\" = \"old\"\n\"polish_token_deepseek\" = \"p0\"\n\"polish_prompt\" = \"older\"\n");
    // Captured rather than spelled out, since the checks below only need it to stay unchanged.
    const std::string token_in_force = voice().asr_token;
    ASSERT_TRUE(config::set_voice_input_string("asr_token_openai", "ok"));
    EXPECT_EQ(stored("voice_input", "asr_token_openai"), "ok");
    EXPECT_EQ(voice().asr_tokens.at("openai"), "ok");
    // write_voice_input_field changes the record only after its write succeeds, so the failed
    // follow-up leaves the former token in memory.
    EXPECT_EQ(voice().asr_token, token_in_force) << "the token in force follows its own write only";

    ASSERT_TRUE(config::set_voice_input_string("asr_provider", "doubao"));
    EXPECT_EQ(stored("voice_input", "asr_provider"), "doubao");
    EXPECT_EQ(voice().asr_provider, "doubao");
    EXPECT_EQ(voice().asr_token, token_in_force);

    // Here the failing key is the provider's own. The map entry is still updated, because it is
    // applied together with the first write, not with the follow-up.
    ASSERT_TRUE(config::set_voice_input_string("polish_token", "pk"));
    EXPECT_EQ(stored("voice_input", "polish_token"), "pk");
    EXPECT_EQ(voice().polish_tokens.at("deepseek"), "pk") << "the map follows whatever the write gives";

    ASSERT_TRUE(config::set_voice_input_string("polish_prompt_custom_1", "mine"));
    EXPECT_EQ(stored("voice_input", "polish_prompt_custom_1"), "mine");
    // Memory and file part ways here: the record's older prompt is cleared along with the custom_1
    // write, while the quoted line stays in the file.
    EXPECT_EQ(voice().polish_prompt, "");
    EXPECT_NE(file_text().find("\"polish_prompt\" = \"older\""), std::string::npos);

    // Now asr_token is the main write and not a follow-up, so its failure is returned and the
    // record is not touched.
    EXPECT_FALSE(config::set_voice_input_string("asr_token", "new")) << "a write of its own fails";
    EXPECT_EQ(voice().asr_token, token_in_force);
}

TEST_F(VoiceWritersTest, FailedWriteKeepsMemory) {
    start_with("[voice_input]\n");
    // The section header lacks its closing bracket, which makes the writes fail; the record still
    // holds what start_with loaded.
    testsupport::write_file(config_file(), "[voice_input\n");
    EXPECT_FALSE(config::set_voice_input_string("language", "en"));
    EXPECT_FALSE(config::set_voice_input_bool("voice_input", true));
    // The seeded section was empty, so these are the default values, neither replaced by the
    // failed calls.
    EXPECT_EQ(voice().language, "zh-cn");
    EXPECT_FALSE(voice().voice_input);
}

}  // namespace
