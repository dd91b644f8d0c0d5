#include "platform/clipboard_owner.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clipboard_listener.h"
#include "platform/xcb_reply.h"
#include "tests/support/copied_texts.h"
#include "tests/support/test_support.h"
#include "tests/support/x11_selection_reader.h"
#include "tests/support/xvfb_clipboard_owner.h"
#include "tests/support/xvfb_server.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(ClipboardOwnerTest, NoDisplayNoOwner) { EXPECT_EQ(ClipboardOwner::open("unix:/nonexistent/socket:9"), nullptr); }

class ClipboardOwnerOnX : public ::testing::Test {
protected:
    void SetUp() override {
        if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb is not available";
        display.emplace("DISPLAY", xvfb.display());
    }
    testsupport::XvfbServer xvfb;
    std::optional<testsupport::ScopedEnv> display;
};

// The owner's text reaches a program that reads the clipboard, and a second owner takes over.
TEST_F(ClipboardOwnerOnX, OwnsTheClipboardUntilAnotherTakesIt) {
    testsupport::CopiedTexts read;
    std::string error;
    auto listener = ClipboardListener::start(read, error);
    ASSERT_TRUE(listener) << error;
    const auto next = [&](std::size_t count) { return read.wait_for(count); };
    auto first = ClipboardOwner::open();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->copy_text("你好世界"));
    EXPECT_EQ(next(1), "你好世界");
    auto second = ClipboardOwner::open();
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->copy_text("second"));
    EXPECT_EQ(next(2), "second");
    EXPECT_TRUE(first->copy_text("again"));
    EXPECT_EQ(next(3), "again");
}

// A text is given as each common text target an older or newer program may ask for, in the
// encoding that target names; one that the text cannot be given as is refused, and TARGETS
// lists exactly those served.
TEST_F(ClipboardOwnerOnX, TextIsServedAsTheCommonTextTargets) {
    struct Case {
        const char* text;
        // target -> (type, bytes) answered; a target left out is refused.
        std::map<std::string, std::pair<std::string, std::string>> served;
    };
    const std::string latin1 = "Gr\xfc\xdf" "e";  // "Grüße" in Latin-1
    const Case cases[] = {
        {"plain",
         {{"UTF8_STRING", {"UTF8_STRING", "plain"}},
          {"text/plain;charset=utf-8", {"text/plain;charset=utf-8", "plain"}},
          {"STRING", {"STRING", "plain"}},
          {"COMPOUND_TEXT", {"COMPOUND_TEXT", "plain"}},
          {"text/plain", {"text/plain", "plain"}},
          {"TEXT", {"STRING", "plain"}}}},
        {"Grüße",
         {{"UTF8_STRING", {"UTF8_STRING", "Grüße"}},
          {"text/plain;charset=utf-8", {"text/plain;charset=utf-8", "Grüße"}},
          {"STRING", {"STRING", latin1}},
          {"COMPOUND_TEXT", {"COMPOUND_TEXT", latin1}},
          {"TEXT", {"STRING", latin1}}}},
        {"ɪpa 你好",
         {{"UTF8_STRING", {"UTF8_STRING", "ɪpa 你好"}},
          {"text/plain;charset=utf-8", {"text/plain;charset=utf-8", "ɪpa 你好"}},
          {"TEXT", {"UTF8_STRING", "ɪpa 你好"}}}},
    };
    const std::vector<std::string> asked{"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "COMPOUND_TEXT",
                                         "text/plain",  "TEXT",                     "image/png"};
    auto owner = ClipboardOwner::open();
    ASSERT_TRUE(owner);
    testsupport::SelectionReader reader(xvfb.display());
    for (const Case& c : cases) {
        const xcb_timestamp_t before = reader.server_time();
        ASSERT_TRUE(owner->copy_text(c.text)) << c.text;
        const xcb_timestamp_t after = reader.server_time();
        std::vector<std::string> expected_targets{"TARGETS", "TIMESTAMP", "MULTIPLE"};
        for (const std::string& target : asked) {
            const std::optional<testsupport::SelectionReader::Value> value = reader.read("CLIPBOARD", target);
            const auto it = c.served.find(target);
            if (it == c.served.end()) {
                EXPECT_FALSE(value) << c.text << " as " << target << " is refused";
                continue;
            }
            expected_targets.push_back(target);
            ASSERT_TRUE(value) << c.text << " as " << target;
            EXPECT_EQ(value->type, it->second.first) << c.text << " as " << target;
            EXPECT_EQ(value->format, 8) << c.text << " as " << target;
            EXPECT_EQ(value->bytes, it->second.second) << c.text << " as " << target;
        }
        std::vector<std::string> listed = reader.targets("CLIPBOARD");
        std::sort(listed.begin(), listed.end());
        std::sort(expected_targets.begin(), expected_targets.end());
        EXPECT_EQ(listed, expected_targets) << c.text;
        // The time the selection was taken, between the two told above.
        const auto stamp = reader.read("CLIPBOARD", "TIMESTAMP");
        ASSERT_TRUE(stamp) << c.text;
        EXPECT_EQ(stamp->type, "INTEGER");
        ASSERT_EQ(stamp->bytes.size(), 4u);
        std::uint32_t taken = 0;
        std::memcpy(&taken, stamp->bytes.data(), 4);
        EXPECT_GE(taken, before) << c.text;
        EXPECT_LE(taken, after) << c.text;
    }
}

