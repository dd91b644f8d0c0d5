/*
 * Checks the settings from the outside: loading and reloading config.toml and the provider
 * catalogue, the snapshots and polled flags readers see, and the one-time steps run at start-up.
 * Tests write a file, call initialize or reload_if_changed, then compare accessors, file text,
 * permissions or log lines. Reloading hinges on a file's last-write time or on an explicit
 * invalidate, so the fixture controls those times with care. The settings record is shared by the
 * whole process and is replaced before and after each fixture test. The last group compares the
 * shipped template with the defaults in the code, in both directions.
 */
#include "config/config.h"

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "app/diagnostic_log.h"
#include "config/private_folders_test_support.h"
#include "config/setters.h"
#include "config/settings.h"
#include "config/settings_dump.h"
#include "config/settings_reader.h"
#include "config/settings_record.h"
#include "config/text_setters.h"
#include "config/voice_providers.h"
#include "config/voice_writers.h"
#include "config/writer_test_fixture.h"
#include "platform/named_lock.h"
#include "tests/support/fresh_settings.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::read_file;
using testsupport::ScopedEnv;
using testsupport::write_file;
namespace fs = std::filesystem;

// Gives each test private folders and an untouched settings record. The record is reset on both
// sides because it is process-wide: the constructor guards against what ran earlier, the
// destructor against what runs later.
class ConfigTest : public testing::Test, protected configtest::PrivateFolders {
protected:
    ConfigTest() { testsupport::fresh_settings(); }
    ~ConfigTest() override { testsupport::fresh_settings(); }

    fs::path config_file() const { return root_ / "config" / "config.toml"; }
    fs::path catalogue_file() const { return root_ / "data" / "ai_providers.json"; }

    // Writes the file with a last-write time that differs from any earlier one.
    void write_config(const std::string& text) {
        // Two quick writes could otherwise carry the same time, and the second would look already
        // seen. The stamp is static, so it moves on by one second per call across all tests and
        // never repeats.
        write_file(config_file(), text);
        static auto stamp = fs::file_time_type::clock::now();
        stamp += std::chrono::seconds(1);
        fs::last_write_time(config_file(), stamp);
    }

    // No installed template is passed, so layering has nothing to build on and the text written
    // here is what gets loaded. Pass a clipboard control to observe the calls a load makes on it;
    // it has to outlive the loads that follow.
    void start_with(const std::string& text, config::ClipboardHistoryControl* clipboard = nullptr) {
        write_config(text);
        config::initialize(data_, {}, clipboard);
    }
};

// A fresh record put in force replaces whatever a run left behind, the values other threads poll
// and the log's copy of its switch included, and keeps only the data paths it was given.
TEST_F(ConfigTest, FreshRecordReplacesTheRunBeforeIt) {
    start_with("");
    ASSERT_TRUE(config::settings_loaded());
    // Everything is moved off its default first, and the assertions below confirm it, so that the
    // later checks cannot pass merely because nothing had changed.
    config::update_settings([](config::Settings& s) {
        s.general.diagnostic_log = true;
        s.input.mode = "japanese";
    });
    config::set_language_state(1);
    config::store_tsf_preedit_mode("pinyin");
    ASSERT_TRUE(config::diagnostic_log());
    ASSERT_TRUE(diagnostic_log::enabled());

    const app::DataPaths data{root_ / "other data"};
    config::SettingsRecord fresh;
    fresh.state.data = data;
    // The assignment alone has to reset the polled flags and the log's switch; no load runs
    // between it and the checks.
    config::settings_record() = std::move(fresh);

    EXPECT_FALSE(config::settings_loaded());
    EXPECT_TRUE(config::config_path().empty());
    EXPECT_EQ(config::data_paths().folder, data.folder);
    EXPECT_FALSE(config::diagnostic_log());
    EXPECT_FALSE(diagnostic_log::enabled());
    EXPECT_FALSE(config::japanese_mode_flag());
    EXPECT_EQ(config::current_settings()->input.mode, config::Settings{}.input.mode);
    EXPECT_EQ(config::language_state(), 0);
    EXPECT_EQ(config::effective_tsf_preedit(), config::TsfPreedit::raw);
    EXPECT_FALSE(config::reload_if_changed()) << "no configuration file to load";
}

TEST_F(ConfigTest, EmptyFileLoadsTheDefaults) {
    start_with("");
    EXPECT_EQ(config::config_path(), config_file());
    EXPECT_EQ(config::page_size(), 9);
    EXPECT_THAT(config::fallback_fonts(), testing::ElementsAre("Noto Sans SC", "Microsoft YaHei"));
    EXPECT_EQ(config::shuangpin_schema(), "xiaohe");
    // The first load recorded the file's time, so an immediate check finds nothing new.
    EXPECT_FALSE(config::reload_if_changed()) << "an unchanged file is not read again";
}

TEST_F(ConfigTest, MissingFileKeepsTheDefaults) {
    // Neither a file nor a template exists, so no config.toml is created and the defaults stay in
    // force.
    config::initialize(data_);
    EXPECT_EQ(config::page_size(), 9);
    EXPECT_FALSE(config::reload_if_changed());
    // A file appearing where there was none counts as a change. Its last line has no newline,
    // which must not matter.
    write_config("[appearance]\npage_size = 5");
    EXPECT_TRUE(config::reload_if_changed());
    EXPECT_EQ(config::page_size(), 5);
}

