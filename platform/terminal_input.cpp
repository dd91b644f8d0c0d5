#include "platform/terminal_input.h"

#include <errno.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <iostream>

#include "platform/fd_io.h"

namespace platform {
namespace {

constexpr std::array kEndingSignals = {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE};
constexpr std::array kStopSignals = {SIGTSTP, SIGTTIN, SIGTTOU};

// What the handlers put back and take up again; written before the handlers are installed.
termios g_saved_terminal{};
termios g_quiet_terminal{};
// How many times the process went on after a stop (or after a stop signal that did not stop it,
// in an orphaned process group); the handlers count, the line reader compares.
volatile std::sig_atomic_t g_continued = 0;

// Whether this process may set the terminal: it is in the foreground, or the terminal is not the
// controlling one. From the background the shell owns it, and its settings are not ours to change.
bool terminal_is_ours() {
    const pid_t owner = ::tcgetpgrp(STDIN_FILENO);
    return owner == ::getpgrp() || (owner == -1 && errno == ENOTTY);
}

// The terminal as it was, without what is typed and unread: the shell would read that part of
// a secret, show it on its next line and even run it.
void give_terminal_back() {
    if (!terminal_is_ours()) return;
    ::tcflush(STDIN_FILENO, TCIFLUSH);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
}

extern "C" void restore_terminal_and_end(int signal_number) {
    give_terminal_back();
    // The signal stays blocked until the handler returns, and then ends the process as it would
    // have without the handler.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    ::sigaction(signal_number, &fallback, nullptr);
    ::raise(signal_number);
}

extern "C" void restore_terminal_and_stop(int signal_number) {
    const int saved_errno = errno;
    give_terminal_back();
    // Stops as it would have without the handler, right where the signal is let through.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    struct sigaction ours {};
    ::sigaction(signal_number, &fallback, &ours);
    ::raise(signal_number);
    sigset_t just_this;
    ::sigemptyset(&just_this);
    ::sigaddset(&just_this, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    // Continued, or never stopped (an orphaned process group is not): back to typing unseen.
    ::sigaction(signal_number, &ours, nullptr);
    g_continued = g_continued + 1;
    if (terminal_is_ours()) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_quiet_terminal);
    errno = saved_errno;
}

// A shell puts echo back on when it stops a job, and a stop that this process did not see
// (SIGSTOP) leaves it as the shell set it, and what was typed before it in the terminal.
extern "C" void quiet_again(int) {
    const int saved_errno = errno;
    g_continued = g_continued + 1;
    if (terminal_is_ours()) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_quiet_terminal);
    errno = saved_errno;
}

void say(std::string_view text) { write_all(STDERR_FILENO, text); }

// Whether the process went on after a stop since `seen`, which then catches up.
bool continued_since(std::sig_atomic_t& seen) {
    const std::sig_atomic_t now = g_continued;
    if (now == seen) return false;
    seen = now;
    return true;
}

}  // namespace