// A program that reads the clipboard a while after its paste, when the owner is already ending,
// still gets the text: the owner serves it until then, and then ends without waiting out its
// bound. A clipboard history that read the text at once is not that program.
TEST_F(ClipboardOwnerOnX, AtTheEndAPasteIsServedUntilItsProgramReadsIt) {
    testsupport::SelectionReader program(xvfb.display());
    program.take_focus();
    auto owner = ClipboardOwner::open();
    ASSERT_TRUE(owner);
    ASSERT_TRUE(owner->copy_text("dictated"));
    testsupport::SelectionReader history(xvfb.display());
    const auto recorded = history.read("CLIPBOARD", "UTF8_STRING");
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->bytes, "dictated");
    auto pasted = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(500ms);  // the program gets to its paste late
        EXPECT_FALSE(program.targets("CLIPBOARD").empty());
        return program.read("CLIPBOARD", "UTF8_STRING");
    });
    auto ended = std::async(std::launch::async, [&] {
        owner->hand_over(40s);
        owner.reset();
    });
    const auto value = pasted.get();
    ASSERT_TRUE(value);
    EXPECT_EQ(value->bytes, "dictated");
    EXPECT_EQ(ended.wait_for(20s), std::future_status::ready) << "the owner ends once the paste was read";
    ended.get();
}

// The same when another program takes the clipboard meanwhile: the text is no longer there to
// be read, and the owner ends.
TEST_F(ClipboardOwnerOnX, AtTheEndAnotherOwnerEndsTheWait) {
    auto owner = ClipboardOwner::open();
    ASSERT_TRUE(owner);
    ASSERT_TRUE(owner->copy_text("dictated"));
    auto ended = std::async(std::launch::async, [&] { owner->hand_over(40s); });
    auto other = ClipboardOwner::open();
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->copy_text("copied later"));
    EXPECT_EQ(ended.wait_for(20s), std::future_status::ready) << "the owner ends once another took the clipboard";
    ended.get();
    testsupport::SelectionReader reader(xvfb.display());
    const auto value = reader.read("CLIPBOARD", "UTF8_STRING");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->bytes, "copied later");
}

