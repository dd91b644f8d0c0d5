// corvane-typing-rate: how fast dictated text is typed into another program, and whether it
// arrives as itself. On a private Xvfb it types a text of some 300 characters (Chinese, kana,
// Latin letters, digits, punctuation, a character outside the BMP) into an Xlib client (or a GTK 3
// entry) that looks its keys up as such programs do, optionally half a second late, round after
// round (a fresh client each round, as a long line slows a GTK entry down), and prints the characters
// per second each round was typed at, and how many rounds the client read exactly. A text refused
// before any key (one the keyboard can never type) is pasted, as the server does, and timed until
// the client has it. Then the same for a text of some 300 characters whose characters the spare
// keys hold at once, and a 100-character Chinese dictation.
//
// With --paragraph it types a 500-character Chinese paragraph of 236 different characters, far
// beyond what the spare keys hold at once, into each program a user types into (xterm reading its
// pty, a GTK 3 entry, an Xlib client reading its events half a second late; --only names one),
// round after round, and prints the time from the start of typing (the end of the user's hold) to
// the last character read by the program, and the characters per second that makes. --busy N
// keeps N threads spinning meanwhile: pinned with taskset to two cores, the typing, the X server
// and the programs share them with two busy loops.
//
//   corvane-typing-rate [--rounds N] [--late MS] [--gtk]
//   corvane-typing-rate --paragraph [--rounds N] [--busy N] [--only NAME]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/clipboard_owner.h"
#include "platform/desktop/x11_input.h"
#include "platform/utf16.h"
#include "tests/support/text_readers.h"
#include "tests/support/xvfb_server.h"

