#pragma once
// Putting text on the desktop clipboard: a thread on its own X11 connection that owns the
// CLIPBOARD selection and answers requests for the targets it offers (TARGETS lists them, with
// TIMESTAMP, MULTIPLE, and TEXT where a plain text target is offered), large values in INCR
// pieces, until another program takes the selection. Without a display there is no owner.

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

    // The targets a text is offered as, in the order of preference: UTF8_STRING and
    // "text/plain;charset=utf-8" always; STRING and COMPOUND_TEXT (both Latin-1 here) only for a
    // text that Latin-1 holds; "text/plain", read as ASCII by older programs, only for ASCII.
    static std::vector<std::pair<std::string, std::string>> text_targets(const std::string& utf8);

    // Connects to the display (empty: $DISPLAY) and starts the thread; nullptr when it cannot.
    static std::unique_ptr<ClipboardOwner> open(const std::string& display = {});
    ~ClipboardOwner();
    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;

    // Takes the selection anew, offering these (target name, bytes); returns once the server
    // has made this the owner. False when the server refused the ownership. TEXT is answered
    // with STRING, else UTF8_STRING, when one of them is offered.
    bool copy(std::vector<std::pair<std::string, std::string>> targets, Options options);
    // The text as text_targets() offers it.
    bool copy_text(const std::string& utf8) { return copy(text_targets(utf8), Options()); }
    // The same, for a text put there only for a moment: what the clipboard held is read first, so
    // that give_back() can offer it again. False, the clipboard left as it was, when that cannot
    // be read whole (its owner does not answer in time, or it is too large to keep).
    bool copy_text_for_now(const std::string& utf8);
    // Offers again what the clipboard held before copy_text_for_now (no owner, when it had none).
    bool give_back();
    // The same for a paste made: returns at once, and gives back once the program that had the
    // focus when the text was taken has read it whole, or once `bound` has passed since then when
    // that program is not known or does not read it. Nothing is given back when another program
    // took the clipboard meanwhile, or the next copy replaced the text; a text put there for now
    // before that is given back still leaves the clipboard's earlier content to give back.
    void give_back_once_read(std::chrono::milliseconds bound);

    // Before the program ends, as an X owner that goes should: a paste still to be given back
    // is given back once read (within `bound`); then a selection still owned is
    // handed to the clipboard manager when one runs (SAVE_TARGETS), and a copy or paste is
    // served until the program that had the focus when it was taken (any program but the
    // manager, when none had) has read it once, another owner takes it, or `bound` has passed
    // since it was taken. Returns within `bound` in any case, at once when nothing is owned.
    void hand_over(std::chrono::milliseconds bound);
    // The manager's answer to the last hand_over: whether it saved the content.
    bool saved_by_manager() const;

    struct State;

private:
    explicit ClipboardOwner(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace platform