TEST_F(ConfigTest, SyntaxErrorKeepsThePreviousValuesUntilTheFileIsFixed) {
    start_with("[appearance]\npage_size = 5\n");
    ASSERT_EQ(config::page_size(), 5);

    // The 7 stands before the broken line and could be read on its own, yet page_size stays 5: a
    // load takes effect as a whole or not at all.
    write_config("[appearance]\npage_size = 7\nbroken = [\n");
    EXPECT_FALSE(config::reload_if_changed());
    EXPECT_EQ(config::page_size(), 5);
    EXPECT_FALSE(config::reload_if_changed()) << "still broken, tried again, still failing";
    EXPECT_EQ(config::page_size(), 5);

    // A failed load must not be recorded as seen. Once the text is valid again the next check
    // loads it, and the one after finds nothing to do.
    write_config("[appearance]\npage_size = 7\n");
    EXPECT_TRUE(config::reload_if_changed());
    EXPECT_EQ(config::page_size(), 7);
    EXPECT_FALSE(config::reload_if_changed());
}

TEST_F(ConfigTest, InvalidateForcesTheNextCheckToLoad) {
    start_with("[appearance]\npage_size = 5\n");
    EXPECT_FALSE(config::reload_if_changed());
    // The file is untouched, so only the announcement can make the next check load; that load also
    // uses it up, and the last check returns false.
    config::invalidate();
    EXPECT_TRUE(config::reload_if_changed());
    EXPECT_FALSE(config::reload_if_changed());
}

