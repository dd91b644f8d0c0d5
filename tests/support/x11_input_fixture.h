#pragma once
// A private X display with a typing connection on it and a focused window that takes what it
// is sent: the ground of the tests that type, press keys or show boxes there.

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "platform/desktop/x11_input.h"
#include "tests/support/x11_focused_target.h"
#include "tests/support/xvfb_server.h"

namespace testsupport {

class X11InputFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (xvfb_.display().empty()) GTEST_SKIP() << "Xvfb is not available";
        input_ = platform::desktop::X11Input::open(xvfb_.display());
        ASSERT_NE(input_, nullptr);
        receiver_.emplace(xvfb_.display());
    }
    XvfbServer xvfb_;
    std::shared_ptr<platform::desktop::X11Input> input_;
    std::optional<FocusedTarget> receiver_;
};

}  // namespace testsupport
