#include "platform/clipboard_listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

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
    const std::string too_big(301 * 1024, 'y');  // over the limit, also in pieces
    testsupport::ClipboardOwner::Options silent;
    silent.silent = true;
    testsupport::ClipboardOwner::Options trickling;
    trickling.piece = 4096;
    trickling.piece_delay = 1s;  // 50 pieces: far longer than the reading may take
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> targets;
        testsupport::ClipboardOwner::Options options;
        bool reported;
    };
    const Case cases[] = {
        {"text", {{"UTF8_STRING", "A"}}, {}, true},
        {"an image", {{"image/png", "\x89PNG"}}, {}, false},
        {"marked secret", {{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}}, {}, false},
        {"marked otherwise", {{"UTF8_STRING", "shown"}, {"x-kde-passwordManagerHint", "public"}}, {}, true},
        {"silent owner", {{"UTF8_STRING", "never"}}, silent, false},
        {"in pieces", {{"UTF8_STRING", big}}, {}, true},
        {"too large", {{"UTF8_STRING", too_big}}, {}, false},
        {"trickling", {{"UTF8_STRING", big}}, trickling, false},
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
            EXPECT_EQ(report->second, c.targets[0].second) << c.name;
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