// A change announced without a candidate window: whichever reader comes next sees it, and only
// that first read goes to the file.
TEST_F(ConfigTest, InvalidateMakesTheNextReadOfAnyKindReload) {
    // One row per way of reading a setting. Each accessor has its own route to the values, so each
    // has to honour an announced change by itself.
    struct Case {
        const char* reader;
        const char* changed_text;
        std::function<std::string()> read;
        std::string expected;
    };
    // Every changed text sets a value other than the default, since the run starts from an empty
    // file and has to see a difference.
    const std::vector<Case> cases = {
        {"preedit mode", "[appearance]\ntsf_preedit_style = \"pinyin\"\n",
         [] { return config::tsf_preedit_mode(); }, "pinyin"},
        {"snapshot value", "[appearance]\npage_size = 5\n",
         [] { return std::to_string(config::page_size()); }, "5"},
        {"polled flag", "[general]\ndiagnostic_log = true\n",
         [] { return std::string(config::diagnostic_log() ? "on" : "off"); }, "on"},
        {"input mode", "[input]\nmode = \"japanese\"\n",
         [] { return std::string(config::japanese_mode_flag() ? "japanese" : "chinese"); },
         "japanese"},
        {"translation snapshot", "[translation]\nprovider = \"ai\"\n",
         [] { return config::translation_config()->provider; }, "ai"},
        {"parsed setting", "[input]\ncharacter_set = \"traditional\"\n",
         [] {
             return std::string(config::parsed_settings().character_set ==
                                        config::CharacterSet::traditional
                                    ? "traditional"
                                    : "simplified");
         },
         "traditional"},
        {"effective preedit", "[appearance]\ntsf_preedit_style = \"empty\"\n",
         [] { return std::string(config::tsf_preedit_name(config::effective_tsf_preedit())); },
         "empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reader);
        testsupport::fresh_settings();
        start_with("");
        const std::string before = c.read();
        // Guards the row itself: if the default already equalled the expected value, the checks
        // below would prove nothing.
        ASSERT_NE(before, c.expected);

        // Same last-write time: only the announcement tells the server.
        const fs::file_time_type stamp = fs::last_write_time(config_file());
        write_file(config_file(), c.changed_text);
        // Restoring the time hides the write from a check by last-write time, so the read below
        // still gives the old value.
        fs::last_write_time(config_file(), stamp);
        EXPECT_EQ(c.read(), before) << "nothing announced, nothing read";

        config::invalidate();
        EXPECT_EQ(c.read(), c.expected);
        EXPECT_TRUE(config::settings_loaded());

        // The file is emptied without an announcement. A reader that went to the file on each call
        // would fall back to the default here, so keeping the changed value proves that the
        // announcement was used up by one load.
        write_file(config_file(), "");
        fs::last_write_time(config_file(), stamp);
        EXPECT_EQ(c.read(), c.expected) << "one reload per announcement, not one per read";
    }
}

TEST_F(ConfigTest, OwnWritesRememberedAsSeen) {
    start_with("");
    // The write carries a newer time, which would normally trigger a reload.
    write_config("[appearance]\npage_size = 4\n");
    // Records the time without loading. The file now says 4 while the settings keep the default 9,
    // which shows that nothing was read.
    config::remember_config_file_time();
    EXPECT_FALSE(config::reload_if_changed());
    EXPECT_EQ(config::page_size(), 9);
}

// A save that lands while a load is under way (an editor writing as the server reads) is loaded
// at the next poll, not taken as already seen.
TEST_F(ConfigTest, AWriteDuringALoadIsLoadedAtTheNextPoll) {
    // Uses the listener call as a hook into the middle of a load, because the test has no other
    // way to write at that moment.
    struct Clipboard final : config::ClipboardHistoryControl {
        void clear_saved_history() override {}
        // Called late in every load: the write stands for one made during it.
        void set_listener_running(bool) override {
            // The hook is emptied before it runs, so it writes once; the loads after it find no
            // function and do nothing.
            if (write) std::exchange(write, {})();
        }
        std::function<void()> write;
    } clipboard;
    start_with("", &clipboard);
    // Set only after start_with, so the first load passes without a write.
    clipboard.write = [&] { write_config("[appearance]\npage_size = 4\n"); };
    write_config("[appearance]\npage_size = 6\n");
    // This load has already read 6 when the hook writes 4 with a later time. The time it records
    // must therefore be that of the text it read; recording the time at the end would mark the 4
    // as seen.
    ASSERT_TRUE(config::reload_if_changed());
    EXPECT_EQ(config::page_size(), 6);
    EXPECT_TRUE(config::reload_if_changed());
    EXPECT_EQ(config::page_size(), 4);
    // The second load had no write during it, so the file and the recorded time agree again.
    EXPECT_FALSE(config::reload_if_changed());
}

// A load that cannot get the settings lock returns false and keeps the old values, and must leave
// the change pending so that a later check picks it up.
TEST_F(ConfigTest, SettingsLockHeldElsewhereMakesTheLoadGiveUp) {
    start_with("[appearance]\npage_size = 5\n");
    write_config("[appearance]\npage_size = 6\n");

    // Each acquisition has its own descriptor, so a thread stands in for another process.
    std::atomic<bool> held{false};
    std::atomic<bool> done{false};
    std::thread holder([&] {
        // The name has to be the one the loader locks, or the two would not exclude each other.
        // The lock is released when the lambda returns.
        auto lock = platform::NamedLock::acquire("Local\\TarnwickIme.ConfigFile", std::chrono::milliseconds(1000));
        held = lock.held();
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    // Waits until the other thread really holds the lock; without this the reload could run first
    // and succeed.
    ASSERT_TRUE(testsupport::poll_until([&] { return held.load(); }));

    EXPECT_FALSE(config::reload_if_changed());
    EXPECT_EQ(config::page_size(), 5);
    // The join has to come before the next reload, as only the end of the thread guarantees that
    // the lock is free.
    done = true;
    holder.join();

    EXPECT_TRUE(config::reload_if_changed());
    EXPECT_EQ(config::page_size(), 6);
}

TEST_F(ConfigTest, CatalogueIsCreatedTrackedAndRestored) {
    // The data folder starts without a catalogue, and the first load creates one with the twelve
    // default providers.
    start_with("");
    ASSERT_TRUE(fs::exists(catalogue_file()));
    EXPECT_EQ(config::ai_assistant_settings().catalogue.size(), 12U);
    EXPECT_FALSE(config::reload_if_changed());

    // Removing the file changes no setting in config.toml, yet the check reports a change and the
    // load puts the defaults back.
    fs::remove(catalogue_file());
    EXPECT_TRUE(config::reload_if_changed()) << "deleting the catalogue counts as a change";
    EXPECT_TRUE(fs::exists(catalogue_file()));
    EXPECT_FALSE(config::reload_if_changed());

    write_file(catalogue_file(), R"({"providers":[{"id":"mine","name":"Mine","endpoint":"https://m.example/v1"}]})");
    // An hour ahead, so the time is sure to differ from the one recorded when the catalogue was
    // created moments ago.
    fs::last_write_time(catalogue_file(), fs::file_time_type::clock::now() + std::chrono::hours(1));
    write_config("[ai_assistant]\nprovider = \"mine\"\n");
    EXPECT_TRUE(config::reload_if_changed());
    const config::AiAssistantConfig ai = config::ai_assistant_settings();
    EXPECT_EQ(ai.provider, "mine");
    // config.toml names only the provider; the endpoint is looked up in the catalogue, which shows
    // that both files were read in the same load.
    EXPECT_EQ(ai.endpoint, "https://m.example/v1");
    ASSERT_EQ(ai.catalogue.size(), 1U);
}

TEST_F(ConfigTest, BrokenCatalogueIsKeptBesideTheDefaults) {
    // Written before the start, and cut off in the middle of an entry so that it is not valid
    // JSON.
    write_file(catalogue_file(), "{\"providers\": [ {\"id\": \"mine\", ");
    start_with("");
    EXPECT_EQ(config::ai_assistant_settings().catalogue.size(), 12U);
    // Reads the file back on its own: the defaults have to be on disk again, not just in memory.
    const auto reloaded = ai_providers::load_catalogue(catalogue_file());
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->size(), 12U);
    bool kept = false;
    for (const auto& entry : fs::directory_iterator(root_ / "data")) {
        if (entry.path().filename().string().starts_with("ai_providers.json.corrupt-")) {
            kept = true;
            // The copy keeps the user's broken text byte for byte, so nothing typed into it is
            // lost when the defaults take its place.
            EXPECT_EQ(read_file(entry.path()), "{\"providers\": [ {\"id\": \"mine\", ");
        }
    }
    EXPECT_TRUE(kept);
}

TEST_F(ConfigTest, LanguageStateSurvivesOnlyAnUnchangedCycleAndMode) {
    start_with("[keybindings]\ntrilingual_cycle = true\n");
    EXPECT_TRUE(config::trilingual_cycle());
    // State 2 of the cycle selects Japanese romaji without any change to the input mode in the
    // file.
    config::set_language_state(2);
    EXPECT_EQ(config::effective_schema(), schemes::SchemeType::JapaneseRomaji);

    // Only page_size differs, so the reload has no reason to touch the language the user switched
    // to.
    write_config("[keybindings]\ntrilingual_cycle = true\n[appearance]\npage_size = 4\n");
    ASSERT_TRUE(config::reload_if_changed());
    EXPECT_EQ(config::language_state(), 2);

    // The mode changed, so the state goes back to 0. The schema is still romaji, but now because
    // of the mode in the file and not because of the cycle state.
    write_config("[keybindings]\ntrilingual_cycle = true\n[input]\nmode = \"japanese\"\n");
    ASSERT_TRUE(config::reload_if_changed());
    EXPECT_EQ(config::language_state(), 0);
    EXPECT_TRUE(config::japanese_mode_flag());
    EXPECT_EQ(config::active_language_name(), "japanese");
    EXPECT_EQ(config::effective_schema(), schemes::SchemeType::JapaneseRomaji);

    config::set_language_state(1);
    // The mode stays japanese this time, but the cycle key is gone and falls back to off, which is
    // enough to reset state 1 to 0.
    write_config("[input]\nmode = \"japanese\"\n");
    ASSERT_TRUE(config::reload_if_changed());
    EXPECT_EQ(config::language_state(), 0);
    EXPECT_FALSE(config::trilingual_cycle());
}

TEST_F(ConfigTest, ClipboardHistoryIsClearedOnFirstSightAndWhenTurnedOff) {
    // Counts the clearing and records each listener call, so the test can tell a repeated clear
    // from a repeated switch.
    struct Clipboard final : config::ClipboardHistoryControl {
        void clear_saved_history() override { ++cleared; }
        void set_listener_running(bool on) override { listener.push_back(on); }
        int cleared = 0;
        std::vector<bool> listener;
    } clipboard;
    int& cleared = clipboard.cleared;
    std::vector<bool>& listener = clipboard.listener;

    // History is off by default, and the first load has no earlier state to compare with, so it
    // clears whatever an earlier run may have saved.
    start_with("", &clipboard);
    EXPECT_EQ(cleared, 1);
    write_config("[general]\nfloating_toolbar = false\n");
    ASSERT_TRUE(config::reload_if_changed());
    EXPECT_EQ(cleared, 1) << "still off: not cleared again";
    // The text "on" is accepted as true here, and turning history on does not clear it.
    write_config("[utility]\nclipboard_history = \"on\"\n");
    ASSERT_TRUE(config::reload_if_changed());
    EXPECT_EQ(cleared, 1);
    // Going from on to off is the second case that clears, taking the count from 1 to 2.
    write_config("[utility]\nclipboard_history = false\n");
    ASSERT_TRUE(config::reload_if_changed());
    EXPECT_EQ(cleared, 2);
    // One listener call for each of the four loads, whether or not the value changed.
    EXPECT_THAT(listener, testing::ElementsAre(false, false, true, false));
}

TEST_F(ConfigTest, SnapshotsAndPolledFlags) {
    // Taken before the start and held across the load, to show that a load publishes a new
    // snapshot and does not alter the one a caller still holds.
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
    // The text sets no AI provider, so the default deepseek applies, and token_deepseek is the key
    // its token comes from.
    EXPECT_EQ(after->ai_provider, "deepseek");
    EXPECT_EQ(after->ai_token, "tok");
    EXPECT_EQ(config::network_settings().proxy_server, "proxy:8080");
    EXPECT_EQ(config::voice_input_settings().language, "en");
    // The preedit style is not set directly: tsf_preedit_shuangpin_quanpin together with the
    // default schema gives pinyin.
    EXPECT_EQ(config::tsf_preedit_mode(), "pinyin");

    // The same option stays on, but with the wubi schema the preedit is raw. The diagnostic_log
    // line is gone, which has to turn the log off again.
    write_config("[input]\nschema = \"wubi\"\n[appearance]\ntsf_preedit_shuangpin_quanpin = true\n");
    ASSERT_TRUE(config::reload_if_changed());
    EXPECT_EQ(config::tsf_preedit_mode(), "raw");
    EXPECT_FALSE(config::diagnostic_log());
    EXPECT_FALSE(::diagnostic_log::enabled()) << "a reload sets the switch again";
}

// A reader on another thread must see one complete value or the other while the file alternates
// between A and B, never a mixture and never the default.
TEST_F(ConfigTest, ReadersRunBesideReloads) {
    start_with("[appearance]\nfont = \"A\"\n");
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            const std::string font = config::font();
            EXPECT_TRUE(font == "A" || font == "B") << font;
        }
    });
    // Starts from A and writes B on even rounds and A on odd ones, so each of the twenty loads
    // changes the value, and the advancing file time makes each check load.
    for (int i = 0; i < 20; ++i) {
        write_config(i % 2 ? "[appearance]\nfont = \"A\"\n" : "[appearance]\nfont = \"B\"\n");
        EXPECT_TRUE(config::reload_if_changed());
    }
    stop = true;
    reader.join();
}

