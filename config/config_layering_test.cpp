/*
 * Drives the start-up handling of config.toml against real files in a private folder and checks
 * what is on disk afterwards as well as what the accessors return. A test typically lays out up to
 * three files, the folder's template, the base written at the last layering and the user's own
 * file, then calls config::initialize, which layers them, loads the result and seals credentials.
 * Whether a re-base happens depends on the base differing from the template, so each test sets the
 * base deliberately. The settings are process-wide, so fresh_settings has to run before another
 * initialize can stand for a new start. The tests at the end call the credential and key-list
 * helpers directly, without the fixture.
 */
#include "config/config_layering.h"

#include <sys/stat.h>

#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "config/config.h"
#include "config/credential_protection.h"
#include "config/private_folders_test_support.h"
#include "config/settings_schema.h"
#include "tests/support/fresh_settings.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::read_file;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::write_file;
namespace fs = std::filesystem;

// Expected files are compared with this text byte for byte, or by parts of it. The trailing
// comment on page_size shows whether a value was replaced inside its line, and [ai_assistant]
// comes last so that a line added to that table ends the file.
const std::string kTemplate =
    "# template v2\n"
    "[appearance]\n"
    "page_size = 9  # 3 to 9\n"
    "font_size = 16\n"
    "candidate_skin = \"fluent\"\n"
    "fallback_fonts = [\"Noto Sans SC\", \"Microsoft YaHei\"]\n"
    "[input]\n"
    "enumeration_comma_slash = true\n"
    "[utility]\n"
    "radical_mode = true\n"
    "[ai_assistant]\n"
    "token = \"\"\n";

class LayeringTest : public testing::Test, protected configtest::PrivateFolders {
protected:
    // The template has to be in the folder before initialize runs, because layering does nothing
    // without one. No config.toml or base is written here; each test chooses that state itself.
    LayeringTest() {
        fs::create_directories(root_ / "config");
        write_file(folder() / "config.default.toml", kTemplate);
        testsupport::fresh_settings();
    }
    // Settings outlive the fixture, so they are reset here to keep the next test from starting
    // with this one's values.
    ~LayeringTest() override { testsupport::fresh_settings(); }

    fs::path folder() const { return root_ / "config"; }
    fs::path config_file() const { return folder() / "config.toml"; }
    fs::path base_file() const { return folder() / "config.base.toml"; }

    // The order is whatever the directory iteration gives, so callers use the count, or the single
    // element once the count is known to be one.
    std::vector<fs::path> corrupt_copies() const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(folder()))
            if (entry.path().filename().string().starts_with("config.toml.corrupt-"))
                out.push_back(entry.path());
        return out;
    }

};

TEST_F(LayeringTest, MissingOrEmptyFileBecomesTheTemplate) {
    write_file(config_file(), "");
    config::initialize(data_);
    EXPECT_EQ(read_file(config_file()), kTemplate);
    EXPECT_EQ(read_file(base_file()), kTemplate);
    EXPECT_TRUE(config::settings_loaded());

    // The base goes too, so nothing of the first half can supply the text: a missing file has to
    // be built from the template just as an empty one was.
    fs::remove(config_file());
    fs::remove(base_file());
    config::layer_config_files();
    EXPECT_EQ(read_file(config_file()), kTemplate);
    EXPECT_EQ(read_file(base_file()), kTemplate);
}

TEST_F(LayeringTest, UnchangedTemplateLeavesTheFileAlone) {
    // The comment line and the missing template keys make a rewrite visible: any re-base would
    // bring in the template's lines.
    const std::string mine = "# my own\n[appearance]\npage_size = 5\n";
    write_file(config_file(), mine);
    // A base equal to the folder's template means that the template has not changed since the last
    // layering, so no re-base is due.
    write_file(base_file(), kTemplate);
    config::initialize(data_);
    EXPECT_EQ(read_file(config_file()), mine);
    EXPECT_EQ(config::page_size(), 5);
}

