/*
 * Runs settings syncs on a headless desktop and checks what reaches the windows, the clients and
 * the lifecycle queue. The fixture creates the IME windows over recording fakes and a clock moved
 * by hand. A test then rewrites config.toml, posts a message or clicks the menu, and lets the
 * change through by advancing the clock, pumping messages or calling RunConfigSync directly.
 * Results are read from the fakes' counters, a fake client's pushes and the queued tasks. Settings
 * and global records outlive a single test, so the fixture renews both before and after each of
 * its tests.
 */
#include "ui/windows/config_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "app/server_running.h"
#include "config/change_broadcast.h"
#include "config/config.h"
#include "config/derived_values.h"
#include "config/private_folders_test_support.h"
#include "config/settings.h"
#include "platform/desktop/headless_desktop.h"
#include "platform/pipe_kinds.h"
#include "platform/window_messages.h"
#include "session/global/global_state.h"
#include "session/view/window_requests.h"
#include "tests/support/fake_tsf_client.h"
#include "tests/support/fresh_global_records.h"
#include "tests/support/fresh_settings.h"
#include "tests/support/lifecycle_queue_drain.h"
#include "ui/toolkit/visuals/menu_item.h"
#include "ui/windows/candidate_host.h"
#include "ui/windows/desktop_candidate_window.h"
#include "ui/windows/ime_windows.h"
#include "ui/windows/menu_presenter.h"
#include "ui/windows/window_owner_test_fixture.h"

namespace windows {
namespace {

using platform::desktop::HeadlessDesktop;

// Counts each request a sync makes of the windows. Tests zero it by assigning a new value to the
// same object, because the owner holds a raw pointer to it that must stay valid.
struct RecordingTargets final : SyncTargets {
    int reshows = 0, rebuilds = 0, refreshes = 0, wakes = 0, menus = 0;
    void ReshowCandidate() override { ++reshows; }
    void RebuildToolbar() override { ++rebuilds; }
    void RefreshToolbar() override { ++refreshes; }
    void WakeToolbar(std::string_view) override { ++wakes; }
    void RefreshMenu() override { ++menus; }
};

// Counts only the hides. Show and Move report success, so the caller goes on as if the indicator
// were on screen.
struct RecordingIndicator final : windows::CaretIndicatorView {
    int hides = 0;
    bool Show(const Global::CaretIndicatorMessage&, monitors::Point, bool) override { return true; }
    bool Move(monitors::Point, bool) override { return true; }
    void Hide() override { ++hides; }
    bool HandleTimer(std::uintptr_t) override { return false; }
};

// The tests edit this text by searching for its exact lines, so a changed spelling here must be
// changed there too. [input] has to stay the last section: the punctuation lock test appends its
// key at the end and relies on it landing in that section.
constexpr const char* kBase =
    "[general]\ncaret_state_indicator = true\nfloating_toolbar_scale = 1.0\n"
    "[appearance]\nfont_size = 16\ntheme_menu = \"light\"\n"
    "[input]\nsmart_punctuation = false\n";

// Holds the windows and all they point to. The windows get raw pointers to the targets and the
// indicator, so both fakes must live until windows_ is gone.
class ConfigSyncTest : public ::testing::Test, protected configtest::PrivateFolders {
protected:
    ConfigSyncTest() : desktop_(std::make_shared<HeadlessDesktop>([this] { return now_.load(); })) {
        testsupport::fresh_settings();
        testsupport::fresh_global_records();
        // The file is written before config::initialize, so the first settings loaded are already
        // the base ones and the first sync has no difference left from the defaults.
        write_config(kBase);
        config::initialize(data_, {}, nullptr, &channel_);
        platform::desktop::install_desktop(desktop_);
        // The owner gets its fakes before CreateImeWindows, so whatever creating the windows calls
        // already lands in them.
        owner_.targets = targets_.get();
        owner_.caret_indicator = indicator_.get();
        owner_.UseCandidateHost();
        windows_ = windows::CreateImeWindows(*desktop_, owner_);
        EXPECT_TRUE(windows_);
    }
    ~ConfigSyncTest() override {
        // windows_ is declared ahead of desktop_, targets_ and indicator_, so left to the members'
        // own order it would be destroyed after them. Resetting it here takes the windows down
        // while all three still exist.
        windows_.reset();
        platform::desktop::install_desktop(nullptr);
        testsupport::fresh_global_records();
        testsupport::fresh_settings();
    }