// A text put on the clipboard for a paste that then could not be made is taken back: the
// clipboard offers again what it held, whatever that was; a clipboard whose owner does not answer
// is taken all the same, with nothing to give back, and the text stays.
TEST_F(ClipboardOwnerOnX, APasteTakenBackLeavesTheClipboardAsItWas) {
    using Earlier = ClipboardOwner::Earlier;
    const std::string png = "\x89PNG\r\n\x1a\n";
    std::string big(200 * 1024, 'x');  // arrives in pieces
    testsupport::ClipboardOwner::Options silent;
    silent.silent = true;
    struct Case {
        const char* name;
        std::optional<std::vector<std::pair<std::string, std::string>>> before;  // nullopt: no owner
        testsupport::ClipboardOwner::Options options = {};
        Earlier earlier = Earlier::kept;
    };
    const Case cases[] = {
        {"text and an image", std::vector<std::pair<std::string, std::string>>{{"UTF8_STRING", "before"}, {"image/png", png}}},
        {"a value in pieces", std::vector<std::pair<std::string, std::string>>{{"text/html", big}}},
        {"no owner", std::nullopt},
        {"an owner that does not answer", std::vector<std::pair<std::string, std::string>>{{"UTF8_STRING", "stuck"}},
         silent, Earlier::lost},
    };
    testsupport::SelectionReader reader(xvfb.display());
    for (const Case& c : cases) {
        std::optional<testsupport::ClipboardOwner> other;
        if (c.before) {
            other.emplace();
            other->copy(*c.before, c.options);
        }
        auto owner = ClipboardOwner::open();
        ASSERT_TRUE(owner);
        ASSERT_EQ(owner->copy_text_for_now("dictated"), c.earlier) << c.name;
        const auto now = reader.read("CLIPBOARD", "UTF8_STRING");
        ASSERT_TRUE(now) << c.name;
        EXPECT_EQ(now->bytes, "dictated") << c.name;
        if (c.earlier == Earlier::lost) {
            EXPECT_FALSE(owner->give_back()) << c.name;
            const auto stays = reader.read("CLIPBOARD", "UTF8_STRING");
            ASSERT_TRUE(stays) << c.name;
            EXPECT_EQ(stays->bytes, "dictated") << c.name;
            continue;
        }
        ASSERT_TRUE(owner->give_back()) << c.name;
        if (!c.before) {
            EXPECT_FALSE(reader.owned("CLIPBOARD")) << c.name;
            EXPECT_FALSE(reader.read("CLIPBOARD", "UTF8_STRING")) << c.name;
            continue;
        }
        const std::vector<std::string> listed = reader.targets("CLIPBOARD");
        for (const auto& [target, bytes] : *c.before) {
            EXPECT_NE(std::find(listed.begin(), listed.end(), target), listed.end()) << c.name << ": " << target;
            const auto value = reader.read("CLIPBOARD", target);
            ASSERT_TRUE(value) << c.name << ": " << target;
            EXPECT_EQ(value->type, target) << c.name;
            EXPECT_TRUE(value->bytes == bytes) << c.name << ": " << target << ", " << value->bytes.size() << " bytes";
        }
        EXPECT_FALSE(reader.read("CLIPBOARD", "text/plain;charset=utf-8")) << c.name << ": nothing of the dictation";
    }
}

