#pragma once
// A private PulseAudio daemon for tests of real audio: one null sink whose monitor is the default
// source, so what a test plays into the sink the microphone hears. PULSE_SERVER names it while
// the object lives; the daemon is killed by its pid at the end.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "tests/support/test_support.h"

namespace testsupport {

class PulseDaemon {
public:
    struct Options {
        // Loads module-stream-restore, which remembers each program's volume and mute (in the
        // daemon's own folder) as Debian's default configuration does.
        bool stream_restore = false;
    };
    // Starts the daemon and waits until it answers; running() tells whether it did.
    PulseDaemon() : PulseDaemon(Options{}) {}
    explicit PulseDaemon(Options options);
    ~PulseDaemon();
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    bool running() const { return pid_ > 0; }
    // Whether a stream plays into the null sink now: what it plays from then on reaches the
    // monitor, the microphone. A tool just started takes a moment to get there.
    bool playing() const;
    // Waits (up to 30 s) until playing(); what a test starts before recording what it plays.
    bool wait_until_playing() const;
    // "unix:<socket>"
    const std::string& server() const { return server_; }
    const std::filesystem::path& folder() const { return dir_.path(); }
    static constexpr const char* kSinkName = "corvane_test_sink";

    // A daemon that stops answering (SIGSTOP; returns once it has stopped), and answers again
    // (SIGCONT).
    void stop_answering();
    void answer_again();
    // Whether it is held stopped now.
    bool stopped() const;
    // Runs `action` on a thread of its own while the daemon does not answer, and lets the daemon
    // answer again once the action returned or 30 s passed, so that an action that waits for it
    // ends either way. Whether the action returned while the daemon was still silent.
    bool returns_while_silent(const std::function<void()>& action);
    // Kills the daemon (SIGKILL) as a crash would; running() is then false.
    void kill();
    // Starts a new daemon on the same socket and folder (its remembered state included) after
    // kill(); true when it answers.
    bool restart();

private:
    bool start();

    TempDir dir_;
    Options options_;
    std::string server_;
    int pid_ = -1;
    std::unique_ptr<ScopedEnv> server_env_;
};

// Runs a PulseAudio tool (pactl, pacat, ...) found in /usr/bin with `args` against the current
// PULSE_SERVER and waits for it; its exit status, or -1 when it could not start.
int run_pulse_tool(const std::string& tool, const std::vector<std::string>& args);

// Starts a PulseAudio tool without waiting; its pid, or -1.
int start_pulse_tool(const std::string& tool, const std::vector<std::string>& args);

// Ends a tool started above (SIGTERM) and reaps it.
void stop_pulse_tool(int pid);

// Writes a 16 kHz mono float WAV of a sine tone.
void write_tone_wav(const std::filesystem::path& file, double frequency, double amplitude,
                    double seconds, int sample_rate = 16000);

}  // namespace testsupport
