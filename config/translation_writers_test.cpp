/*
 * Runs the translation and network writers against a real settings file provided by the WriterTest
 * fixture. Each test loads a starting text with start_with, calls a writer, then compares up to
 * three views: the value stored in the file, the live record and the published snapshot. Refused
 * calls are checked for leaving the file or the record as it was.
 */
#include "config/translation_writers.h"

#include "config/writer_test_fixture.h"

namespace {

using writertest::WriterTest;

class TranslationWritersTest : public WriterTest {};

TEST_F(TranslationWritersTest, ProviderWritesTheFlagsInOneBatch) {
    start_with("[translation]\nprovider = \"tencent\"\n");
    // Held across the switch to "custom" below, to show that publishing replaces the snapshot and
    // does not alter one already handed out.
    const auto before = config::translation_config();
    EXPECT_FALSE(config::set_translation_string("provider", "AI")) << "ids are case-sensitive";
    EXPECT_FALSE(config::set_translation_string("engine", "ai"));
    // Both refused calls must leave no post on the candidate host, so a rejected request has no
    // visible effect outside the writer.
    EXPECT_TRUE(candidate_host_.posts.empty());

    // One call sets four keys. The file and the snapshot are both read back, since a writer that
    // updated just one of them would leave the two disagreeing.
    ASSERT_TRUE(config::set_translation_string("provider", "custom"));
    EXPECT_EQ(stored("translation", "provider"), "custom");
    EXPECT_EQ(stored("tencent_tmt", "enabled"), "false");
    EXPECT_EQ(stored("niutrans", "enabled"), "false");
    EXPECT_EQ(stored("custom_translation", "enabled"), "true");
    EXPECT_EQ(config::translation_config()->provider, "custom");
    EXPECT_TRUE(config::translation_config()->custom_enabled);
    EXPECT_EQ(before->provider, "tencent") << "a snapshot taken earlier keeps its values";

    // Disabling another provider writes nothing; disabling the selected one falls back to Tencent.
    const std::string text = file_text();
    // niutrans is not the selected provider at this point, so the call succeeds with the file text
    // unchanged.
    EXPECT_TRUE(config::set_niutrans_bool("enabled", false));
    EXPECT_EQ(file_text(), text);
    EXPECT_TRUE(config::set_custom_translation_bool("enabled", false));
    EXPECT_EQ(stored("translation", "provider"), "tencent");
    EXPECT_EQ(stored("tencent_tmt", "enabled"), "true");
    EXPECT_EQ(stored("custom_translation", "enabled"), "false");
    EXPECT_TRUE(config::translation_settings().tencent.enabled);

    EXPECT_TRUE(config::set_niutrans_bool("enabled", true));
    EXPECT_EQ(config::translation_settings().provider, "niutrans");
    // The key name is matched exactly, so the capital E is refused even though the value is valid.
    EXPECT_FALSE(config::set_niutrans_bool("Enabled", true));
}

TEST_F(TranslationWritersTest, ServiceStrings) {
    start_with("# settings\n");
    // "zh" is not an accepted target language, and "JA" fails because case matters, although "ja"
    // passes.
    EXPECT_FALSE(config::set_tencent_tmt_string("target_language", "zh"));
    EXPECT_FALSE(config::set_tencent_tmt_string("target_language", "JA"));
    ASSERT_TRUE(config::set_tencent_tmt_string("target_language", "ja"));
    EXPECT_EQ(config::translation_config()->tencent_target_language, "ja");
    // The embedded quote checks that the text survives quoting and sealing: it has to come back as
    // the same three characters.
    ASSERT_TRUE(config::set_tencent_tmt_string("secret_key", "s\"k"));
    EXPECT_EQ(stored("tencent_tmt", "secret_key"), "s\"k") << "sealed, and opened again here";
    EXPECT_EQ(config::translation_config()->tencent_secret_key, "s\"k");
    EXPECT_FALSE(config::set_tencent_tmt_string("secret", "x"));

    ASSERT_TRUE(config::set_custom_translation_string("endpoint", "https://t.example/api"));
    EXPECT_EQ(config::custom_translation_settings().endpoint, "https://t.example/api");
    ASSERT_TRUE(config::set_niutrans_string("apikey", "nk"));
    EXPECT_EQ(config::niutrans_settings().apikey, "nk");
    EXPECT_EQ(stored("niutrans", "apikey"), "nk");
    EXPECT_NE(file_text().find("dpapi:"), std::string::npos) << "credentials are sealed on disk";
    EXPECT_FALSE(config::set_niutrans_string("app", "x"));
}

TEST_F(TranslationWritersTest, FailedWriteChangesNothing) {
    const std::string corrupt = "[translation\nprovider = 1\n";
    // A good load comes first so the record holds defaults. The broken text, which lacks a closing
    // bracket, is put in place afterwards, so the writers meet it only when they write.
    start_with("");
    testsupport::write_file(config_file(), corrupt);
    EXPECT_FALSE(config::set_translation_string("provider", "ai"));
    EXPECT_FALSE(config::set_network_string("proxy_mode", "none"));
    EXPECT_EQ(file_text(), corrupt);
    EXPECT_EQ(config::translation_settings().provider, "tencent");
    EXPECT_EQ(config::network_settings().proxy_mode, "system");
}

TEST_F(TranslationWritersTest, NetworkValues) {
    start_with("[network]\nproxy_mode = \"system\"\nproxy_server = \"old:1\"\n");
    EXPECT_FALSE(config::set_network_string("proxy_mode", "Custom"));
    ASSERT_TRUE(config::set_network_string("proxy_mode", "custom"));
    EXPECT_EQ(config::network_settings().proxy_mode, "custom");

    // Normalizing drops the scheme, the slash, the outer white space and the leading zeros of the
    // port, but keeps the letter case of the host.
    ASSERT_TRUE(config::set_network_string("proxy_server", " HTTP://Proxy:0080/\t"));
    EXPECT_EQ(stored("network", "proxy_server"), "Proxy:80");
    EXPECT_EQ(config::network_settings().proxy_server, "Proxy:80");

    const std::string text = file_text();
    // Unlike blank input, which clears the server, these non-blank values have no normal form and
    // must leave "Proxy:80" in place.
    for (const char* invalid : {"socks5://p:1080", "a:b:80", "proxy:0", "[fe80::1%3]:80"})
        EXPECT_FALSE(config::set_network_string("proxy_server", invalid)) << invalid;
    EXPECT_EQ(file_text(), text);
    EXPECT_EQ(config::network_settings().proxy_server, "Proxy:80");

    ASSERT_TRUE(config::set_network_string("proxy_server", " \t "));
    EXPECT_EQ(stored("network", "proxy_server"), "");
    EXPECT_EQ(config::network_settings().proxy_server, "");
    EXPECT_FALSE(config::set_network_string("proxy", "x:1"));
}

}  // namespace