// Of what the clipboard held only what is given back is read: its text and one type of its image,
// PNG where offered, else the first image type listed; not the dozen conversions of megabytes a
// program offers an image in, nor anything else. A kept target that does not come in time is left
// out, and the text is taken all the same. (TEXT is offered beside any plain text.)
TEST_F(ClipboardOwnerOnX, OnlyTheTextAndOneImageAreReadAndGivenBack) {
    using Earlier = ClipboardOwner::Earlier;
    using Targets = std::vector<std::pair<std::string, std::string>>;
    std::string png = "\x89PNG\r\n\x1a\n";
    for (int i = 0; png.size() < 150 * 1024; ++i) png += static_cast<char>(i * 7);  // arrives in pieces
    const std::string bitmap(9 << 20, 'b');  // 2560 x 1440 as 24-bit BMP, near enough
    struct Case {
        const char* name;
        Targets before;
        testsupport::ClipboardOwner::Options options;
        Earlier earlier;
        std::vector<std::string> given_back;  // the targets offered again, besides TARGETS, TIMESTAMP and MULTIPLE
    };
    testsupport::ClipboardOwner::Options slow;  // each piece 1.5 s after the one before
    slow.piece_delay = 1500ms;
    const Case cases[] = {
        {"text, PNG and 36 MB of other conversions",
         {{"UTF8_STRING", "copied"},
          {"text/html", "<b>copied</b>"},
          {"application/x-qt-image", bitmap},
          {"image/bmp", bitmap},
          {"image/png", png},
          {"image/x-bmp", bitmap},
          {"image/tiff", bitmap}},
         {},
         Earlier::kept,
         {"TEXT", "UTF8_STRING", "image/png", "text/html"}},
        {"no PNG", {{"image/jpeg", "jpeg"}, {"image/gif", "gif"}}, {}, Earlier::kept, {"image/jpeg"}},
        {"an image whose pieces come slowly", {{"STRING", "copied"}, {"image/png", png}}, slow, Earlier::in_part,
         {"STRING", "TEXT"}},
    };
    testsupport::SelectionReader reader(xvfb.display());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ClipboardOwner other;
        other.copy(c.before, c.options);
        auto owner = ClipboardOwner::open();
        ASSERT_TRUE(owner);
        ASSERT_EQ(owner->copy_text_for_now("dictated"), c.earlier);
        ASSERT_TRUE(owner->give_back());
        std::vector<std::string> listed = reader.targets("CLIPBOARD");
        std::erase_if(listed,
                      [](const std::string& t) { return t == "TARGETS" || t == "TIMESTAMP" || t == "MULTIPLE"; });
        std::vector<std::string> expected = c.given_back;
        std::sort(listed.begin(), listed.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listed, expected);
        for (const auto& [target, bytes] : c.before) {
            if (std::find(c.given_back.begin(), c.given_back.end(), target) == c.given_back.end()) continue;
            const auto value = reader.read("CLIPBOARD", target);
            ASSERT_TRUE(value) << target;
            EXPECT_TRUE(value->bytes == bytes) << target << ", " << value->bytes.size() << " bytes";
        }
    }

    // A GTK program's image, encoded at each request.
    testsupport::GtkImageOwner gtk(xvfb.display());
    ASSERT_TRUE(gtk.ready());
    std::optional<testsupport::SelectionReader::Value> copied;
    ASSERT_TRUE(testsupport::poll_until([&] { return (copied = reader.read("CLIPBOARD", "image/png")).has_value(); }));
    auto owner = ClipboardOwner::open();
    ASSERT_TRUE(owner);
    ASSERT_EQ(owner->copy_text_for_now("dictated"), Earlier::kept);
    ASSERT_TRUE(owner->give_back());
    std::vector<std::string> listed = reader.targets("CLIPBOARD");
    const auto images =
        std::count_if(listed.begin(), listed.end(), [](const std::string& t) { return t.starts_with("image/"); });
    EXPECT_EQ(images, 1) << ::testing::PrintToString(listed);
    const auto image = reader.read("CLIPBOARD", "image/png");
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->bytes == copied->bytes) << image->bytes.size() << " bytes";
}

// A paste made in place of typing gives the user's text and image back once the program it went
// to has read it, not when a clipboard history reads it. A second paste meanwhile still gives back
// the user's content. A paste its program never reads is not given back: once the bound has passed
// the text stays on the clipboard, and the owner tells so, once.
TEST_F(ClipboardOwnerOnX, APasteForNowGivesTheClipboardBackOnceItsProgramReadIt) {
    std::string png = "\x89PNG\r\n\x1a\n";
    for (int i = 0; png.size() < 150 * 1024; ++i) png += static_cast<char>(i * 7);  // arrives in pieces
    const std::vector<std::pair<std::string, std::string>> user{{"UTF8_STRING", "copied by the user"},
                                                                {"image/png", png}};
    struct Case {
        const char* name;
        bool read;
        int pastes;
        std::chrono::milliseconds bound;
    };
    const Case cases[] = {{"read by its program", true, 1, 40s},
                          {"two pastes, the second read", true, 2, 40s},
                          {"never read", false, 1, 1s}};
    testsupport::SelectionReader program(xvfb.display());
    program.take_focus();
    testsupport::SelectionReader history(xvfb.display());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ClipboardOwner copier;
        copier.copy(user);
        auto owner = ClipboardOwner::open();
        ASSERT_TRUE(owner);
        std::atomic<int> told{0};
        std::string text;
        for (int i = 1; i <= c.pastes; ++i) {
            text = "dictated " + std::to_string(i);
            ASSERT_EQ(owner->copy_text_for_now(text), ClipboardOwner::Earlier::kept);
            owner->give_back_once_read(c.bound, [&told] { ++told; });
            const auto recorded = history.read("CLIPBOARD", "UTF8_STRING");
            ASSERT_TRUE(recorded);
            EXPECT_EQ(recorded->bytes, text) << "a history's read gives nothing back";
            if (!c.read) continue;
            const auto pasted = program.read("CLIPBOARD", "UTF8_STRING");
            ASSERT_TRUE(pasted);
            EXPECT_EQ(pasted->bytes, text);
        }
        if (!c.read) {
            ASSERT_TRUE(testsupport::poll_until([&] { return told > 0; }));
            const auto stays = history.read("CLIPBOARD", "UTF8_STRING");
            ASSERT_TRUE(stays);
            EXPECT_EQ(stays->bytes, text);
            EXPECT_FALSE(history.read("CLIPBOARD", "image/png"));
            owner.reset();
            EXPECT_EQ(told, 1);
            continue;
        }
        std::optional<testsupport::SelectionReader::Value> back;
        EXPECT_TRUE(testsupport::poll_until([&] {
            back = history.read("CLIPBOARD", "UTF8_STRING");
            return back && back->bytes == "copied by the user";
        })) << (back ? back->bytes : "nothing");
        const auto image = history.read("CLIPBOARD", "image/png");
        ASSERT_TRUE(image);
        EXPECT_TRUE(image->bytes == png) << image->bytes.size() << " bytes";
        owner.reset();
        EXPECT_EQ(told, 0);
    }
}

