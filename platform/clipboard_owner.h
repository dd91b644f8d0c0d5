#pragma once
// Putting text on the desktop clipboard: a thread on its own X11 connection that owns the
// CLIPBOARD selection and answers requests for the targets it offers (TARGETS lists them, with
// TIMESTAMP, MULTIPLE, and TEXT where a plain text target is offered), large values in INCR
// pieces, until another program takes the selection. Without a display there is no owner.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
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
    // What became of what the clipboard held when a text was put there for now.
    enum class Earlier {
        kept,     // read as far as it is given back: its text and one type of its image
        in_part,  // some of that could not be read (its owner stopped answering, or it is too large)
        lost,     // none of it could be read: nothing is given back
    };
    // The same, for a text put there only for a moment: what the clipboard held is read first, as
    // far as give_back() offers it again (its text targets and one image type, each within a
    // bound). The text is taken whatever that read gave; nullopt only when the server refused
    // the ownership, the clipboard then left as it was.
    std::optional<Earlier> copy_text_for_now(const std::string& utf8);
    // Offers again what the clipboard held before copy_text_for_now (no owner, when it had none).
    bool give_back();
    // The same for a paste made: returns at once, and gives back once the program that had the
    // focus when the text was taken has read it whole. When that program has not read it once
    // `bound` has passed since then (or is not known), nothing is given back: the text stays on
    // the clipboard, and `unread` runs on a thread of the owner's. Neither when another program
    // took the clipboard meanwhile, or the next copy replaced the text; a text put there for now
    // before that is given back still leaves the clipboard's earlier content to give back.
    void give_back_once_read(std::chrono::milliseconds bound, std::function<void()> unread = {});

    // Before the program ends, as an X owner that goes should: a paste still awaited is given
    // back once read (within `bound`; unread, its text stays); then a selection still owned is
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