namespace {

std::size_t points_of(const std::u16string& text) {
    std::size_t n = 0;
    for (const char16_t unit : text) n += platform::is_high_surrogate(unit) ? 0 : 1;
    return n;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The paragraph into each program, `rounds` times: false when a round was not exact.
bool type_paragraph(platform::desktop::X11Input& input, const std::string& display, int rounds,
                    const std::string& only) {
    const std::u16string paragraph = testsupport::chinese_paragraph();
    const std::string expected = platform::utf16_to_utf8(paragraph);
    const double points = static_cast<double>(points_of(paragraph));
    std::vector<char16_t> different(paragraph.begin(), paragraph.end());
    std::sort(different.begin(), different.end());
    different.erase(std::unique(different.begin(), different.end()), different.end());
    bool all_exact = true;
    for (const testsupport::Receiver& receiver : testsupport::kReceivers) {
        if (!only.empty() && only != receiver.name) continue;
        std::vector<double> sent;
        std::vector<double> read;
        int exact = 0;
        for (int r = 0; r < rounds; ++r) {
            // A fresh program each round, as one that has read a long line is slower with the next.
            testsupport::TextReader reader(display, receiver.kind, receiver.late);
            if (!reader.ready()) {
                std::fprintf(stderr, "corvane-typing-rate: no %s on %s\n", receiver.name, display.c_str());
                return false;
            }
            const auto start = std::chrono::steady_clock::now();
            const bool whole = input.type_text(paragraph) == platform::TypedText::whole;
            sent.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            const bool same = whole && reader.wait_for(expected, std::chrono::minutes(2)) == expected;
            read.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            exact += same ? 1 : 0;
            std::printf("%s round %2d: typed in %.2f s, read by %.2f s, %.1f characters/s, %s\n", receiver.name, r + 1,
                        sent.back(), read.back(), points / read.back(), same ? "exact" : "WRONG");
            std::fflush(stdout);
        }
        const auto [fastest, slowest] = std::minmax_element(read.begin(), read.end());
        std::printf("%s: %.0f characters, %zu different: last character read %.2f s after the start (median; "
                    "%.2f-%.2f), %.1f characters/s, typed in %.2f s; %d of %d rounds exact\n",
                    receiver.name, points, different.size(), median(read), *fastest, *slowest, points / median(read), median(sent),
                    exact, rounds);
        all_exact = all_exact && exact == rounds;
    }
    return all_exact;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 20;
    int late = 0;
    auto kind = testsupport::TextReader::Kind::xlib;
    bool paragraph = false;
    int busy = 0;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--late") == 0 && i + 1 < argc) late = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--gtk") == 0) kind = testsupport::TextReader::Kind::gtk_entry;
        else if (std::strcmp(argv[i], "--paragraph") == 0) paragraph = true;
        else if (std::strcmp(argv[i], "--busy") == 0 && i + 1 < argc) busy = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
        else {
            std::fprintf(stderr, "usage: corvane-typing-rate [--rounds N] [--late MS] [--gtk]\n"
                                 "       corvane-typing-rate --paragraph [--rounds N] [--busy N] [--only NAME]\n");
            return 2;
        }
    }
    std::atomic<bool> done{false};
    std::vector<std::jthread> loops;
    for (int i = 0; i < busy; ++i)
        loops.emplace_back([&] {
            volatile std::uint64_t spins = 0;
            while (!done.load(std::memory_order_relaxed)) spins = spins + 1;
        });
    struct Stop {
        std::atomic<bool>& done;
        ~Stop() { done = true; }
    } stop_loops{done};
    testsupport::XvfbServer xvfb;
    if (xvfb.display().empty()) {
        std::fprintf(stderr, "corvane-typing-rate: Xvfb is not available\n");
        return 1;
    }
    const auto input = platform::desktop::X11Input::open(xvfb.display());
    if (input == nullptr) {
        std::fprintf(stderr, "corvane-typing-rate: no typing on %s\n", xvfb.display().c_str());
        return 1;
    }
    if (paragraph) return type_paragraph(*input, xvfb.display(), rounds, only) ? 0 : 1;
    const auto clipboard = platform::ClipboardOwner::open(xvfb.display());
    struct Round {
        double sent = 0;     // until the last key went out
        double arrived = 0;  // until the client had read it all
        bool exact = false;
        bool pasted = false;
    };
    // A fresh reader each round: one that has fallen behind a long line would slow the next.
    const auto type = [&](const std::u16string& text) {
        testsupport::TextReader reader(xvfb.display(), kind, std::chrono::milliseconds(late));
        if (!reader.ready()) {
            std::fprintf(stderr, "corvane-typing-rate: no reader on %s\n", xvfb.display().c_str());
            std::exit(1);
        }
        const std::string expected = platform::utf16_to_utf8(text);
        const auto start = std::chrono::steady_clock::now();
        Round round;
        if (input->type_text(text) == platform::TypedText::refused && clipboard != nullptr &&
            clipboard->copy_text(expected))
            round.pasted = input->send_key_combo("ctrl+v");
        round.sent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        round.exact = reader.wait_for(expected) == expected;
        round.arrived = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return round;
    };
    const std::u16string text = testsupport::mixed_dictation_text(300);
    const double points = static_cast<double>(points_of(text));
    int exact_rounds = 0;
    int pasted_rounds = 0;
    double total = 0;
    for (int r = 0; r < rounds; ++r) {
        const Round round = type(text);
        total += round.arrived;
        exact_rounds += round.exact ? 1 : 0;
        pasted_rounds += round.pasted ? 1 : 0;
        std::printf("round %2d: %3zu characters %s in %.2f s, read by %.2f s, %.1f characters/s, %s\n", r + 1,
                    points_of(text), round.pasted ? "pasted" : "typed", round.sent, round.arrived,
                    points / round.arrived, round.exact ? "exact" : "WRONG");
    }
    std::printf("mixed text: %.1f characters/s over %d rounds (%d pasted), %d of %d exact\n",
                points * rounds / total, rounds, pasted_rounds, exact_rounds, rounds);
    // Some 300 characters whose characters the keyboard lacks the spare keys hold at once: typed.
    std::u16string held;
    while (points_of(held) < 300) held += u"我们今天晚上去北京吃饭吧，Größe café。明天上午九点开会！Ёлка déjà vu; 2026 ";
    held.resize(300);
    int typed_exact = 0;
    int typed_rounds = 0;
    double typed_total = 0;
    for (int r = 0; r < rounds; ++r) {
        const Round round = type(held);
        typed_total += round.arrived;
        typed_exact += round.exact ? 1 : 0;
        typed_rounds += round.pasted ? 0 : 1;
    }
    std::printf("typed text: %.1f characters/s over %d rounds (%d typed), %d of %d exact\n",
                300.0 * rounds / typed_total, rounds, typed_rounds, typed_exact, rounds);
    std::u16string chinese;
    for (const char16_t unit : testsupport::mixed_dictation_text(2000))
        if (unit >= 0x4E00 && unit <= 0x9FFF && chinese.size() < 100) chinese += unit;
    const Round dictation = type(chinese);
    std::printf("100-character Chinese dictation: %s in %.2f s, read by %.2f s, %.1f characters/s, %s\n",
                dictation.pasted ? "pasted" : "typed", dictation.sent, dictation.arrived,
                static_cast<double>(chinese.size()) / dictation.arrived, dictation.exact ? "exact" : "WRONG");
    const bool exact = dictation.exact;
    return exact_rounds == rounds && typed_exact == rounds && exact ? 0 : 1;
}