TEST_F(LayeringTest, InstalledTemplateIsBroughtIntoTheFolder) {
    // A newer program ships a template with a changed default and a new key.
    std::string newer = kTemplate;
    // The count 14 is the length of "font_size = 16", so the replacement changes that one value
    // and leaves the rest of the line.
    newer.replace(newer.find("font_size = 16"), 14, "font_size = 18");
    newer += "[statistics]\nenabled = true\n";
    const fs::path installed = root_ / "bin" / "config.default.toml";
    write_file(installed, newer);
    // The base is the older template. The user's page_size 5 differs from its 9 and is kept; the
    // user's font_size 16 equals its 16, so it counts as untouched and becomes 18.
    write_file(base_file(), kTemplate);
    write_file(config_file(), "[appearance]\npage_size = 5\nfont_size = 16\n");

    config::initialize(data_, installed);
    EXPECT_EQ(read_file(folder() / "config.default.toml"), newer);
    EXPECT_EQ(read_file(base_file()), newer);
    EXPECT_EQ(config::page_size(), 5) << "the user's value survives";
    EXPECT_EQ(config::font_size(), 18) << "an untouched default follows the new template";
    EXPECT_TRUE(config::statistics_enabled());

    // A template that cannot be used, or none, leaves the folder's copy alone.
    for (const std::string& unusable : {std::string("[appearance\n"), std::string()}) {
        // The first text has an unclosed table header and does not parse; the second is empty.
        // Neither may replace the good copy that the first start brought into the folder.
        write_file(installed, unusable);
        testsupport::fresh_settings();
        config::initialize(data_, installed);
        EXPECT_EQ(read_file(folder() / "config.default.toml"), newer);
        EXPECT_EQ(config::page_size(), 5);
    }
    // A path to no file at all is the third unusable case, with the same outcome.
    testsupport::fresh_settings();
    config::initialize(data_, root_ / "bin" / "missing.toml");
    EXPECT_EQ(read_file(folder() / "config.default.toml"), newer);
}

// Follows each kind of user value through one re-base: changed, untouched, kept, absent from both
// templates, and belonging to a table that is gone.
TEST_F(LayeringTest, RebaseKeepsChangedAndKeptValues) {
    const std::string old_template =
        "[appearance]\npage_size = 9\nfont_size = 14\ncandidate_skin = "
        "\"fluent\"\n[ai_assistant]\ntoken = \"\"\n";
    write_file(base_file(), old_template);
    write_file(
        config_file(),
        "[appearance]\npage_size = 5\nfont_size = 14\ncandidate_skin = \"fluent\"\nfont = \"A\"\n"
        "[utility]\nunicode_mode = false\n[gone]\nx = 1\n");
    config::initialize(data_);
    // The whole text is compared, so dropped lines count as well. The user's font "A" takes the
    // first place in fallback_fonts, while [gone] and the unicode_mode line do not reappear.
    // enumeration_comma_slash and radical_mode come out false although the template says true and
    // the user's file names neither.
    EXPECT_EQ(read_file(config_file()),
              "# template v2\n"
              "[appearance]\n"
              "page_size = 5  # 3 to 9\n"      // changed by the user
              "font_size = 16\n"               // equal to the old template: follows the new one
              "candidate_skin = \"fluent\"\n"  // kept key
              "fallback_fonts = [\"A\", \"Microsoft YaHei\"]\n"
              "[input]\n"
              "enumeration_comma_slash = false\n"
              "[utility]\n"
              "radical_mode = false\n"
              "[ai_assistant]\n"
              "token = \"\"\n");
    // The base has moved on to the template just applied, so the next start compares the user's
    // values with that one and not with the old text.
    EXPECT_EQ(read_file(base_file()), kTemplate);
}

TEST_F(LayeringTest, WithoutBaseEveryUserValueSurvives) {
    // An empty base text holds no keys, so the user's font_size counts as a key the base lacks and
    // is written in.
    const std::string rebased =
        config::rebase_user_texts(kTemplate, "[appearance]\nfont_size = 16\n", "");
    EXPECT_THAT(rebased, testing::HasSubstr("font_size = 16\n"));
    // With no user values the template returns byte for byte; enumeration_comma_slash, for one,
    // stays true here, unlike in the re-base above.
    EXPECT_EQ(config::rebase_user_texts(kTemplate, "", ""), kTemplate)
        << "no fix-ups for an empty user map";
}

