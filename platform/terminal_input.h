#pragma once
// A line of standard input that may be a secret (a token, a key). Typed at a terminal, it is
// asked for on standard error and read with echo off, so that it stays off the screen and out
// of the scrollback; piped in, it is read as it comes.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The next line of standard input without its line end (LF or CR LF); nullopt at the end of
// the input. When standard input is a terminal, `prompt` is written to standard error first and
// the line is typed with echo off. The terminal's settings come back on every way out: the line
// read, the end of input, an error, and a signal that ends the process (Ctrl+C, Ctrl+\, a
// hang-up, SIGTERM), which then takes its usual course.
std::optional<std::string> read_input_line(std::string_view prompt);

}  // namespace platform