// Permission bits including set-id and sticky, or 0 when the path cannot be examined. As 0 matches
// no expected mode, a missing folder fails the comparison.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Folders the settings create are owner-only from the first mkdir, whatever the umask lets by.
TEST_F(ConfigTest, NewFoldersAreOwnerOnlyFromTheStart) {
    // Under this mask a plain mkdir with mode 0777 would leave 0755, so 0700 can only come from
    // the code asking for it. The old mask is put back afterwards because it applies to the whole
    // process.
    const mode_t old_mask = ::umask(022);
    {
        // Two levels are missing, and both the parent and the folder itself have to be private.
        // The variable is restored at the end of the block, so the second half uses the fixture's
        // folder again.
        ScopedEnv config_env("TARNWICK_IME_CONFIG_DIR", (root_ / "fresh" / "config").string());
        config::initialize(data_);
    }
    testsupport::fresh_settings();
    // A data folder apart from the configuration folder is first made by the catalogue.
    write_config("");
    config::initialize(app::DataPaths{root_ / "other" / "data"});
    ::umask(old_mask);
    EXPECT_EQ(mode_of(root_ / "fresh"), 0700u);
    EXPECT_EQ(mode_of(root_ / "fresh" / "config"), 0700u);
    // Asserted first: the catalogue's presence shows that this start did create the folders whose
    // modes are checked next.
    ASSERT_TRUE(fs::exists(root_ / "other" / "data" / "ai_providers.json"));
    EXPECT_EQ(mode_of(root_ / "other"), 0700u);
    EXPECT_EQ(mode_of(root_ / "other" / "data"), 0700u);
}

