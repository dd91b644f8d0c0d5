#pragma once
// Putting text on the desktop clipboard: a thread on its own X11 connection that owns the
// CLIPBOARD selection and answers requests for the targets it offers (TARGETS lists them), large
// values in INCR pieces, until another program takes the selection. Without a display there is
// no owner.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class ClipboardOwner {
public:
    struct Options {
        bool silent = false;                 // never answers a request (a stuck owner, for tests)
        std::size_t incr_above = 64 * 1024;  // values longer than this go in INCR pieces
        std::size_t piece = 16 * 1024;
        std::chrono::milliseconds piece_delay{0};  // before each INCR piece
    };

    // Connects to the display (empty: $DISPLAY) and starts the thread; nullptr when it cannot.
    static std::unique_ptr<ClipboardOwner> open(const std::string& display = {});
    ~ClipboardOwner();
    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;

    // Takes the selection anew, offering these (target name, bytes); returns once the server
    // has made this the owner. False when the server refused the ownership.
    bool copy(std::vector<std::pair<std::string, std::string>> targets, Options options);
    // UTF8_STRING alone.
    bool copy_text(const std::string& utf8) { return copy({{"UTF8_STRING", utf8}}, Options()); }

    struct State;

private:
    explicit ClipboardOwner(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace platform
