#pragma once
// The server's key path in this process, played by a byte string: what a client's requests, the
// candidate window's clicks and the settings program's changes would make of the lifecycle
// worker's tasks, run one at a time as the worker runs them, over a real input session on a
// data folder of its own. The same bytes always play the same way, so a failure is replayed by
// its bytes.
//
// A printable byte types that character as a US keyboard delivers it ('A' with Shift, '?' as
// Shift+/), "\n" is Enter, "\b" Backspace, "\t" Tab, "\x1b" Escape and "\x7f" Delete; so a
// readable text is a typing session. Every other byte is one of the other actions (arrows,
// chords, client requests, window clicks, settings and scheme switches, ...): 0x80 + n, or a
// control byte n, is the action numbered n modulo their count. Some read the next byte or two as
// their argument.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace testsupport::key_fuzz {

// Where typing starts; the actions switch between all of them.
enum class Start { quanpin, shuangpin, wubi, japanese, english };
const char* start_name(Start start);

// A data folder of the fuzzer's own, removed with it: the small fixtures built in code, or the
// prepared folder with its databases copied (they are written) and the rest linked.
class FuzzData {
public:
    static FuzzData fixtures();
    // nullopt when `prepared` holds no orvel.db.
    static std::optional<FuzzData> copy_of(const std::filesystem::path& prepared);
    const std::filesystem::path& path() const { return folder_->path(); }

private:
    FuzzData() : folder_(std::make_unique<TempDir>()) {}
    std::unique_ptr<TempDir> folder_;
};

// One client connected to the key path of a fresh server. Only one lives at a time: it takes the
// process-wide records (settings, candidate state, client registry, lifecycle queue) over and
// leaves them fresh.
class KeyPath {
public:
    // `helper` is the full-pinyin engine's helper program (empty: none).
    KeyPath(const std::filesystem::path& data, Start start,
            const std::filesystem::path& helper = {});
    ~KeyPath();
    KeyPath(const KeyPath&) = delete;
    KeyPath& operator=(const KeyPath&) = delete;

    // Plays the actions the bytes encode and runs every task they queue.
    void play(std::span<const std::uint8_t> bytes);
    // Back to the settings, scheme and language it started in, as the settings program and the
    // client switch back, with Caps Lock off.
    void go_home();

    // The client's request for the page, as it sends one after a key that composes.
    void show_candidates();
    // Caps Lock pressed, as the client reports it, unless it already is as asked.
    void set_caps_lock(bool on);

    // Key requests sent so far.
    std::uint64_t keys_sent() const;
    // The candidates of the page last published, as the candidate window shows them: each text
    // and its IPA, or whether it waits for a choice of reading.
    struct ShownCandidate {
        std::string text;
        std::string ipa;
        bool needs_choice = false;
    };
    std::vector<ShownCandidate> shown_page() const;
    // The texts the client was told to commit (by its pushes or its replies) since the last call.
    std::vector<std::string> take_commits();
    // The input text of the current session: the letters of the composition.
    std::string composition() const;
    // What left a task as an exception (the worker logs it and resets the composition): one
    // line each, with the actions just before it.
    const std::vector<std::string>& escaped_exceptions() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// A deterministic stream of actions for typing sessions: mostly letters, syllables and the
// prefix modes' openings, then editing, selection and paging keys, and now and then any other
// action.
class ActionSource {
public:
    explicit ActionSource(std::uint64_t seed) : random_(seed) {}
    // About `count` actions' bytes.
    std::vector<std::uint8_t> next(std::size_t count);

private:
    std::mt19937_64 random_;
};

// Printed when a sanitizer ends the process, so that the run that ended it can be replayed: set
// by the caller before each run.
void describe_run_on_death(const std::string& text);

}  // namespace testsupport::key_fuzz