// A fresh install: nothing but the template installed beside the executables.
TEST_F(ConfigTest, FreshInstallStartsFromTheInstalledTemplate) {
    // The template that the build places beside the executables, not a text made up for the test,
    // so the shipped file itself has to load.
    const fs::path installed = testsupport::build_dir() / "bin" / "config.default.toml";
    config::initialize(data_, installed);
    ASSERT_TRUE(config::settings_loaded());
    // With no user values to write in, the new config.toml is the template byte for byte.
    EXPECT_EQ(read_file(config_file()), read_file(installed));
    EXPECT_EQ(mode_of(config_file()), 0600u);
    EXPECT_EQ(mode_of(root_ / "config"), 0700u);

    // A setting made by the user has to survive the next start. The template is unchanged then, so
    // there is nothing to re-base and 14 stays.
    ASSERT_TRUE(config::set_setting_from_text("appearance.font_size", "14").accepted);
    testsupport::fresh_settings();
    config::initialize(data_, installed);
    EXPECT_EQ(config::font_size(), 14);
}

// Start-up can neither save config.toml through a link that leads nowhere (a folder not mounted
// yet), round in a loop or to a FIFO, nor load it, and the log's switch lives in that file: why
// the save was refused waits for a load to read the switch, and is logged only when it is on.
TEST_F(ConfigTest, StartUpSaveRefusalsWaitForTheLogSwitch) {
    const fs::path installed = testsupport::build_dir() / "bin" / "config.default.toml";
    // Resolved with canonical because the expected messages contain this path as text; a temporary
    // folder that itself lies behind a link would otherwise be spelled differently.
    const fs::path dotfiles = fs::canonical(root_.path()) / "dotfiles";
    const fs::path mine = dotfiles / "config.toml";
    // Each case makes config.toml an unusable link and gives the exact reason expected, both as
    // the load failure and in the log.
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string why;
    };
    const Case cases[] = {
        {"dangling link", [&] { fs::create_symlink(mine, config_file()); },
         "it links to " + mine.string() + ", which does not exist"},
        {"loop",
         [&] {
             // The two links point at each other, so following them never reaches a file.
             fs::create_symlink(dotfiles / "loop.toml", config_file());
             fs::create_symlink(config_file(), dotfiles / "loop.toml");
         },
         "its links go round in a loop or run longer than 40"},
        {"FIFO",
         [&] {
             // The FIFO sits behind a link, so the reason has to name the target and not
             // config.toml. It must be refused without being opened for reading, as that would
             // block with no writer at the other end.
             ASSERT_EQ(::mkfifo(mine.c_str(), 0600), 0);
             fs::create_symlink(mine, config_file());
         },
         mine.string() + " is not a regular file"},
    };
    for (const Case& c : cases) {
        // Each case runs with the log on and off, since the same refusal must be logged in the one
        // and stay silent in the other.
        for (const bool on : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.name << ", log " << on);
            testsupport::fresh_settings();
            // Both folders are rebuilt from nothing, because the run before left a working link
            // and a loaded file behind.
            fs::remove_all(root_ / "config");
            fs::remove_all(dotfiles);
            fs::create_directories(root_ / "config");
            fs::create_directories(dotfiles);
            c.make();
            testsupport::LogCapture log;
            config::initialize(data_, installed);
            EXPECT_FALSE(config::settings_loaded());
            // The load fails for the same reason as the save, so one text serves for both checks.
            EXPECT_EQ(config::settings_load_failure(), c.why);
            EXPECT_EQ(log.count("cannot save"), 0u) << "the switch is not known yet";

            // The folder is mounted, or the link mended.
            fs::remove_all(dotfiles);
            fs::create_directories(dotfiles);
            // Removes the link and not what it points to. The dotfiles folder was emptied above,
            // so a regular file can take the place of whatever the link led to.
            fs::remove(config_file());
            write_file(mine, std::string("[general]\ndiagnostic_log = ") + (on ? "true" : "false") + "\n");
            fs::create_symlink(mine, config_file());
            // This first successful load learns the switch, clears the failure text and settles
            // the refusal held since start-up: one log line when the switch is on, none when it is
            // off.
            ASSERT_TRUE(config::load_settings());
            EXPECT_EQ(config::settings_load_failure(), "");
            EXPECT_EQ(log.count("cannot save " + config_file().string() + ": " + c.why), on ? 1u : 0u);
        }
    }
}

// ---- start-up steps after the first load ----

class StartupTest : public writertest::WriterTest {
protected:
    // Returned by value, so each call shows the settings at that moment and a copy kept by a test
    // is not changed by a later restart.
    static config::VoiceInputConfig voice() { return config::voice_input_settings(); }
    // What a new process would do with the same files.
    void restart() {
        // Dropping the record while leaving the files alone is what makes this a restart: only
        // what was saved can come back.
        testsupport::fresh_settings();
        config::initialize(data_);
    }
    void restart_with(const std::string& text) {
        // The reset comes first so that the start-up steps run again in full on the new text, as
        // they would in a new process.
        testsupport::fresh_settings();
        start_with(text);
    }
    // The separate voice settings file that a start imports from when it is usable.
    fs::path older_voice_file() const {
        return root_ / "local" / "TarnwickVoiceInput" / "config.toml";
    }
    // The raw value text of a key as it stands in the file.
    std::string raw(const std::string& section, const std::string& key) const {
        // An absent key gives an empty text, while a key set to an empty string gives two quote
        // characters, so callers can tell the two apart.
        const auto map = config::read_key_values(file_text());
        const auto it = map.find(config::composite_key(section, key));
        return it == map.end() ? std::string() : it->second;
    }
};

