#pragma once
// For tests of the server-wide state: fresh records, tickets, snapshot slot and settings before
// and after each test, a stub session installed as the current one, and window-side hooks that
// count their calls.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/settings.h"
#include "session/global/async_requests.h"
#include "session/global/global_state.h"
#include "tests/support/fake_input_session.h"

namespace testsupport {

struct WindowSideCalls {
    int forget_page_text = 0;
    int hide_candidate_window = 0;
    int hide_caret = 0;
    int forget_glosses = 0;
    int cancel_translation = 0;
    std::vector<bool> toolbar_ipa_modes;
    std::vector<std::u16string> mode_broadcasts;
    int posts() const {
        return hide_candidate_window + hide_caret + static_cast<int>(toolbar_ipa_modes.size() + mode_broadcasts.size());
    }
};

class GlobalStateTest : public ::testing::Test {
protected:
    GlobalStateTest() {
        config::reset_for_testing();
        Global::reset_for_testing();
        session = std::make_shared<FakeInputSession>();
        Global::input_session() = session;
        Global::WindowSideHooks hooks;
        hooks.forget_published_page_text = [this] { ++calls.forget_page_text; };
        hooks.hide_candidate_window = [this] { ++calls.hide_candidate_window; };
        hooks.hide_caret_indicator = [this] { ++calls.hide_caret; };
        hooks.forget_page_glosses = [this] { ++calls.forget_glosses; };
        hooks.cancel_translation = [this] { ++calls.cancel_translation; };
        hooks.post_toolbar_ipa_mode = [this](bool on) { calls.toolbar_ipa_modes.push_back(on); };
        hooks.broadcast_mode_state = [this](const std::u16string& digit) { calls.mode_broadcasts.push_back(digit); };
        Global::install_window_side_hooks(std::move(hooks));
    }
    ~GlobalStateTest() override {
        Global::reset_for_testing();
        config::reset_for_testing();
    }

    template <typename Change>
    void settings(Change change) {
        config::update_settings(change);
    }

    std::shared_ptr<FakeInputSession> session;
    WindowSideCalls calls;
};

}  // namespace testsupport
