#pragma once
// A program that copies, for clipboard tests under a private X server: it takes the CLIPBOARD
// selection and answers requests for the targets it offers, large values in INCR pieces.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class ClipboardOwner {
public:
    struct Options {
        bool silent = false;                // never answers a request
        std::size_t incr_above = 64 * 1024;  // values longer than this go in INCR pieces
        std::size_t piece = 16 * 1024;
        std::chrono::milliseconds piece_delay{0};  // before each INCR piece
    };
    // Connects to $DISPLAY; throws std::runtime_error when it cannot.
    ClipboardOwner();
    ~ClipboardOwner();
    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;

    // Takes the selection anew, offering these (target name, bytes); TARGETS lists them.
    void copy(std::vector<std::pair<std::string, std::string>> targets, Options options);
    void copy(std::vector<std::pair<std::string, std::string>> targets) { copy(std::move(targets), Options()); }
    // UTF8_STRING alone.
    void copy_text(const std::string& text) { copy({{"UTF8_STRING", text}}); }

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace testsupport
