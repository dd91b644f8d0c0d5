#include "tests/support/xvfb_clipboard_owner.h"

#include <stdexcept>

namespace testsupport {

ClipboardOwner::ClipboardOwner() : owner_(platform::ClipboardOwner::open()) {
    if (!owner_) throw std::runtime_error("no display for the clipboard owner");
}

void ClipboardOwner::copy(std::vector<std::pair<std::string, std::string>> targets, Options options) {
    owner_->copy(std::move(targets), options);
}

}  // namespace testsupport
