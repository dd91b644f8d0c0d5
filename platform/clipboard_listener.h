#pragma once
// Watching the desktop clipboard for copied text: a thread on its own X11 connection that is
// told of every new owner of the CLIPBOARD selection (XFixes), waits until the changes settle,
// and then asks the owner for its text as UTF8_STRING, else as "text/plain;charset=utf-8", else
// as Latin-1 STRING, large texts arriving in INCR pieces and read up to a limit.
// Without a display there is no listener.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

struct ClipboardListenerOptions {
    // A burst of changes is read once, this long after its last change.
    std::chrono::milliseconds quiet_period{80};
    // An owner that does not answer a step of the transfer within this is skipped.
    std::chrono::milliseconds owner_timeout{1000};
    // The whole of one reading, however the owner paces its pieces.
    std::chrono::milliseconds transfer_timeout{10000};
    // A longer text is read this far and cut there, before a character the cut would split.
    std::size_t max_bytes = std::size_t{1} << 20;
};

// Told on the listener's thread.
class ClipboardReader {
public:
    virtual ~ClipboardReader() = default;
    // Asked once changes have settled; false reads nothing.
    virtual bool wanted() = 0;
    // A text read: the number of changes seen since the listener started (the sequence number of
    // this content), and the owner's UTF-8 bytes as they came (a Latin-1 STRING made UTF-8), up
    // to the limit. Not called for a copy without text (an image), nor for one its owner marks as
    // secret ("x-kde-passwordManagerHint" = "secret").
    virtual void on_text(std::uint32_t sequence, std::string utf8) = 0;
};

class ClipboardListener {
public:
    // Connects and starts the thread; nullptr with the reason in `error` when no display can be
    // opened, XFixes is missing or the thread cannot start. What is on the clipboard at the start
    // is not reported. `reader` must outlive the listener.
    static std::unique_ptr<ClipboardListener> start(ClipboardReader& reader, std::string& error,
                                                    ClipboardListenerOptions options = {});
    ~ClipboardListener();  // stops the thread and closes the connection
    ClipboardListener(const ClipboardListener&) = delete;
    ClipboardListener& operator=(const ClipboardListener&) = delete;

    // False once the thread has ended on its own (the display went away).
    bool running() const;

    struct State;

private:
    explicit ClipboardListener(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace platform