TEST_F(StartupTest, TokenUnderTheOlderKeyMovesToItsProvidersKeySealed) {
    // The provider is spelled with capitals here, while the per-provider key expected below is in
    // lower case, so the name has to be normalised before the key is built.
    start_with(
        "[voice_input]\nasr_provider = \"SiliconFlow\"\nasr_token = \"sk-asr\"\n"
        "polish_provider = \"deepseek\"\npolish_token = \"sk-polish\"\n");
    // The token is copied and the older key stays; the loop below requires all four keys to be
    // sealed.
    EXPECT_EQ(stored("voice_input", "asr_token_siliconflow"), "sk-asr");
    EXPECT_EQ(stored("voice_input", "polish_token_deepseek"), "sk-polish");
    for (const char* key :
         {"asr_token", "asr_token_siliconflow", "polish_token", "polish_token_deepseek"})
        EXPECT_THAT(raw("voice_input", key), testing::StartsWith("\"dpapi:")) << key;
    // Base64 has no hyphen, so sealed text cannot contain "sk-" by chance; a match would be a
    // token in plain text.
    EXPECT_THAT(file_text(), testing::Not(testing::HasSubstr("sk-")))
        << "no token left in the clear";
    EXPECT_EQ(voice().asr_token, "sk-asr");
    EXPECT_EQ(voice().asr_tokens.at("siliconflow"), "sk-asr");
    EXPECT_EQ(voice().polish_token, "sk-polish");

    // Compared as whole text: a second start that sealed or copied anything again would change the
    // file.
    const std::string settled = file_text();
    restart();
    EXPECT_EQ(file_text(), settled) << "nothing left to move at the next start";
}

TEST_F(StartupTest, NoTokenToMoveWritesNoProviderKey) {
    // Three reasons not to copy the token: the provider has its own already, there is no such key
    // for the provider, or the value is not a real token.
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"the provider's own token wins",
         "[voice_input]\nasr_provider = \"doubao\"\nasr_token = \"older\"\nasr_token_doubao = "
         "\"own\"\n"},
        {"an unlisted provider has no key of its own",
         "[voice_input]\nasr_provider = \"homegrown\"\nasr_token = \"t\"\n"},
        {"a placeholder is not a token",
         "[voice_input]\nasr_provider = \"groq\"\nasr_token = \"<your token>\"\n"},
    };
    // Only the key names are compared, as start-up may still seal the values of the tokens that
    // are there.
    const auto keys_of = [](const std::string& text) {
        std::vector<std::string> keys;
        for (const auto& entry : config::read_key_values(text)) keys.push_back(entry.first);
        return keys;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart_with(c.text);
        EXPECT_EQ(keys_of(file_text()), keys_of(c.text));
    }
    // Refers to the last row: the placeholder stays in the file as written, but the loaded token
    // is empty, so it is not used as a credential.
    EXPECT_EQ(stored("voice_input", "asr_token"), "<your token>");
    EXPECT_EQ(voice().asr_token, "");
}

// Without the move, switching away wrote the new provider's empty token over the only copy.
TEST_F(StartupTest, CredentialSurvivesAProviderSwitchAndBack) {
    // The first start copies the token to siliconflow's own key, which is what makes the rest
    // possible.
    start_with("[voice_input]\nasr_provider = \"siliconflow\"\nasr_token = \"sk-keep\"\n");
    ASSERT_TRUE(config::set_voice_input_string("asr_provider", "doubao"));
    restart();
    // No token was ever stored for doubao, so switching to it leaves an empty one in force.
    EXPECT_EQ(voice().asr_token, "");
    ASSERT_TRUE(config::set_voice_input_string("asr_provider", "siliconflow"));
    restart();
    // Switching back takes the token from siliconflow's own key and puts it under the general key
    // again, sealed in both places.
    EXPECT_EQ(voice().asr_token, "sk-keep");
    EXPECT_EQ(stored("voice_input", "asr_token"), "sk-keep");
    EXPECT_EQ(stored("voice_input", "asr_token_siliconflow"), "sk-keep");
    EXPECT_THAT(file_text(), testing::Not(testing::HasSubstr("sk-keep")));
}

TEST_F(StartupTest, RetiredSiliconflowModelIsReplaced) {
    const std::string fresh = voice::default_asr_model("siliconflow");
    // Makes sure the replacement differs from the retired name; otherwise the checks below would
    // pass without any replacement.
    ASSERT_NE(fresh, "TeleAI/TeleSpeechASR");
    start_with(
        "[voice_input]\nasr_provider = \"SiliconFlow\"\nasr_model = \"TeleAI/TeleSpeechASR\"\n");
    EXPECT_EQ(voice().asr_model, fresh);
    EXPECT_EQ(stored("voice_input", "asr_model"), fresh);

    const struct {
        const char* provider;
        const char* model;
    } kept[] = {{"groq", "TeleAI/TeleSpeechASR"},
                {"siliconflow", "teleai/telespeechasr"},
                {"siliconflow", "other"}};
    for (const auto& c : kept) {
        const std::string text = std::string("[voice_input]\nasr_provider = \"") + c.provider +
                                 "\"\nasr_model = \"" + c.model + "\"\n";
        restart_with(text);
        EXPECT_EQ(voice().asr_model, c.model) << c.provider;
        // The text holds no token to seal, so any difference would come from the model step and
        // the bytes must be unchanged.
        EXPECT_EQ(file_text(), text) << c.provider;
    }
}