TEST_F(LayeringTest, CorruptFileIsCopiedAsideAndRecovered) {
    // The line with three equals signs makes the whole text invalid TOML, so the values around it
    // have to be recovered without a full parse: page_size stands before it and the tokens after
    // it.
    const std::string corrupt =
        "[appearance]\npage_size = 4\nbroken = = =\n[ai_assistant]\ntoken_deepseek = "
        "\"plain-secret\"\n"
        "token_fake = \"FAKESECRET_1\"\n";
    write_file(config_file(), corrupt);
    config::initialize(data_);

    const auto copies = corrupt_copies();
    // An assertion, not an expectation, because copies[0] is read next.
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_file(copies[0]), corrupt);
    // The copy holds the tokens exactly as the user typed them, so it must be readable by the
    // owner alone.
    struct stat st {};
    ASSERT_EQ(::stat(copies[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string recovered = read_file(config_file());
    // The recovered 4 replaces the 9 inside the template's own line, which is why the trailing
    // comment is still there.
    EXPECT_THAT(recovered, testing::HasSubstr("page_size = 4  # 3 to 9\n"));
    EXPECT_THAT(recovered, testing::Not(testing::HasSubstr("FAKESECRET_1")));
    EXPECT_EQ(config::page_size(), 4);
    // The carried-over credential was sealed by the last start-up step and loads as plain text.
    const auto map = config::read_key_values(recovered);
    // The map holds raw value text, quotes included, hence the quote in front of the prefix below.
    const std::string stored = map.at(config::composite_key("ai_assistant", "token_deepseek"));
    EXPECT_THAT(stored, testing::StartsWith("\"dpapi:"));
    EXPECT_EQ(config::current_settings()->ai_assistant.token_by_provider.at("deepseek"),
              "plain-secret");
}

// A credential where the writer would never put one, outside any table or under a dotted key
// with a quoted part, is the user's all the same: it is carried over where it stood, and the one
// outside any table is sealed there.
TEST_F(LayeringTest, CredentialsOutsideTablesAndUnderOddKeysAreCarriedOver) {
    write_file(config_file(),
               "token = \"root-secret\"\n[ai_assistant]\ntoken_x.\"y z\" = \"dotted-secret\"\n");
    config::initialize(data_);
    const std::string rebased = read_file(config_file());
    // A key outside any table has to stand before the first header, or TOML would read it as part
    // of the table above it. That is why it comes directly after the template's comment line.
    EXPECT_THAT(rebased, testing::StartsWith("# template v2\ntoken = \"dpapi:"));
    const std::string sealed = toml::parse(rebased)["token"].value_or(std::string());
    EXPECT_EQ(credential::unprotect(sealed), "root-secret");
    // The dotted key is added to its table as the user wrote it, after the template's own empty
    // token line.
    EXPECT_THAT(rebased, testing::EndsWith("[ai_assistant]\ntoken = \"\"\ntoken_x.\"y z\" = \"dotted-secret\"\n"));
    EXPECT_EQ(read_file(base_file()), kTemplate) << "the re-base was saved";
    EXPECT_TRUE(config::settings_loaded());

    // A corrupt file keeps them too, beside what else can be read of it.
    const std::string corrupt = "token = \"root-secret\"\n[appearance]\npage_size = 4\nbroken = = =\n";
    write_file(config_file(), corrupt);
    fs::remove(base_file());
    // Only the layering runs here, not the sealing step that initialize performs later, so the
    // recovered token is still expected in plain text.
    config::layer_config_files();
    EXPECT_THAT(read_file(config_file()), testing::StartsWith("# template v2\ntoken = \"root-secret\"\n"));
    EXPECT_THAT(read_file(config_file()), testing::HasSubstr("page_size = 4  # 3 to 9\n"));
}

// A credential the loader reads under a quoted or a dotted key, or in an inline table, survives
// a rebuild at the place the loader reads it, and is sealed as every other; so is one outside
// any table.
TEST_F(LayeringTest, CredentialsUnderQuotedOrDottedKeysSurviveARebuildSealed) {
    // The two templates differ, and the old one is written as the base, so every case goes through
    // a re-base. The new one also adds the [ai_assistant] table, which gives some of the
    // credentials a template line to replace.
    const std::string old_template = "[custom_translation]\napi_key = \"\"\n";
    const std::string new_template =
        "# v3\n[custom_translation]\napi_key = \"\"\n[ai_assistant]\ntoken = \"\"\n";
    struct Case {
        const char* config;
        std::vector<std::string> path;  // where the rebuilt file holds it
        const char* plain;
    };
    const std::vector<std::string> custom = {"custom_translation", "api_key"};
    const Case cases[] = {
        {"[custom_translation]\n\"api_key\" = \"sk-quoted\"\n", custom, "sk-quoted"},
        {"custom_translation.api_key = \"sk-dotted\"\n", custom, "sk-dotted"},
        {"[ai_assistant]\n'token' = 'tk'\n", {"ai_assistant", "token"}, "tk"},
        {"\"token_quoted\" = \"tq\"\n", {"token_quoted"}, "tq"},
        {"api_key = \"sk-root\"\n", {"api_key"}, "sk-root"},
        {"custom_translation = { api_key = \"sk-inline\", endpoint = \"https://t.test\" }\n",
         custom, "sk-inline"},
        {"ai_assistant = { 'token' = 'tk-inline' }\n", {"ai_assistant", "token"}, "tk-inline"},
        {"[\"custom_translation\"]\napi_key = \"sk-header\"\n", custom, "sk-header"},
    };
    // All three files are written again for each case, since the run before it has moved the base
    // on and rewritten config.toml.
    for (const Case& c : cases) {
        write_file(folder() / "config.default.toml", new_template);
        write_file(base_file(), old_template);
        write_file(config_file(), c.config);
        testsupport::fresh_settings();
        config::initialize(data_);
        // Proof that the re-base took place. Without it the later checks could pass on a file that
        // was merely sealed where it stood.
        ASSERT_EQ(read_file(base_file()), new_template) << "rebuilt: " << c.config;

        const toml::table rebuilt = toml::parse(read_file(config_file()));
        // Steps down the path one key at a time; a path of one element skips the loop. A key that
        // is not there gives an empty view, so a lost credential reaches the checks as an empty
        // string.
        toml::node_view<const toml::node> value = rebuilt[c.path.front()];
        for (std::size_t i = 1; i < c.path.size(); ++i) value = value[c.path[i]];
        const std::string stored = value.value_or(std::string());
        EXPECT_TRUE(credential::is_protected(stored)) << c.config << "holds " << stored;
        EXPECT_EQ(credential::unprotect(stored), c.plain) << c.config;
        const auto settings = config::current_settings();
        // Credentials outside any table are checked in the file only; those at the two table paths
        // must also reach the loaded settings in plain text.
        if (c.path == custom) {
            EXPECT_EQ(settings->translation.custom.api_key, c.plain);
        }
        if (c.path.front() == "ai_assistant") {
            EXPECT_EQ(settings->ai_assistant.token, c.plain);
        }
    }
}

// A table header in quotes or with spaces names the same table to the loader, so the start-up
// pass seals its credentials in place, with no rebuild, and leaves the header as written.
TEST_F(LayeringTest, CredentialsUnderQuotedHeadersAreSealedInPlace) {
    struct Case {
        const char* header;
        std::vector<std::string> path;
        const char* plain;
    };
    const Case cases[] = {
        {"[\"ai_assistant\"]", {"ai_assistant", "token"}, "tk-quoted"},
        {"[ 'ai_assistant' ]  # mine", {"ai_assistant", "token"}, "tk-literal"},
        {"[\"voice_input\"]", {"voice_input", "asr_token_doubao"}, "sk-voice"},
    };
    for (const Case& c : cases) {
        // The [appearance] lines in front show whether the text ahead of the credential is left as
        // it was. With a template re-base they would be replaced by the template's.
        const std::string mine = "[appearance]\nfont_size = 15\n" + std::string(c.header) + "\n" +
                                 c.path.back() + " = \"" + c.plain + "\"\n";
        write_file(config_file(), mine);
        write_file(base_file(), kTemplate);  // no rebuild
        testsupport::fresh_settings();
        config::initialize(data_);

        const std::string sealed_text = read_file(config_file());
        // The comparison stops at the header because the sealed value after it is not known in
        // advance; it is parsed and opened separately below.
        EXPECT_THAT(sealed_text, testing::StartsWith("[appearance]\nfont_size = 15\n" +
                                                     std::string(c.header) + "\n"));
        // TOML treats a quoted header as the same name, so the plain table name in the path finds
        // the value.
        const toml::table sealed = toml::parse(sealed_text);
        const std::string stored = sealed[c.path[0]][c.path[1]].value_or(std::string());
        EXPECT_TRUE(credential::is_protected(stored)) << sealed_text;
        EXPECT_EQ(credential::unprotect(stored), c.plain) << c.header;
        const auto settings = config::current_settings();
        if (c.path[0] == "ai_assistant")
            EXPECT_EQ(settings->ai_assistant.token, c.plain);
        else
            EXPECT_EQ(settings->voice_input.asr_tokens.at("doubao"), c.plain);
    }
}

TEST_F(LayeringTest, OnlyTheNewestCorruptCopiesAreKept) {
    // backup_corrupt_config receives only the text, so the settings have to be initialized for
    // this test's folder first.
    config::initialize(data_);
    // Seven older copies plus the one made below are eight; with five kept, the three with the
    // oldest stamps go, the one ending in 00-000000 among them.
    for (int i = 0; i < 7; ++i)
        write_file(folder() / ("config.toml.corrupt-2020010" + std::to_string(i) + "-000000"), "x");
    config::backup_corrupt_config("y");
    const auto copies = corrupt_copies();
    EXPECT_EQ(copies.size(), 5u);
    EXPECT_FALSE(fs::exists(folder() / "config.toml.corrupt-20200100-000000"));
}

TEST(Credentials, RealAndPlaceholderValues) {
    // Values are passed as raw TOML text, so the quotes are part of the argument, and both quote
    // styles count.
    EXPECT_TRUE(config::has_real_credential(config::composite_key("x", "token_a"), "\"k\""));
    EXPECT_TRUE(config::has_real_credential(config::composite_key("x", "token"), "'dpapi:AAAA'"));
    EXPECT_FALSE(
        config::has_real_credential(config::composite_key("x", "token"), "\"<your token>\""));
    EXPECT_FALSE(config::has_real_credential(config::composite_key("x", "token"), "''"));
    // The key name decides as well: "token" and "token_a" are credential keys, "tokens" is not.
    EXPECT_FALSE(config::has_real_credential(config::composite_key("x", "tokens"), "\"k\""));
    // The outer key is no credential name; the token is found one table further down.
    EXPECT_TRUE(
        config::has_real_credential(config::composite_key("", "x"), "{ y = { token = 'k' } }"));
    EXPECT_FALSE(config::has_real_credential(config::composite_key("", "x"), "{ token = '<k>' }"));
    EXPECT_TRUE(config::is_kept_user_key(config::composite_key("niutrans", "enabled")));
    EXPECT_FALSE(config::is_kept_user_key(config::composite_key("appearance", "font")));
}

// The user's choices that a re-base never hands back to the template, and no other declared key.
TEST(Layering, KeptKeysAreTheUsersChoices) {
    const std::set<std::string> expected = {
        "general.emoji_mixed_input",     "general.candidate_translations",
        "input.default_ime_mode",        "appearance.candidate_window_layout",
        "appearance.candidate_skin",     "helpcode.shuangpin_helpcode",
        "helpcode.quanpin_helpcode",     "utility.emoji_mode",
        "utility.kaomoji_mode",          "voice_input.voice_input",
        "voice_input.doubao_enable_ddc", "ai_assistant.enabled",
        "tencent_tmt.enabled",           "niutrans.enabled",
    };
    // Goes through the whole key table and not just the expected names, so a key newly declared as
    // kept fails the comparison as surely as one that lost the mark.
    std::set<std::string> kept;
    for (const config::KeySpec& spec : config::key_table()) {
        const std::string composite = config::composite_key(spec.section, spec.key);
        if (config::is_kept_user_key(composite))
            kept.insert(std::string(spec.section) + "." + std::string(spec.key));
    }
    EXPECT_EQ(kept, expected);
    EXPECT_FALSE(config::is_kept_user_key(config::composite_key("custom_translation", "enabled")))
        << "a key of the same name in another table";
    EXPECT_FALSE(config::is_kept_user_key(config::composite_key("general", "no_such_key")));
}

TEST(Credentials, SealedValuesOpenOnlyUnderTheirKey) {
    // XDG_CONFIG_HOME decides where the key file lives, so each temporary home has a key of its
    // own. The sealed text is declared outside the inner scope to outlive the first home's
    // setting.
    TempDir home;
    std::optional<std::string> sealed;
    {
        ScopedEnv env("XDG_CONFIG_HOME", home.path().string());
        sealed = credential::protect("s3cret");
        ASSERT_TRUE(sealed);
        EXPECT_THAT(*sealed, testing::MatchesRegex("dpapi:[A-Za-z0-9+/]+=*"));
        EXPECT_EQ(credential::unprotect(*sealed), "s3cret");
        // Text without the prefix passes through unchanged, while a prefix with nothing or with
        // invalid base64 after it gives no value, so a caller can tell a plain value from one that
        // cannot be opened.
        EXPECT_EQ(credential::unprotect("plain"), "plain");
        EXPECT_EQ(credential::unprotect("dpapi:"), std::nullopt);
        EXPECT_EQ(credential::unprotect("dpapi:%%%"), std::nullopt);
        struct stat st {};
        ASSERT_EQ(::stat((home / "corvane-quennel" / "credential.key").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    TempDir other_home;
    ScopedEnv env("XDG_CONFIG_HOME", other_home.path().string());
    EXPECT_EQ(credential::unprotect(*sealed), std::nullopt) << "another user's key";
}

}  // namespace
