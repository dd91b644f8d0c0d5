#pragma once
// A line of standard input that may be a secret (a token, a key). Typed at a terminal, it is
// asked for on standard error and read with echo off, so that it stays off the screen and out
// of the scrollback; piped in, it is read as it comes.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The most a line typed at a terminal holds (the line discipline's buffer less its line end):
// what is typed or pasted past it is dropped without a word.
inline constexpr std::size_t kTerminalLineLimit = 4095;

struct InputLine {
    enum class Outcome {
        read,             // `text` is the line
        ended,            // no line: the input had ended
        over_line_limit,  // typed at a terminal up to kTerminalLineLimit, so perhaps cut; dropped
    };
    Outcome outcome = Outcome::ended;
    std::string text;
};

// The next line of standard input without its line end (LF or CR LF). When standard input is a
// terminal, `prompt` is written to standard error first and the line is typed with echo off. The
// terminal's settings come back on every way out: the line read, the end of input, an error, a
// signal that ends the process (Ctrl+C, Ctrl+\, a hang-up, SIGTERM, SIGPIPE), which then takes
// its usual course, and a stop (Ctrl+Z, or reading or setting the terminal from the background);
// echo goes off again when the process continues with the terminal in its hands. A signal that
// was ignored stays ignored.
InputLine read_input_line(std::string_view prompt);

}  // namespace platform