TEST_F(StartupTest, OlderVoiceSettingsAreImportedAndInForce) {
    // The older file uses other table and key names, so the import has to map them. Its single
    // notification_sound sets both start_sound and end_sound.
    write_file(older_voice_file(),
               "[asr_api]\nprovider = \"groq\"\ntoken = \"gsk-old\"\nendpoint = "
               "\"https://asr.example/v1\"\n"
               "[polish_api]\nprovider = \"deepseek\"\ntoken = \"dsk-old\"\nendpoint = "
               "\"https://chat.example/v1\"\n"
               "[settings]\nlanguage = \"en\"\nnotification_sound = false\npolish_text = true\n");
    // No token is in force in config.toml, which is the condition for importing at all.
    start_with("[voice_input]\nvoice_input = true\n");
    const config::VoiceInputConfig v = voice();
    EXPECT_EQ(v.asr_provider, "groq");
    EXPECT_EQ(v.asr_token, "gsk-old");
    EXPECT_EQ(v.asr_endpoint, "https://asr.example/v1");
    EXPECT_EQ(v.polish_provider, "deepseek");
    EXPECT_EQ(v.polish_token, "dsk-old");
    EXPECT_EQ(v.polish_endpoint, "https://chat.example/v1");
    EXPECT_EQ(v.language, "en");
    EXPECT_FALSE(v.start_sound);
    EXPECT_FALSE(v.end_sound);
    EXPECT_TRUE(v.polish_text);
    // The imported token also reaches the per-provider key, so it survives a later switch of
    // provider.
    EXPECT_EQ(v.asr_tokens.at("groq"), "gsk-old");

    // The raw texts show that the import was written to the file with the right TOML types: quoted
    // strings and bare booleans. Tokens are left out here because they are sealed, and are checked
    // through stored below.
    const std::pair<const char*, const char*> written[] = {
        {"asr_provider", "\"groq\""},
        {"asr_endpoint", "\"https://asr.example/v1\""},
        {"polish_provider", "\"deepseek\""},
        {"polish_endpoint", "\"https://chat.example/v1\""},
        {"language", "\"en\""},
        {"start_sound", "false"},
        {"end_sound", "false"},
        {"polish_text", "true"},
    };
    for (const auto& [key, value] : written) EXPECT_EQ(raw("voice_input", key), value) << key;
    EXPECT_EQ(stored("voice_input", "asr_token"), "gsk-old");
    EXPECT_EQ(stored("voice_input", "polish_token"), "dsk-old");
    EXPECT_EQ(stored("voice_input", "asr_token_groq"), "gsk-old");
    EXPECT_EQ(stored("voice_input", "polish_token_deepseek"), "dsk-old");
    // "sk-old" is part of both "gsk-old" and "dsk-old", so this one check covers both tokens.
    EXPECT_THAT(file_text(), testing::Not(testing::HasSubstr("sk-old")));

    // A token is now in force, so the older file, which is still there, must not be imported a
    // second time.
    restart();
    EXPECT_EQ(voice(), v) << "the next start imports nothing more";
}

TEST_F(StartupTest, ImportTakesDefaultsForMissingOrMistypedValues) {
    // The provider is a number and the sound switch a text, so both count as not given. The token
    // alone is usable, and that is enough for the import to go ahead.
    write_file(
        older_voice_file(),
        "[asr_api]\ntoken = \"t-1\"\nprovider = 7\n[settings]\nnotification_sound = \"no\"\n");
    start_with("[voice_input]\n");
    const config::VoiceInputConfig defaults;
    const config::VoiceInputConfig v = voice();
    // A missing or mistyped provider becomes siliconflow for the import, which is not the doubao
    // that applies when nothing is imported.
    EXPECT_EQ(v.asr_provider, "siliconflow");
    EXPECT_EQ(v.asr_token, "t-1");
    EXPECT_EQ(v.asr_endpoint, defaults.asr_endpoint) << "the endpoint in force before the import";
    EXPECT_EQ(v.polish_provider, "siliconflow");
    EXPECT_EQ(v.polish_token, "");
    EXPECT_EQ(v.language, "zh-cn");
    EXPECT_TRUE(v.start_sound);
    EXPECT_TRUE(v.end_sound);
    EXPECT_FALSE(v.polish_text);
    // The missing token is written as an empty string, so the key exists in the file but holds
    // nothing.
    EXPECT_EQ(raw("voice_input", "polish_token"), "\"\"");
}

TEST_F(StartupTest, NothingIsImportedFromAnUnusableOlderFile) {
    // Each row has one reason to refuse the import. Where the older file can be read it names
    // groq, so an import that went ahead by mistake would show in the provider.
    const struct {
        const char* name;
        std::optional<std::string> older;  // nullopt: no file
        const char* config;
    } cases[] = {
        {"no older file", std::nullopt, "[voice_input]\nlanguage = \"auto\"\n"},
        {"does not parse", "[asr_api\ntoken = \"t\"\n", "[voice_input]\nlanguage = \"auto\"\n"},
        {"empty token", "[asr_api]\ntoken = \"\"\nprovider = \"groq\"\n",
         "[voice_input]\nlanguage = \"auto\"\n"},
        {"token not a string", "[asr_api]\ntoken = 5\nprovider = \"groq\"\n",
         "[voice_input]\nlanguage = \"auto\"\n"},
        {"a token is already in force", "[asr_api]\ntoken = \"t\"\nprovider = \"groq\"\n",
         "[voice_input]\nlanguage = \"auto\"\nasr_token_doubao = \"mine\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous row's older file would otherwise still be there for a row that wants none.
        fs::remove(older_voice_file());
        if (c.older) write_file(older_voice_file(), *c.older);
        restart_with(c.config);
        // doubao and "auto" are what config.toml gives by itself; groq or another language would
        // mean that something was taken from the older file.
        EXPECT_EQ(voice().asr_provider, "doubao");
        EXPECT_EQ(voice().language, "auto");
        // The last row has a token in force, and start-up seals it, which changes the text. Only
        // the rows without a token can require the file to be untouched.
        if (voice().asr_token.empty()) {
            EXPECT_EQ(file_text(), c.config);
        }
    }
}

// The shipped template must hold every key at the value the code gives an absent key.
class TemplateTest : public ConfigTest {
protected:
    static std::string template_text() {
        return read_file(testsupport::build_dir() / "bin" / "config.default.toml");
    }
};

TEST_F(TemplateTest, LoadsAsTheDefaults) {
    // Both reads share one context with the default catalogue, so values looked up there are the
    // same on both sides and any difference comes from the template.
    config::ReadContext context;
    context.catalogue = ai_providers::default_catalogue();
    const config::Settings from_template = config::read_settings(toml::parse(template_text()), context);
    // An empty table stands for a file with no keys, so every value is the one the code gives an
    // absent key.
    const config::Settings from_nothing = config::read_settings(toml::table{}, context);
    const auto template_values = config::describe_settings(from_template);
    const auto default_values = config::describe_settings(from_nothing);
    // Asserted because the loop walks both lists by the same index. Comparing value by value first
    // names the key that differs, which the comparison of whole records at the end cannot do.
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
        // The name is split at its first dot: "appearance.page_size" gives the table "appearance"
        // and the key "page_size".
        const auto dot = value.name.find('.');
        const toml::table* section = root[value.name.substr(0, dot)].as_table();
        // A missing table gives a null pointer, so the test has to stop here before the key is
        // looked up.
        ASSERT_NE(section, nullptr) << value.name;
        EXPECT_TRUE(section->contains(value.name.substr(dot + 1))) << value.name;
    }
}

