#pragma once
// A program that copies, for clipboard tests under a private X server: the platform's clipboard
// owner on $DISPLAY, which a test cannot do without.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/clipboard_owner.h"

namespace testsupport {

class ClipboardOwner {
public:
    using Options = platform::ClipboardOwner::Options;
    // Connects to $DISPLAY; throws std::runtime_error when it cannot.
    ClipboardOwner();

    // Takes the selection anew, offering these (target name, bytes); TARGETS lists them.
    void copy(std::vector<std::pair<std::string, std::string>> targets, Options options);
    void copy(std::vector<std::pair<std::string, std::string>> targets) { copy(std::move(targets), Options()); }
    // UTF8_STRING alone.
    void copy_text(const std::string& text) { copy({{"UTF8_STRING", text}}); }

private:
    std::unique_ptr<platform::ClipboardOwner> owner_;
};

}  // namespace testsupport
