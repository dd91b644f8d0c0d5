#include "platform/clipboard_listener.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/xcb_reply.h"
#include "tests/support/xvfb_clipboard_owner.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb_server.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// What the listener reported, in order, for the test thread to wait on.
class Reports final : public ClipboardReader {
public:
    bool wanted() override {
        ++asked_;
        return wanted_.load();
    }
    void on_text(std::uint32_t sequence, std::string text) override {
        std::lock_guard lock(mutex_);
        texts_.push_back({sequence, std::move(text)});
        changed_.notify_all();
    }
    // The next report within a bound; nullopt when none came.
    std::optional<std::pair<std::uint32_t, std::string>> next(std::chrono::milliseconds wait = 30s) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, wait, [this] { return taken_ < texts_.size(); })) return std::nullopt;
        return texts_[taken_++];
    }
    // Waits until the listener has set out to read `count` times in all.
    bool asked(int count) {
        return testsupport::poll_until([&] { return asked_.load() >= count; });
    }
    std::atomic<bool> wanted_{true};
    std::atomic<int> asked_{0};

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::uint32_t, std::string>> texts_;
    std::size_t taken_ = 0;
};

class ClipboardListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb is not available";
        display.emplace("DISPLAY", xvfb.display());
    }
    testsupport::XvfbServer xvfb;
    std::optional<testsupport::ScopedEnv> display;
};

TEST_F(ClipboardListenerTest, ReportsCopiedTextsAndSkipsWhatIsNotPlainText) {
    testsupport::ClipboardOwner owner;
    owner.copy_text("there before the listener");
    Reports reports;
    std::string error;
    ClipboardListenerOptions options;
    // Roomy enough for an owner on a loaded machine; the trickling owner still outlasts it.
    options.owner_timeout = 5s;
    options.max_bytes = 300 * 1024;
    options.transfer_timeout = 10s;
    auto listener = ClipboardListener::start(reports, error, options);
    ASSERT_TRUE(listener) << error;

    const std::string big(200 * 1024, 'x');      // arrives in INCR pieces
    const std::string too_big(301 * 1024, 'y');  // over the limit, also in pieces: cut there
    // Over the limit with a character of three bytes across it: cut before that character.
    std::string wide = "a", wide_cut;
    for (int i = 0; i < 110000; ++i) wide += "中";
    wide_cut = wide.substr(0, 1 + 3 * 102399);
    testsupport::ClipboardOwner::Options silent;
    silent.silent = true;
    testsupport::ClipboardOwner::Options trickling;
    trickling.piece = 4096;
    trickling.piece_delay = 1s;  // 50 pieces: far longer than the reading may take
    testsupport::ClipboardOwner::Options whole;
    whole.incr_above = std::size_t{1} << 20;  // all of it in the property at once
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> targets;
        testsupport::ClipboardOwner::Options options;
        bool reported;
        std::string text = {};  // what is reported, when not the whole text
    };
    const Case cases[] = {
        {"text", {{"UTF8_STRING", "A"}}, {}, true},
        {"an image", {{"image/png", "\x89PNG"}}, {}, false},
        {"marked secret", {{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}}, {}, false},
        {"marked otherwise", {{"UTF8_STRING", "shown"}, {"x-kde-passwordManagerHint", "public"}}, {}, true},
        {"silent owner", {{"UTF8_STRING", "never"}}, silent, false},
        {"in pieces", {{"UTF8_STRING", big}}, {}, true},
        {"too large", {{"UTF8_STRING", too_big}}, {}, true, too_big.substr(0, 300 * 1024)},
        {"too large, a character across the limit", {{"UTF8_STRING", wide}}, {}, true, wide_cut},
        {"too large in one piece", {{"UTF8_STRING", wide}}, whole, true, wide_cut},
        {"trickling", {{"UTF8_STRING", big}}, trickling, false},
        // An older program's copy, without UTF8_STRING; UTF-8 is taken first where it is offered.
        {"Latin-1 STRING alone", {{"STRING", "Gr\xfc\xdf" "e"}}, {}, true, "Grüße"},
        {"UTF-8 text/plain alone", {{"text/plain;charset=utf-8", "你好"}}, {}, true},
        {"UTF-8 text/plain before STRING", {{"STRING", "latin"}, {"text/plain;charset=utf-8", "utf-8"}}, {}, true,
         "utf-8"},
        {"UTF8_STRING before the others",
         {{"STRING", "latin"}, {"text/plain;charset=utf-8", "plain"}, {"UTF8_STRING", "utf8"}}, {}, true, "utf8"},
        {"STRING marked secret", {{"STRING", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}}, {}, false},
    };
    // Kept for the whole test: an owner that goes away is a change too.
    testsupport::ClipboardOwner other;
    std::uint32_t changes = 0;
    for (const Case& c : cases) {
        const int asked_before = reports.asked_.load();
        owner.copy(c.targets, c.options);
        ++changes;
        if (c.reported) {
            const auto report = reports.next();
            ASSERT_TRUE(report) << c.name;
            EXPECT_EQ(report->first, changes) << c.name;
            const std::string& expected = c.text.empty() ? c.targets[0].second : c.text;
            EXPECT_TRUE(report->second == expected)
                << c.name << ": " << report->second.size() << " bytes, " << expected.size() << " expected";
        } else {
            // Once the listener has set out to read it, a plain copy by another program is the
            // next report: the skipped one gave none.
            ASSERT_TRUE(reports.asked(asked_before + 1)) << c.name;
            other.copy_text("marker");
            ++changes;
            const auto report = reports.next();
            ASSERT_TRUE(report) << c.name;
            EXPECT_EQ(report->second, "marker") << c.name;
        }
    }
    EXPECT_TRUE(listener->running());
}

