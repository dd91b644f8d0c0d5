#pragma once
// A private X server for one test: Xvfb on a display number it picks itself, without TCP,
// DISPLAY pointing at it while the object lives, killed by its pid at the end.

#include <sys/types.h>

#include <optional>
#include <string>

#include "tests/support/test_support.h"

namespace testsupport {

class XvfbDisplay {
public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // False (with the reason) when Xvfb is missing or did not come up within 10 s.
    bool ready() const { return !name_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& name() const { return name_; }  // ":N"

private:
    pid_t pid_ = -1;
    std::string name_;
    std::string error_;
    std::optional<ScopedEnv> display_;
};

}  // namespace testsupport
