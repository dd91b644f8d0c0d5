#pragma once
// Programs that copy, for clipboard tests under a private X server: the platform's clipboard
// owner on $DISPLAY, which a test cannot do without, and a GTK 3 program that copied an image.

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/clipboard_owner.h"
#include "tests/support/test_support.h"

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

// A GTK 3 program (python3-gi) on `display` that has copied a 2560x1440 image, which its clipboard
// offers as PNG and a dozen other types, 35 MB in all, each encoded at the request. Not ready()
// when the program is missing or did not get so far within 30 s.
class GtkImageOwner {
public:
    explicit GtkImageOwner(const std::string& display);
    ~GtkImageOwner();
    GtkImageOwner(const GtkImageOwner&) = delete;
    GtkImageOwner& operator=(const GtkImageOwner&) = delete;

    bool ready() const { return ready_; }

private:
    TempDir dir_;
    int pid_ = -1;
    bool ready_ = false;
};

}  // namespace testsupport