TEST_F(ClipboardListenerTest, ABurstIsReadOnceAndUnwantedChangesAreNotRead) {
    testsupport::ClipboardOwner owner;
    Reports reports;
    std::string error;
    ClipboardListenerOptions options;
    // Far longer than three copies take on a loaded machine.
    options.quiet_period = 3s;
    auto listener = ClipboardListener::start(reports, error, options);
    ASSERT_TRUE(listener) << error;
    owner.copy_text("one");
    owner.copy_text("two");
    owner.copy_text("three");
    const auto report = reports.next();
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, std::make_pair(std::uint32_t{3}, std::string("three")));
    // Not wanted when the listener asks: the next report is the next copy's.
    reports.wanted_ = false;
    const int asked_before = reports.asked_.load();
    owner.copy_text("unwanted");
    ASSERT_TRUE(reports.asked(asked_before + 1));
    reports.wanted_ = true;
    owner.copy_text("wanted");
    EXPECT_EQ(reports.next(), std::make_optional(std::make_pair(std::uint32_t{5}, std::string("wanted"))));
}

// An owner that leaves the first reading unanswered and, when it answers a later one, first
// writes into the property of that first reading, as an owner still sending the pieces of a
// reading given up on does.
class StaleOwner {
public:
    explicit StaleOwner(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
        clipboard_ = intern_atom(c_, "CLIPBOARD");
        targets_ = intern_atom(c_, "TARGETS");
        utf8_ = intern_atom(c_, "UTF8_STRING");
        take();
        thread_ = std::thread([this] { run(); });
    }
    ~StaleOwner() {
        stop_ = true;
        wake();
        thread_.join();
        ::close(wake_);
        xcb_disconnect(c_);
    }
    // Takes the selection anew: a change the reader sees.
    void take() {
        {
            std::lock_guard lock(mutex_);
            xcb_set_selection_owner(c_, window_, clipboard_, XCB_CURRENT_TIME);
            XcbReply<xcb_get_input_focus_reply_t> sync(
                xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        }
        // Events read while waiting for that reply sit in the queue, not on the socket.
        wake();
    }
    std::atomic<bool> asked{false};
    static constexpr std::string_view kText = "fresh";

private:
    void answer(const xcb_selection_request_event_t& request) {
        if (!asked) {
            first_ = {request.requestor, request.property};
            asked = true;
            return;
        }
        if (request.target == targets_) {
            const xcb_atom_t list[] = {targets_, utf8_};
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, request.property, XCB_ATOM_ATOM, 32, 2,
                                list);
        } else {
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, request.property, utf8_, 8,
                                static_cast<std::uint32_t>(kText.size()), kText.data());
        }
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, first_.first, first_.second, utf8_, 8, 5, "stale");
        notify_selection(c_, request, request.property);
        xcb_flush(c_);
    }
    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
    }
    void run() {
        while (!stop_) {
            {
                std::lock_guard lock(mutex_);
                // Errors come as events too: the first reading's window may be gone.
                while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
                    if ((event->response_type & 0x7F) == XCB_SELECTION_REQUEST)
                        answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
                    std::free(event);
                }
            }
            if (xcb_connection_has_error(c_)) return;
            pollfd fds[2] = {{xcb_get_file_descriptor(c_), POLLIN, 0}, {wake_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t taken = ::read(wake_, &count, sizeof count);
            }
        }
    }
    xcb_connection_t* c_;
    const int wake_ = ::eventfd(0, EFD_CLOEXEC);
    xcb_window_t window_ = 0;
    xcb_atom_t clipboard_ = 0, targets_ = 0, utf8_ = 0;
    std::pair<xcb_window_t, xcb_atom_t> first_{0, 0};
    std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(ClipboardListenerTest, AnOwnerStillWritingIntoAReadingGivenUpOnLeavesTheNextOneAlone) {
    Reports reports;
    std::string error;
    ClipboardListenerOptions options;
    options.owner_timeout = 1s;
    auto listener = ClipboardListener::start(reports, error, options);
    ASSERT_TRUE(listener) << error;
    StaleOwner owner(xvfb.display());
    ASSERT_TRUE(testsupport::poll_until([&] { return owner.asked.load(); }));
    owner.take();
    const auto report = reports.next();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->second, StaleOwner::kText);
}

TEST(ClipboardListenerNoDisplay, StartsNothing) {
    testsupport::ScopedEnv no_display("DISPLAY", std::nullopt);
    std::string error;
    Reports reports;
    EXPECT_FALSE(ClipboardListener::start(reports, error));
    EXPECT_EQ(error, "no display");
    testsupport::ScopedEnv gone("DISPLAY", ":9999");
    EXPECT_FALSE(ClipboardListener::start(reports, error));
    EXPECT_NE(error.find("cannot connect"), std::string::npos);
}

}  // namespace
}  // namespace platform