// Echo off on standard input for its lifetime, and the terminal put back by the handlers if a
// signal ends or stops the process meanwhile.
class EchoOff {
public:
    EchoOff() {
        if (::tcgetattr(STDIN_FILENO, &g_saved_terminal) != 0) return;
        g_quiet_terminal = g_saved_terminal;
        // The Enter that ends the line is still shown, so what follows starts on a line of its own.
        g_quiet_terminal.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
        g_quiet_terminal.c_lflag |= ECHONL;
        // No handler runs inside another, so each sees the terminal as the last one left it.
        ::sigemptyset(&handled_set_);
        for (const Handled& row : handled_) ::sigaddset(&handled_set_, row.signal_number);
        for (Handled& row : handled_) {
            ::sigaction(row.signal_number, nullptr, &row.previous);
            // An ignored signal (SIGHUP under nohup, SIGPIPE for a writer that checks) stays so.
            row.installed = row.previous.sa_handler != SIG_IGN;
        }
        install(true);
        active_ = true;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &g_quiet_terminal);
    }
    ~EchoOff() {
        if (!active_) return;
        // A SIGCONT between the two would turn echo off again for good.
        sigset_t mask;
        ::sigprocmask(SIG_BLOCK, &handled_set_, &mask);
        if (terminal_is_ours()) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
        for (const Handled& row : handled_)
            if (row.installed) ::sigaction(row.signal_number, &row.previous, nullptr);
        ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

    // Whether a call that a handled signal cuts short goes on. Only the read of the line is cut
    // short, so that a stop is answered as soon as the process continues; the rest of the work
    // (loading the settings, taking a lock) is not written for EINTR.
    void install(bool restarting) {
        for (const Handled& row : handled_) {
            if (!row.installed) continue;
            struct sigaction handler {};
            handler.sa_handler = row.handler;
            handler.sa_mask = handled_set_;
            handler.sa_flags = restarting ? SA_RESTART : 0;
            ::sigaction(row.signal_number, &handler, nullptr);
        }
    }

private:
    struct Handled {
        int signal_number;
        void (*handler)(int);
        struct sigaction previous {};
        bool installed = false;
    };
    static constexpr std::size_t kHandled = kEndingSignals.size() + kStopSignals.size() + 1;
    static std::array<Handled, kHandled> handled_signals() {
        std::array<Handled, kHandled> rows{};
        std::size_t i = 0;
        for (const int signal_number : kEndingSignals)
            rows[i++] = {signal_number, restore_terminal_and_end};
        for (const int signal_number : kStopSignals)
            rows[i++] = {signal_number, restore_terminal_and_stop};
        rows[i] = {SIGCONT, quiet_again};
        return rows;
    }

    bool active_ = false;
    std::array<Handled, kHandled> handled_ = handled_signals();
    sigset_t handled_set_{};
};

namespace {

// A line typed at the terminal. A read in canonical mode gives one line at most, so nothing
// after it is taken from the input; Ctrl+D in a line hands over what is typed so far. After a
// stop, nothing typed before it counts: the stop key made the terminal drop it, a stop by
// another program had it dropped when the terminal was given back, and a part of a value that
// went on after it would be saved as if it were the whole.
InputLine read_terminal_line(std::string_view prompt) {
    InputLine line;
    std::array<char, kTerminalLineLimit + 2> buffer{};
    std::sig_atomic_t seen = g_continued;
    say(prompt);
    bool ended = false;
    for (;;) {
        if (continued_since(seen)) {
            line = InputLine{};
            // In the background the next read stops the process again; it is said once back.
            if (terminal_is_ours()) {
                ::tcflush(STDIN_FILENO, TCIFLUSH);
                say(kTypingDroppedNotice);
                say(prompt);
            }
        }
        const ssize_t count = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (g_continued != seen) continue;
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            ended = true;
            break;
        }
        std::string_view chunk(buffer.data(), static_cast<std::size_t>(count));
        const bool line_end = chunk.back() == '\n';
        if (line_end) chunk.remove_suffix(1);
        // The terminal keeps no more of a line than this; the rest never reaches the read.
        if (chunk.size() >= kTerminalLineLimit) line.outcome = InputLine::Outcome::over_line_limit;
        line.text += chunk;
        if (line_end) break;
    }
    if (line.outcome == InputLine::Outcome::over_line_limit) {
        line.text.clear();
        return line;
    }
    if (ended && line.text.empty()) return line;
    line.outcome = InputLine::Outcome::read;
    return line;
}

}  // namespace

SecretInput::SecretInput() {
    if (::isatty(STDIN_FILENO) == 1) quiet_ = std::make_unique<EchoOff>();
}

SecretInput::~SecretInput() {
    // Typed ahead for a prompt that never came (the command was refused first): the shell would
    // show that secret on its next line and run it.
    if (quiet_ && !asked_ && terminal_is_ours()) ::tcflush(STDIN_FILENO, TCIFLUSH);
}

InputLine SecretInput::read_line(std::string_view prompt) {
    InputLine line;
    asked_ = true;
    if (quiet_) {
        quiet_->install(false);
        line = read_terminal_line(prompt);
        quiet_->install(true);
    } else if (std::getline(std::cin, line.text)) {
        line.outcome = InputLine::Outcome::read;
    }
    if (line.outcome != InputLine::Outcome::read) return line;
    if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
    return line;
}

InputLine read_input_line(std::string_view prompt) { return SecretInput().read_line(prompt); }

}  // namespace platform