    // Another process rewrites config.toml; its time moves on so that the change is seen.
    void write_config(const std::string& text) {
        const auto path = root_ / "config" / "config.toml";
        std::filesystem::create_directories(path.parent_path());
        testsupport::write_file(path, text);
        // Static, so the stamp keeps rising across calls and across tests in the process. Steps of
        // two seconds make every write visibly newer, even if two writes fall within one tick of
        // the file system's clock. It is set after the text is written, since writing would itself
        // put the present time on the file.
        static auto stamp = std::filesystem::file_time_type::clock::now();
        stamp += std::chrono::seconds(2);
        std::filesystem::last_write_time(path, stamp);
    }
    // Moves the clock in steps of 10 ms and pumps after each, so a timer runs close to its due
    // time instead of once after a long jump. The span is rounded up to a multiple of 10:
    // advance(25) takes three steps and moves 30 ms.
    void advance(std::uint64_t ms) {
        for (std::uint64_t done = 0; done < ms; done += 10) {
            now_ += 10;
            desktop_->pump();
        }
    }

    // Declared before desktop_, whose clock reads it, so it is constructed first and destroyed
    // last.
    std::atomic<std::uint64_t> now_{1000};
    windows::TestWindowOwner owner_;
    std::unique_ptr<windows::ImeWindows> windows_;
    CandidateHostChannel channel_;
    std::shared_ptr<HeadlessDesktop> desktop_;
    std::shared_ptr<RecordingTargets> targets_ = std::make_shared<RecordingTargets>();
    std::shared_ptr<RecordingIndicator> indicator_ = std::make_shared<RecordingIndicator>();
};

TEST_F(ConfigSyncTest, AnotherProcessesWriteAppliesAtTheNextTickOrAtOnceAfterConfigChanged) {
    // Without this the font size would still load, but no reshow would be counted, as a reshow is
    // asked for only while the window is logically shown.
    Global::set_candidate_window_visible(true);
    advance(300);
    write_config("[appearance]\nfont_size = 24\n");
    // The two spans bracket the tick: it must come more than 250 ms and at most 310 ms after the
    // write.
    advance(250);
    EXPECT_EQ(config::current_settings()->appearance.font_size, 16) << "not before the tick";
    advance(60);
    EXPECT_EQ(config::current_settings()->appearance.font_size, 24);
    EXPECT_EQ(targets_->reshows, 1);

    // "ConfigChanged" lets the next read of any setting load the file, on any thread: a read
    // between the message and the sync it posts must not hide the change from the sync.
    for (const bool read_between : {false, true}) {
        SCOPED_TRACE(read_between);
        *targets_ = RecordingTargets{};
        // Each size differs from the one before (24, then 30, then 20), so both rounds hold a real
        // difference to apply.
        const int size = read_between ? 20 : 30;
        write_config("[appearance]\nfont_size = " + std::to_string(size) + "\n");
        // The clock stands still from here on, so a reload cannot be put down to the timer. The
        // first pump is for the notification, the second for the sync it posts, and the optional
        // read falls between them.
        config::notify_config_changed();
        desktop_->pump();
        if (read_between) {
            EXPECT_EQ(config::current_settings()->appearance.font_size, size);
        }
        desktop_->pump();
        EXPECT_EQ(config::current_settings()->appearance.font_size, size) << "posted 1140, synced at once";
        // In the round with the read, the settings already say 20 when the sync runs. Compared
        // with those it would find 20 against 20 and reshow nothing; the count of 1 shows that it
        // compares with the 30 held from before.
        EXPECT_EQ(targets_->reshows, 1) << "applied, not only loaded";
    }
}

TEST_F(ConfigSyncTest, EachChangeReachesItsWindowsAndClients) {
    // One edit of the base text, the window's visibility during the sync, and the exact counts
    // that follow. An empty push means that the client must hear nothing at all.
    struct Case {
        const char* what;
        std::string text;
        bool shown;
        int reshows, rebuilds, refreshes, indicator_hides;
        std::optional<platform::PushKind> push;
    };
    const std::string base(kBase);
    // Replaces the first occurrence. The text must be present in the base: otherwise find gives
    // npos and replace throws std::out_of_range.
    const auto with = [&](const std::string& from, const std::string& to) {
        std::string t = base;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    // The zeros matter as much as the ones: a theme change rebuilds the toolbar without reshowing
    // a visible candidate window, and smart punctuation reaches the client but no window. The two
    // scales bracket the tolerance, with a step of 0.001 ignored and one of 0.01 refreshing the
    // toolbar.
    const Case cases[] = {
        {"only theme_menu", with("theme_menu = \"light\"", "theme_menu = \"dark\""), true, 0, 1, 0, 0, std::nullopt},
        {"font_size while shown", with("font_size = 16", "font_size = 20"), true, 1, 0, 0, 0, std::nullopt},
        {"font_size while hidden", with("font_size = 16", "font_size = 20"), false, 0, 0, 0, 0, std::nullopt},
        {"indicator off", with("caret_state_indicator = true", "caret_state_indicator = false"), false, 0, 0, 0, 1,
         std::nullopt},
        {"scale by 0.001", with("floating_toolbar_scale = 1.0", "floating_toolbar_scale = 1.001"), false, 0, 0, 0,
         0, std::nullopt},
        {"scale by 0.01", with("floating_toolbar_scale = 1.0", "floating_toolbar_scale = 1.01"), false, 0, 0, 1, 0,
         std::nullopt},
        {"smart punctuation", with("smart_punctuation = false", "smart_punctuation = true"), false, 0, 0, 0, 0,
         platform::kPushSmartPunctuation},
    };
    testsupport::FakeTsfClient client(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Going back to the base first makes each case differ from it by one setting. That return
        // is itself a change with effects of its own, so the counters and the client's pushes are
        // cleared after it and before the edit under test.
        write_config(base);
        owner_.Presenters().sync.RunConfigSync(owner_);
        *targets_ = RecordingTargets{};
        indicator_->hides = 0;
        client.pushes();
        Global::set_candidate_window_visible(c.shown);
        write_config(c.text);
        owner_.Presenters().sync.RunConfigSync(owner_);
        desktop_->pump();
        EXPECT_EQ(targets_->reshows, c.reshows);
        EXPECT_EQ(targets_->rebuilds, c.rebuilds);
        EXPECT_EQ(targets_->refreshes, c.refreshes);
        EXPECT_EQ(indicator_->hides, c.indicator_hides);
        const auto pushes = client.pushes();
        if (c.push) {
            // Stops the test here on a wrong count, so that the first element is not read from an
            // empty list.
            ASSERT_EQ(pushes.size(), 1U);
            EXPECT_EQ(pushes[0].kind, *c.push);
            EXPECT_EQ(testsupport::push_text(pushes[0]), u"1");
        } else {
            EXPECT_TRUE(pushes.empty());
        }
    }
}

TEST_F(ConfigSyncTest, VoiceInputReappliesOnlyWhenItsSwitchOrATriggerChanged) {
    // The steps are compared in sequence, each with the text before it, so voice input is switched
    // on and synced before counting starts.
    write_config("[voice_input]\nvoice_input = true\n");
    owner_.Presenters().sync.RunConfigSync(owner_);
    struct Step {
        const char* text;
        int applied;
    };
    // The commit mode alone reapplies nothing, which is why dropping it again in the second step
    // adds nothing to that step's count. Setting hotkey_ralt to false counts as a change from a
    // text without the key, so the trigger is on by default.
    for (const Step& step : {Step{"[voice_input]\nvoice_input = true\ncommit_mode = \"ctrl_v\"\n", 0},
                             Step{"[voice_input]\nvoice_input = true\nhotkey_ctrl_win = true\n", 1},
                             Step{"[voice_input]\nvoice_input = true\nhotkey_ctrl_win = true\nhotkey_ralt = false\n", 1},
                             Step{"[voice_input]\nvoice_input = false\nhotkey_ctrl_win = true\nhotkey_ralt = false\n", 1}}) {
        owner_.voice_settings_applied = 0;
        write_config(step.text);
        owner_.Presenters().sync.RunConfigSync(owner_);
        EXPECT_EQ(owner_.voice_settings_applied, step.applied) << step.text;
    }
}

TEST_F(ConfigSyncTest, ToolbarStateMessagesFollowThePunctuationLock) {
    struct Case {
        const char* lock;
        std::uintptr_t chinese;
        int mode, punctuation;
    };
    // The locks are paired with the opposite mode, so a punctuation that merely copied the mode
    // would fail: "english" gives 0 in Chinese mode and "chinese" gives 1 outside it. From the
    // second case on, the expected punctuation differs from the previous one, so a value left over
    // is noticed too.
    const Case cases[] = {{"english", 1, 1, 0}, {"follow", 1, 1, 1}, {"follow", 0, 0, 0}, {"chinese", 0, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lock) + " " + std::to_string(c.chinese));
        config::update_settings([&](config::Settings& s) { s.input.punctuation_lock = c.lock; });
        ASSERT_TRUE(platform::post_window_message(Global::candidate_host_window(), platform::kToolbarChineseModeMessage,
                                                  c.chinese, 0));
        desktop_->pump();
        EXPECT_EQ(owner_.Presenters().sync.ToolbarState().chinese_mode, c.mode);
        EXPECT_EQ(owner_.Presenters().sync.ToolbarState().chinese_punctuation, c.punctuation);
    }
}

// A punctuation lock set in the settings tells the clients its state and sets the toolbar's
// punctuation: Chinese under "chinese", English under "english"; "follow" leaves it as it is.
TEST_F(ConfigSyncTest, APunctuationLockTellsTheClientsAndSetsTheToolbarsPunctuation) {
    // Messages left over from creating the windows are handled first, so they cannot change the
    // punctuation set below.
    desktop_->pump();
    ConfigSync& sync = owner_.Presenters().sync;
    sync.SetToolbarPunctuation(1);
    testsupport::FakeTsfClient client(5);
    struct Step {
        const char* lock;
        std::u16string pushed;
        int punctuation;
    };
    // "follow" comes twice because it keeps whatever the lock before it set: 1 after "chinese", 0
    // after "english". Neighbouring steps always differ, as a sync pushes only a lock that has
    // changed.
    const Step steps[] = {{"english", u"2", 0}, {"chinese", u"1", 1}, {"follow", u"0", 1},
                          {"english", u"2", 0}, {"follow", u"0", 0}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.lock);
        client.pushes();
        write_config(std::string(kBase) + "punctuation_lock = \"" + step.lock + "\"\n");
        sync.RunConfigSync(owner_);
        desktop_->pump();
        const auto pushes = client.pushes();
        ASSERT_EQ(pushes.size(), 1U);
        EXPECT_EQ(pushes[0].kind, platform::kPushPunctuationLock);
        EXPECT_EQ(testsupport::push_text(pushes[0]), step.pushed);
        EXPECT_EQ(sync.ToolbarState().chinese_punctuation, step.punctuation);
    }
}

// A scheme chosen in the menu takes effect before the click returns: the session is made anew
// and every client hears of the settings. The broadcast of the written scheme, handled later,
// does neither again; one from another process with other settings still does.
TEST_F(ConfigSyncTest, ASchemeChosenInTheMenuAppliesOnce) {
    testsupport::FakeTsfClient client(5);
    app::server_running().store(true);  // the lifecycle queue takes tasks
    testsupport::empty_lifecycle_queue();
    // Takes the tasks out of the queue as it counts, so each call covers only what was queued
    // since the last one.
    const auto remade = [] {
        int n = 0;
        for (const lifecycle::LifecycleTask& task : testsupport::take_queued_tasks())
            n += task.type == lifecycle::LifecycleTaskType::RecreateSession;
        return n;
    };
    // Counts a single kind of push as the sign that the client was told of the settings; other
    // kinds sent along with it do not alter the number. Reading the pushes also uses them up.
    const auto told = [&] {
        int n = 0;
        for (const ipc::TsfPush& push : client.pushes())
            n += push.kind == platform::kPushJapaneseActive;
        return n;
    };
    MenuPresenter& menu = owner_.Presenters().menu;
    windows::OffscreenCandidateWindow menu_window;
    ASSERT_TRUE(menu.Bind(&menu_window));
    menu.Show({600, 600, 600, 600});
    menu.OpenSubmenu();
    orvelui::MenuFlyoutItem* wubi = menu.Item(u"五笔");
    ASSERT_NE(wubi, nullptr);
    const orvelui::RectF r = wubi->Bounds();
    // Packs the item's centre as a mouse message does, y in the upper half and x in the lower 16
    // bits. An item at (10, 20) sized 100 by 30 has its centre at (60, 35), giving 35 * 65536 + 60
    // = 2293820. x must lie within 0 to 65535, or its bits would spill into y.
    const std::intptr_t at = (static_cast<std::intptr_t>(r.y + r.height / 2) << 16) |
                             static_cast<std::intptr_t>(r.x + r.width / 2);
    menu.HandleMessage(platform::wm::mouse_move, 0, at);
    menu.HandleMessage(platform::wm::lbutton_down, 1, at);
    menu.HandleMessage(platform::wm::lbutton_up, 0, at);
    // menu_window is local to this test while the presenter lives on in the fixture, so it is
    // unbound before it goes out of scope.
    menu.Bind(nullptr);
    EXPECT_EQ(config::schema_name(), "wubi");
    // Nothing has been pumped since the click, so the task and the push can only come from within
    // the click's own handling.
    EXPECT_EQ(remade(), 1) << "at once";
    EXPECT_EQ(told(), 1);

    desktop_->pump();
    EXPECT_EQ(remade(), 0) << "the broadcast applies it no second time";
    EXPECT_EQ(told(), 0);

    // The notification is the same one the menu's write sends. What sets this case apart is the
    // settings: "quanpin" no longer matches the "wubi" settings already applied, so the work is
    // done again.
    write_config("[input]\nschema = \"quanpin\"\n");
    config::notify_input_scheme_changed();
    desktop_->pump();
    EXPECT_EQ(remade(), 1) << "another process's change";
    EXPECT_EQ(told(), 1);
    app::server_running().store(false);
}

// Needs no fixture, since the setters keep their state with no window created.
TEST(ToolbarInputStateSetters, ValuesOutsideZeroAndOneAreIgnored) {
    windows::WindowPresenters presenters{std::filesystem::path{}};
    ConfigSync& sync = presenters.sync;
    sync.SetToolbarModeState(1, 1, 0, 0);
    // Only the 2 is dropped; the valid arguments of the same call still take effect, so one bad
    // value does not void the rest.
    sync.SetToolbarModeState(0, 2, 1, 1);
    const floating_toolbar::ToolbarInputState s = sync.ToolbarState();
    EXPECT_EQ(s.chinese_mode, 0);
    EXPECT_EQ(s.full_width, 1) << "2 leaves the field";
    EXPECT_EQ(s.chinese_punctuation, 1);
    EXPECT_EQ(s.caps_lock, 1);
    sync.SetToolbarJapanese(3);
    EXPECT_EQ(sync.ToolbarState().japanese, 0);
}

}  // namespace
}  // namespace windows
