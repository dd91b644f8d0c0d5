#pragma once
// For tests of the server-wide state: fresh records, tickets, snapshot slot and settings before
// and after each test, a stub session installed as the current one, and the sides of the key
// path with a window side that counts its calls.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/settings.h"
#include "session/global/async_requests.h"
#include "session/global/global_state.h"
#include "session/view/page_glosses.h"
#include "tests/support/fake_input_session.h"
#include "tests/support/fresh_global_records.h"
#include "tests/support/fresh_settings.h"
#include "tests/support/quiet_sides.h"

namespace testsupport {

struct WindowSideCalls {
    int forget_page_text = 0;
    int hide_candidate_window = 0;
    int hide_caret = 0;
    int forget_glosses = 0;
    int forget_gloss_batch = 0;
    int cancel_translation = 0;
    std::string translation_cache_prefix = "tencent";  // what the side answers
    std::vector<bool> toolbar_ipa_modes;
    std::vector<std::u16string> mode_broadcasts;
    int page_refreshes = 0;
    int posts() const {
        return hide_candidate_window + hide_caret + static_cast<int>(toolbar_ipa_modes.size() + mode_broadcasts.size());
    }
};

// A window side that only counts what it is asked.
class CountingWindowSide : public Global::WindowSide {
public:
    explicit CountingWindowSide(WindowSideCalls& calls) : calls_(calls) {}
    void forget_published_page_text() override { ++calls_.forget_page_text; }
    void hide_candidate_window() override { ++calls_.hide_candidate_window; }
    void hide_caret_indicator() override { ++calls_.hide_caret; }
    void forget_page_glosses() override { ++calls_.forget_glosses; }
    void forget_gloss_batch() override { ++calls_.forget_gloss_batch; }
    void cancel_translation() override { ++calls_.cancel_translation; }
    std::string translation_cache_prefix() override { return calls_.translation_cache_prefix; }
    void post_toolbar_ipa_mode(bool ipa_mode) override { calls_.toolbar_ipa_modes.push_back(ipa_mode); }
    void broadcast_mode_state(const std::u16string& digit) override { calls_.mode_broadcasts.push_back(digit); }
    void refresh_page() override { ++calls_.page_refreshes; }

private:
    WindowSideCalls& calls_;
};

// Counts, and forgets the page glosses as the windows' side does.
class GlossForgettingWindowSide final : public CountingWindowSide {
public:
    using CountingWindowSide::CountingWindowSide;
    void forget_page_glosses() override {
        CountingWindowSide::forget_page_glosses();
        candidate_view::forget_page_glosses();
    }
    void forget_gloss_batch() override {
        CountingWindowSide::forget_gloss_batch();
        candidate_view::forget_gloss_batch();
    }
};

class GlobalStateTest : public ::testing::Test {
protected:
    GlobalStateTest() {
        testsupport::fresh_settings();
        testsupport::fresh_global_records();
        session = std::make_shared<FakeInputSession>();
        Global::input_session() = session;
    }
    ~GlobalStateTest() override {
        testsupport::fresh_global_records();
        testsupport::fresh_settings();
    }

    template <typename Change>
    void settings(Change change) {
        config::update_settings(change);
    }

    std::shared_ptr<FakeInputSession> session;
    WindowSideCalls calls;
    CountingWindowSide window_side{calls};
    QuietWorkers workers;  // late queries reach workers that never start
    Global::RecordSides record_sides{window_side, workers};
};

// The same with the sides of the key path above the records: no client is current and the page
// view has no services.
class SessionSidesTest : public GlobalStateTest {
protected:
    Global::ClientSide client_side;
    candidate_view::PageViewServices page_view;
    Global::SessionSides sides{{window_side, workers}, client_side, page_view};
};

}  // namespace testsupport