// Of two pastes the second taken back leaves the first on the clipboard.
TEST_F(ClipboardOwnerOnX, ThePasteBeforeStaysWhenTheNextIsTakenBack) {
    auto owner = ClipboardOwner::open();
    ASSERT_TRUE(owner);
    ASSERT_TRUE(owner->copy_text_for_now("first"));
    ASSERT_TRUE(owner->copy_text_for_now("second"));
    ASSERT_TRUE(owner->give_back());
    testsupport::SelectionReader reader(xvfb.display());
    const auto value = reader.read("CLIPBOARD", "UTF8_STRING");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->bytes, "first");
}

// A clipboard manager as desktops run one: asked to save the clipboard (SAVE_TARGETS), it reads
// the targets named in the asker's property in one MULTIPLE request, takes the clipboard with
// them, and says it saved.
class ClipboardManager {
public:
    explicit ClipboardManager(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = platform::create_property_window(c_, screen->root, screen->root_visual);
        manager_ = intern_atom(c_, "CLIPBOARD_MANAGER");
        clipboard_ = intern_atom(c_, "CLIPBOARD");
        save_targets_ = intern_atom(c_, "SAVE_TARGETS");
        targets_ = intern_atom(c_, "TARGETS");
        xcb_set_selection_owner(c_, window_, manager_, XCB_CURRENT_TIME);
        xcb_flush(c_);
        thread_ = std::thread([this] { run(); });
    }
    ~ClipboardManager() {
        stop_ = true;
        thread_.join();
        xcb_disconnect(c_);
    }
    // The saved targets, once saved.
    std::map<xcb_atom_t, std::string> saved(std::chrono::milliseconds limit = 20s) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return done_; });
        return saved_;
    }

