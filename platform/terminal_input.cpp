#include "platform/terminal_input.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <iostream>

namespace platform {
namespace {

constexpr std::array kEndingSignals = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

// What a signal handler puts back; written before the handlers are installed.
termios g_saved_terminal{};

extern "C" void restore_terminal_and_end(int signal_number) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
    // The signal stays blocked until the handler returns, and then ends the process as it would
    // have without the handler.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    ::sigaction(signal_number, &fallback, nullptr);
    ::raise(signal_number);
}

// Echo off on standard input for its lifetime, and the terminal put back by the handlers if a
// signal ends the process meanwhile.
class EchoOff {
public:
    EchoOff() {
        if (::tcgetattr(STDIN_FILENO, &g_saved_terminal) != 0) return;
        struct sigaction handler {};
        handler.sa_handler = restore_terminal_and_end;
        ::sigemptyset(&handler.sa_mask);
        for (std::size_t i = 0; i < kEndingSignals.size(); ++i)
            ::sigaction(kEndingSignals[i], &handler, &previous_[i]);
        termios quiet = g_saved_terminal;
        // The Enter that ends the line is still shown, so what follows starts on a line of its own.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
        quiet.c_lflag |= ECHONL;
        active_ = true;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    ~EchoOff() {
        if (!active_) return;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
        for (std::size_t i = 0; i < kEndingSignals.size(); ++i)
            ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    bool active_ = false;
    std::array<struct sigaction, kEndingSignals.size()> previous_{};
};

}  // namespace

std::optional<std::string> read_input_line(std::string_view prompt) {
    std::string line;
    bool read = false;
    if (::isatty(STDIN_FILENO) == 1) {
        const EchoOff quiet;
        std::cerr << prompt << std::flush;
        read = static_cast<bool>(std::getline(std::cin, line));
    } else {
        read = static_cast<bool>(std::getline(std::cin, line));
    }
    if (!read) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace platform
