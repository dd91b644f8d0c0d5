#include "config/config.h"

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/diagnostic_log.h"
#include "config/settings_dump.h"
#include "config/settings_reader.h"
#include "platform/named_lock.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::read_file;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::write_file;
namespace fs = std::filesystem;

class ConfigTest : public testing::Test {
protected:
    ConfigTest()
        : config_env_("TARNWICK_IME_CONFIG_DIR", (root_ / "config").string()),
          runtime_env_("XDG_RUNTIME_DIR", root_.path().string()) {
        fs::create_directories(root_ / "data");
        config::reset_for_testing();
    }
    ~ConfigTest() override {
        config::set_clipboard_history_hooks({});
        config::reset_for_testing();
    }

    fs::path config_file() const { return root_ / "config" / "config.toml"; }
    fs::path catalogue_file() const { return root_ / "data" / "ai_providers.json"; }

    // Writes the file with a last-write time that differs from any earlier one.
    void write_config(const std::string& text) {
        write_file(config_file(), text);
        static auto stamp = fs::file_time_type::clock::now();
        stamp += std::chrono::seconds(1);
        fs::last_write_time(config_file(), stamp);
    }

    void start_with(const std::string& text) {
        write_config(text);
        config::initialize(data_);
    }

    TempDir root_;
    const app::DataPaths data_{root_ / "data"};
    ScopedEnv config_env_;
    ScopedEnv runtime_env_;
};

TEST_F(ConfigTest, EmptyFileLoadsTheDefaults) {
    start_with("");
    EXPECT_EQ(config::config_path(), config_file());
    EXPECT_EQ(config::page_size(), 9);
    EXPECT_THAT(config::fallback_fonts(), testing::ElementsAre("Noto Sans SC", "Microsoft YaHei"));
    EXPECT_EQ(config::shuangpin_schema(), "xiaohe");
    EXPECT_FALSE(config::reload_if_changed()) << "an unchanged file is not read again";
}

TEST_F(ConfigTest, MissingFileKeepsTheDefaults) {
    config::initialize(data_);
    EXPECT_EQ(config::page_size(), 9);
    EXPECT_FALSE(config::reload_if_changed());
    write_config("[appearance]\npage_size = 5");
    EXPECT_TRUE(config::reload_if_changed());
    EXPECT_EQ(config::page_size(), 5);
}

TEST_F(ConfigTest, SyntaxErrorKeepsThePreviousValuesUntilTheFileIsFixed) {
    start_with("[appearance]\npage_size = 5\n");
    ASSERT_EQ(config::page_size(), 5);

    write_config("[appearance]\npage_size = 7\nbroken = [\n");
    EXPECT_FALSE(config::reload_if_changed());
    EXPECT_EQ(config::page_size(), 5);
    EXPECT_FALSE(config::reload_if_changed()) << "still broken, tried again, still failing";
    EXPECT_EQ(config::page_size(), 5);

    write_config("[appearance]\npage_size = 7\n");
    EXPECT_TRUE(config::reload_if_changed());
    EXPECT_EQ(config::page_size(), 7);
    EXPECT_FALSE(config::reload_if_changed());
}

TEST_F(ConfigTest, InvalidateForcesTheNextCheckToLoad) {
    start_with("[appearance]\npage_size = 5\n");
    EXPECT_FALSE(config::reload_if_changed());
    config::invalidate();
    EXPECT_TRUE(config::reload_if_changed());
    EXPECT_FALSE(config::reload_if_changed());
}

TEST_F(ConfigTest, OwnWritesRememberedAsSeen) {
    start_with("");
    write_config("[appearance]\npage_size = 4\n");
    config::remember_config_file_time();
    EXPECT_FALSE(config::reload_if_changed());
    EXPECT_EQ(config::page_size(), 9);
}

