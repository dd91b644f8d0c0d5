#pragma once
// A line of standard input that may be a secret (a token, a key). Typed at a terminal, it is
// asked for on standard error and read with echo off, so that it stays off the screen and out
// of the scrollback; piped in, it is read as it comes.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// The most a line typed at a terminal holds (the line discipline's buffer less its line end):
// what is typed or pasted past it is dropped without a word.
inline constexpr std::size_t kTerminalLineLimit = 4095;

// Said before the prompt comes again after a stop: the stop key makes the terminal drop the
// line being typed, and what a stop by another program left is dropped the same way.
inline constexpr std::string_view kTypingDroppedNotice =
    "stopped: the terminal dropped what was typed; type the whole value again\n";

struct InputLine {
    enum class Outcome {
        read,             // `text` is the line
        ended,            // no line: the input had ended
        over_line_limit,  // typed at a terminal up to kTerminalLineLimit, so perhaps cut; dropped
    };
    Outcome outcome = Outcome::ended;
    std::string text;
};

class EchoOff;

// Standard input kept unseen from its making to its end, so that what is typed ahead while a
// command gets ready to ask is not shown either. When standard input is a terminal, echo is off
// and the terminal's settings come back on every way out: the object's end, a signal that ends
// the process (Ctrl+C, Ctrl+\, a hang-up, SIGTERM, SIGPIPE), which then takes its usual course,
// and a stop (Ctrl+Z, or reading or setting the terminal from the background); echo goes off
// again when the process continues with the terminal in its hands. Such a signal first discards
// what is typed and unread, so that no part of a secret is left for the shell to show or run, and
// so does an end before any line was asked for. A signal that was ignored stays ignored.
class SecretInput {
public:
    SecretInput();
    ~SecretInput();
    SecretInput(const SecretInput&) = delete;
    SecretInput& operator=(const SecretInput&) = delete;

    // The next line of standard input without its line end (LF or CR LF). At a terminal, `prompt`
    // is written to standard error first. A stop while the line is typed drops what was typed:
    // kTypingDroppedNotice and the prompt are said again once the process continues in the
    // foreground, and only a line typed whole after the last stop is taken.
    InputLine read_line(std::string_view prompt);

private:
    std::unique_ptr<EchoOff> quiet_;  // null when standard input is no terminal
    bool asked_ = false;              // a line was asked for
};

// One line read by a SecretInput of its own.
InputLine read_input_line(std::string_view prompt);

}  // namespace platform