// A template value as the dump shows values (compact JSON); null for what no key holds.
nlohmann::json template_value(const toml::node& node) {
    // Each cast gives null for any other type, so the first match decides. Integers and
    // floating-point numbers are kept apart because they print differently: 1 and 1.0.
    if (const auto* flag = node.as_boolean()) return flag->get();
    if (const auto* integer = node.as_integer()) return integer->get();
    if (const auto* number = node.as_floating_point()) return number->get();
    if (const auto* text = node.as_string()) return text->get();
    // Starts as an empty array and not as null, so that an empty list in the template prints as []
    // like a default list.
    nlohmann::json list = nlohmann::json::array();
    if (const auto* array = node.as_array())
        for (const toml::node& element : *array) list.push_back(template_value(element));
    return node.is_array() ? list : nlohmann::json();
}

TEST_F(TemplateTest, HoldsEveryDeclaredKeyAtItsDefaultAndNothingElse) {
    // The declared keys at their defaults: a default record, plus the per-provider keys, whose
    // entries a load creates.
    config::ReadContext context;
    context.catalogue = ai_providers::default_catalogue();
    std::map<std::string, std::string> declared;
    // Two passes fill one map. The first, through a load, brings in the per-provider keys; the
    // second overwrites the names both share with the plain record's defaults, so what a load
    // derives from other keys does not count as the default.
    for (const config::SettingValue& value : config::describe_settings(config::read_settings({}, context)))
        declared[value.name] = value.value;
    for (const config::SettingValue& value : config::describe_settings(config::Settings{}))
        declared[value.name] = value.value;
    declared.erase("ai_assistant.prompt");  // follows the prompt in force, so it has no template line
    // Left empty so that the loader decides them from other keys.
    declared["voice_input.doubao_auth_mode"] = "\"\"";
    // The expected values are JSON text, so an empty string is written as two quote characters.
    declared["translation.provider"] = "\"\"";

    std::set<std::string> in_template;
    for (const auto& [section, table] : toml::parse(template_text())) {
        // A key outside any table would have no section name to look up, so the template must
        // consist of tables only.
        ASSERT_TRUE(table.is_table()) << section.str();
        for (const auto& [key, node] : *table.as_table()) {
            const std::string name = std::string(section.str()) + "." + std::string(key.str());
            in_template.insert(name);
            const auto it = declared.find(name);
            if (it == declared.end()) {
                ADD_FAILURE() << name << " is in the template but not declared";
                // Reports the stray key and goes on, so that one run lists all of them and the
                // missing iterator is not used below.
                continue;
            }
            EXPECT_EQ(template_value(node).dump(), it->second) << name;
        }
    }
    // The other direction: the loop above finds undeclared keys and wrong values, this one finds
    // declared keys the template lacks.
    for (const auto& [name, value] : declared) EXPECT_TRUE(in_template.contains(name)) << name << " is missing";
}

TEST_F(TemplateTest, EveryAccessorGivesItsDefault) {
    // The template itself is loaded as config.toml, so the accessors are checked on the path a
    // real start takes.
    start_with(template_text());
    const config::Settings defaults;
// Expanded once for each declared key. For a key with an accessor it compares the accessor's
// result with the same field of a default record and names the key on failure, so a newly declared
// key is covered without touching this test.
#define EXPECT_ACCESSOR_GIVES_DEFAULT(T, key, type, default_, api, check, ...)                   \
    CONFIG_IF_ACCESSOR(api, EXPECT_EQ(config::CONFIG_ACCESSOR(key, __VA_ARGS__)(),                 \
                                      defaults.CONFIG_PATH(T).key) << #key;)
    CONFIG_FOR_EACH_KEY(EXPECT_ACCESSOR_GIVES_DEFAULT)
#undef EXPECT_ACCESSOR_GIVES_DEFAULT
    EXPECT_EQ(config::fallback_fonts(), defaults.appearance.fallback_fonts);
    EXPECT_EQ(config::fuzzy_pinyin_mask(), defaults.input.fuzzy_mask);
    EXPECT_EQ(config::hotkeys(), defaults.keybindings.hotkeys);
    EXPECT_EQ(config::voice_input_settings().asr_endpoint, defaults.voice_input.asr_endpoint);
    // The translation snapshot combines several tables: its AI endpoint and model are those of the
    // assistant, and the provider resolves to deepseek. The other fields stay at their own
    // defaults.
    config::TranslationConfig expected;
    expected.ai_provider = "deepseek";
    expected.ai_endpoint = defaults.ai_assistant.endpoint;
    expected.ai_model = defaults.ai_assistant.model;
    EXPECT_EQ(*config::translation_config(), expected);
}

}  // namespace