TEST_F(ConfigTest, SettingsLockHeldElsewhereMakesTheLoadGiveUp) {
    start_with("[appearance]\npage_size = 5\n");
    write_config("[appearance]\npage_size = 6\n");

    // Each acquisition has its own descriptor, so a thread stands in for another process.
    std::atomic<bool> held{false};
    std::atomic<bool> done{false};
    std::thread holder([&] {
        auto lock = platform::NamedLock::acquire("Local\\TarnwickIme.ConfigFile", std::chrono::milliseconds(1000));
        held = lock.held();
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    EXPECT_FALSE(config::reload_if_changed());
    EXPECT_EQ(config::page_size(), 5);
    done = true;
    holder.join();

    EXPECT_TRUE(config::reload_if_changed());
    EXPECT_EQ(config::page_size(), 6);
}

TEST_F(ConfigTest, CatalogueIsCreatedTrackedAndRestored) {
    start_with("");
    ASSERT_TRUE(fs::exists(catalogue_file()));
    EXPECT_EQ(config::ai_assistant_settings().catalogue.size(), 12U);
    EXPECT_FALSE(config::reload_if_changed());

    fs::remove(catalogue_file());
    EXPECT_TRUE(config::reload_if_changed()) << "deleting the catalogue counts as a change";
    EXPECT_TRUE(fs::exists(catalogue_file()));
    EXPECT_FALSE(config::reload_if_changed());

    write_file(catalogue_file(), R"({"providers":[{"id":"mine","name":"Mine","endpoint":"https://m.example/v1"}]})");
    fs::last_write_time(catalogue_file(), fs::file_time_type::clock::now() + std::chrono::hours(1));
    write_config("[ai_assistant]\nprovider = \"mine\"\n");
    EXPECT_TRUE(config::reload_if_changed());
    const AiAssistantConfig ai = config::ai_assistant_settings();
    EXPECT_EQ(ai.provider, "mine");
    EXPECT_EQ(ai.endpoint, "https://m.example/v1");
    ASSERT_EQ(ai.catalogue.size(), 1U);
}

TEST_F(ConfigTest, BrokenCatalogueIsKeptBesideTheDefaults) {
    write_file(catalogue_file(), "{\"providers\": [ {\"id\": \"mine\", ");
    start_with("");
    EXPECT_EQ(config::ai_assistant_settings().catalogue.size(), 12U);
    const auto reloaded = ai_providers::load_catalogue(catalogue_file());
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->size(), 12U);
    bool kept = false;
    for (const auto& entry : fs::directory_iterator(root_ / "data")) {
        if (entry.path().filename().string().starts_with("ai_providers.json.corrupt-")) {
            kept = true;
            EXPECT_EQ(read_file(entry.path()), "{\"providers\": [ {\"id\": \"mine\", ");
        }
    }
    EXPECT_TRUE(kept);
}

TEST_F(ConfigTest, LanguageStateSurvivesOnlyAnUnchangedCycleAndMode) {
    start_with("[keybindings]\ntrilingual_cycle = true\n");
    EXPECT_TRUE(config::trilingual_cycle());
    config::set_language_state(2);
    EXPECT_EQ(config::effective_schema(), config::kSchemaJapanese);

    write_config("[keybindings]\ntrilingual_cycle = true\n[appearance]\npage_size = 4\n");
    ASSERT_TRUE(config::reload_if_changed());
    EXPECT_EQ(config::language_state(), 2);

    write_config("[keybindings]\ntrilingual_cycle = true\n[input]\nmode = \"japanese\"\n");
    ASSERT_TRUE(config::reload_if_changed());
    EXPECT_EQ(config::language_state(), 0);
    EXPECT_TRUE(config::japanese_mode_flag());
    EXPECT_EQ(config::active_language_name(), "japanese");
    EXPECT_EQ(config::effective_schema(), config::kSchemaJapanese);

    config::set_language_state(1);
    write_config("[input]\nmode = \"japanese\"\n");
    ASSERT_TRUE(config::reload_if_changed());
    EXPECT_EQ(config::language_state(), 0);
    EXPECT_FALSE(config::trilingual_cycle());
}

TEST_F(ConfigTest, ClipboardHistoryIsClearedOnFirstSightAndWhenTurnedOff) {
    int cleared = 0;
    std::vector<bool> listener;
    config::set_clipboard_history_hooks({[&] { ++cleared; }, [&](bool on) { listener.push_back(on); }});

    start_with("");
    EXPECT_EQ(cleared, 1);
    write_config("[general]\nfloating_toolbar = false\n");
    ASSERT_TRUE(config::reload_if_changed());
    EXPECT_EQ(cleared, 1) << "still off: not cleared again";
    write_config("[utility]\nclipboard_history = \"on\"\n");
    ASSERT_TRUE(config::reload_if_changed());
    EXPECT_EQ(cleared, 1);
    write_config("[utility]\nclipboard_history = false\n");
    ASSERT_TRUE(config::reload_if_changed());
    EXPECT_EQ(cleared, 2);
    EXPECT_THAT(listener, testing::ElementsAre(false, false, true, false));
}

TEST_F(ConfigTest, SnapshotsAndPolledFlags) {
    const auto before = config::translation_config();
    start_with(
        "[general]\ndiagnostic_log = true\ncandidate_translation_show_pos = false\n"
        "[statistics]\nenabled = true\n"
        "[translation]\nprovider = \"ai\"\n[ai_assistant]\ntoken_deepseek = \"tok\"\n"
        "[network]\nproxy_mode = \"custom\"\nproxy_server = \"proxy:8080\"\n"
        "[voice_input]\nlanguage = \"en\"\n"
        "[appearance]\ntsf_preedit_shuangpin_quanpin = true\n");
    EXPECT_TRUE(config::diagnostic_log());
    EXPECT_TRUE(::diagnostic_log::enabled()) << "the log switch follows the setting";
    EXPECT_FALSE(config::candidate_translation_show_pos());
    EXPECT_TRUE(config::statistics_enabled());

    const auto after = config::translation_config();
    EXPECT_EQ(before->provider, "tencent") << "an old snapshot keeps its values";
    EXPECT_EQ(after->provider, "ai");
    EXPECT_EQ(after->ai_provider, "deepseek");
    EXPECT_EQ(after->ai_token, "tok");
    EXPECT_EQ(config::network_settings().proxy_server, "proxy:8080");
    EXPECT_EQ(config::voice_input_settings().language, "en");
    EXPECT_EQ(config::tsf_preedit_mode(), "pinyin");

    write_config("[input]\nschema = \"wubi\"\n[appearance]\ntsf_preedit_shuangpin_quanpin = true\n");
    ASSERT_TRUE(config::reload_if_changed());
    EXPECT_EQ(config::tsf_preedit_mode(), "raw");
    EXPECT_FALSE(config::diagnostic_log());
}

TEST_F(ConfigTest, ReadersRunBesideReloads) {
    start_with("[appearance]\nfont = \"A\"\n");
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            const std::string font = config::font();
            EXPECT_TRUE(font == "A" || font == "B") << font;
        }
    });
    for (int i = 0; i < 20; ++i) {
        write_config(i % 2 ? "[appearance]\nfont = \"A\"\n" : "[appearance]\nfont = \"B\"\n");
        EXPECT_TRUE(config::reload_if_changed());
    }
    stop = true;
    reader.join();
}