private:
    XcbReply<xcb_generic_event_t> next_event() {
        while (!stop_) {
            if (xcb_generic_event_t* event = xcb_poll_for_event(c_)) return XcbReply<xcb_generic_event_t>(event);
            if (xcb_connection_has_error(c_)) return nullptr;
            pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&fd, 1, 50);
        }
        return nullptr;
    }
    XcbReply<xcb_get_property_reply_t> take(xcb_atom_t property) {
        return XcbReply<xcb_get_property_reply_t>(xcb_get_property_reply(
            c_, xcb_get_property(c_, 1, window_, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16), nullptr));
    }
    // All the targets in one MULTIPLE request, as GNOME's manager asks, a property named for each.
    std::map<xcb_atom_t, std::string> convert_all(const std::vector<xcb_atom_t>& targets) {
        std::vector<xcb_atom_t> pairs;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            pairs.push_back(targets[i]);
            pairs.push_back(intern_atom(c_, "MANAGER_VALUE_" + std::to_string(i)));
        }
        const xcb_atom_t list = intern_atom(c_, "MANAGER_LIST");
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, list, intern_atom(c_, "ATOM_PAIR"), 32,
                            static_cast<std::uint32_t>(pairs.size()), pairs.data());
        xcb_convert_selection(c_, window_, clipboard_, intern_atom(c_, "MULTIPLE"), list, XCB_CURRENT_TIME);
        xcb_flush(c_);
        std::map<xcb_atom_t, std::string> saved;
        while (auto event = next_event()) {
            if ((event->response_type & 0x7F) != XCB_SELECTION_NOTIFY) continue;
            if (reinterpret_cast<xcb_selection_notify_event_t*>(event.get())->property == XCB_ATOM_NONE) return saved;
            const auto answered = take(list);
            if (!answered) return saved;
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(answered.get()));
            const int count = xcb_get_property_value_length(answered.get()) / 4;
            for (int i = 0; i + 1 < count; i += 2) {
                if (atoms[i + 1] == XCB_ATOM_NONE) continue;
                if (const auto value = take(atoms[i + 1]))
                    saved[atoms[i]] = std::string(static_cast<const char*>(xcb_get_property_value(value.get())),
                                                  static_cast<std::size_t>(xcb_get_property_value_length(value.get())));
            }
            return saved;
        }
        return saved;
    }
    void run() {
        while (auto event = next_event()) {
            if ((event->response_type & 0x7F) != XCB_SELECTION_REQUEST) continue;
            const auto request = *reinterpret_cast<xcb_selection_request_event_t*>(event.get());
            if (request.selection == clipboard_) {
                answer(request);
                continue;
            }
            if (request.target != save_targets_) {
                notify_selection(c_, request, XCB_ATOM_NONE);
                continue;
            }
            const XcbReply<xcb_get_property_reply_t> list(xcb_get_property_reply(
                c_, xcb_get_property(c_, 1, request.requestor, request.property, XCB_ATOM_ATOM, 0, 1024), nullptr));
            std::vector<xcb_atom_t> targets;
            if (list) {
                const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(list.get()));
                targets.assign(atoms, atoms + xcb_get_property_value_length(list.get()) / 4);
            }
            std::map<xcb_atom_t, std::string> saved = convert_all(targets);
            xcb_set_selection_owner(c_, window_, clipboard_, XCB_CURRENT_TIME);
            notify_selection(c_, request, saved.empty() ? xcb_atom_t{XCB_ATOM_NONE} : request.property);
            xcb_flush(c_);
            std::lock_guard lock(mutex_);
            saved_ = std::move(saved);
            done_ = true;
            changed_.notify_all();
        }
    }
    void answer(const xcb_selection_request_event_t& request) {
        std::lock_guard lock(mutex_);
        const auto it = saved_.find(request.target);
        if (it == saved_.end()) {
            notify_selection(c_, request, XCB_ATOM_NONE);
        } else {
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, request.property, request.target, 8,
                                static_cast<std::uint32_t>(it->second.size()), it->second.data());
            notify_selection(c_, request, request.property);
        }
        xcb_flush(c_);
    }

    xcb_connection_t* c_;
    xcb_window_t window_ = 0;
    xcb_atom_t manager_ = 0, clipboard_ = 0, save_targets_ = 0, targets_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<xcb_atom_t, std::string> saved_;
    bool done_ = false;
    std::thread thread_;
};

// At the end the text goes to the clipboard manager, from which programs read it once the
// owner is gone.
TEST_F(ClipboardOwnerOnX, AtTheEndTheTextGoesToTheClipboardManager) {
    ClipboardManager manager(xvfb.display());
    auto owner = ClipboardOwner::open();
    ASSERT_TRUE(owner);
    ASSERT_TRUE(owner->copy_text("kept ɪ"));
    owner->hand_over(20s);
    EXPECT_TRUE(owner->saved_by_manager());
    owner.reset();
    testsupport::SelectionReader reader(xvfb.display());
    const std::map<xcb_atom_t, std::string> saved = manager.saved();
    ASSERT_EQ(saved.size(), 2u) << "UTF8_STRING and text/plain;charset=utf-8";
    EXPECT_EQ(saved.at(reader.atom("UTF8_STRING")), "kept ɪ");
    const auto value = reader.read("CLIPBOARD", "UTF8_STRING");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->bytes, "kept ɪ");
}

}  // namespace
}  // namespace platform