// The shipped template must hold every key at the value the code gives an absent key.
class TemplateTest : public ConfigTest {
protected:
    static std::string template_text() {
        return read_file(testsupport::build_dir() / "bin" / "config.default.toml");
    }
};

TEST_F(TemplateTest, LoadsAsTheDefaults) {
    config::ReadContext context;
    context.catalogue = ai_providers::default_catalogue();
    const config::Settings from_template = config::read_settings(toml::parse(template_text()), context);
    const config::Settings from_nothing = config::read_settings(toml::table{}, context);
    const auto template_values = config::describe_settings(from_template);
    const auto default_values = config::describe_settings(from_nothing);
    ASSERT_EQ(template_values.size(), default_values.size());
    for (std::size_t i = 0; i < template_values.size(); ++i) {
        EXPECT_EQ(template_values[i].name, default_values[i].name);
        EXPECT_EQ(template_values[i].value, default_values[i].value) << template_values[i].name;
    }
    EXPECT_TRUE(from_template == from_nothing);
}

TEST_F(TemplateTest, ListsEveryKey) {
    const toml::table root = toml::parse(template_text());
    for (const config::SettingValue& value : config::describe_settings(config::Settings{})) {
        if (value.name == "ai_assistant.prompt") continue;  // follows the prompt in force
        const auto dot = value.name.find('.');
        const toml::table* section = root[value.name.substr(0, dot)].as_table();
        ASSERT_NE(section, nullptr) << value.name;
        EXPECT_TRUE(section->contains(value.name.substr(dot + 1))) << value.name;
    }
}

TEST_F(TemplateTest, EveryAccessorGivesItsDefault) {
    start_with(template_text());
    const config::Settings defaults;
#define CONFIG_BOOL(name, member) EXPECT_EQ(config::name(), defaults.member) << #name;
#define CONFIG_ATOMIC_BOOL(name, member) EXPECT_EQ(config::name(), defaults.member) << #name;
#define CONFIG_INT(name, member) EXPECT_EQ(config::name(), defaults.member) << #name;
#define CONFIG_DOUBLE(name, member) EXPECT_EQ(config::name(), defaults.member) << #name;
#define CONFIG_MASK(name, member) EXPECT_EQ(config::name(), defaults.member) << #name;
#define CONFIG_TEXT(name, member) EXPECT_EQ(config::name(), defaults.member) << #name;
#define CONFIG_LIST(name, member) EXPECT_EQ(config::name(), defaults.member) << #name;
#define CONFIG_HOTKEYS(name, member) EXPECT_EQ(config::name(), defaults.member) << #name;
#include "config/settings_accessors.inc"
#undef CONFIG_BOOL
#undef CONFIG_ATOMIC_BOOL
#undef CONFIG_INT
#undef CONFIG_DOUBLE
#undef CONFIG_MASK
#undef CONFIG_TEXT
#undef CONFIG_LIST
#undef CONFIG_HOTKEYS
    EXPECT_EQ(config::voice_input_settings().asr_endpoint, defaults.voice_input.asr_endpoint);
    TranslationConfig expected;
    expected.ai_provider = "deepseek";
    expected.ai_endpoint = defaults.ai_assistant.endpoint;
    expected.ai_model = defaults.ai_assistant.model;
    EXPECT_EQ(*config::translation_config(), expected);
}

}  // namespace
