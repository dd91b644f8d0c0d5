#pragma once
// A private PulseAudio daemon for tests of real audio: one null sink whose monitor is the default
// source, so what a test plays into the sink the microphone hears. PULSE_SERVER names it while
// the object lives; the daemon is killed by its pid at the end.

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
    // Ends the daemon with `signal` and waits for it: SIGKILL as a crash would, SIGTERM as
    // `pulseaudio -k` does; running() is then false.
    void kill(int signal = SIGKILL);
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

// A sound server that takes every connection and never answers one: PULSE_SERVER names its
// socket while the object lives. A client waits on it until its own limit.
class SilentSoundServer {
public:
    SilentSoundServer();
    ~SilentSoundServer();
    SilentSoundServer(const SilentSoundServer&) = delete;
    SilentSoundServer& operator=(const SilentSoundServer&) = delete;

    bool listening() const { return listener_ >= 0; }
    // Whether a client has connected and waits to be taken, now.
    bool connection_waiting() const;
    // Takes the next connection, waiting up to `limit` for one; false when none came.
    bool take_connection(std::chrono::milliseconds limit);
    // Waits up to `limit` until the client of the connection taken last closes it, reading and
    // dropping what it sends meanwhile; false when it still holds it then.
    bool wait_until_let_go(std::chrono::milliseconds limit);

private:
    TempDir dir_;
    int listener_ = -1;
    int taken_ = -1;
    std::unique_ptr<ScopedEnv> server_env_;
};

// Runs a PulseAudio tool (pactl, pacat, ...) found in /usr/bin with `args` against the current
// PULSE_SERVER and waits for it; its exit status, or -1 when it could not start.
int run_pulse_tool(const std::string& tool, const std::vector<std::string>& args);

// The clients of the current PULSE_SERVER that call themselves `name` (application.name), now.
std::size_t clients_named(const std::string& name);

// Starts a PulseAudio tool without waiting; its pid, or -1.
int start_pulse_tool(const std::string& tool, const std::vector<std::string>& args);

// Ends a tool started above (SIGTERM) and reaps it.
void stop_pulse_tool(int pid);

// One stream that plays into the sound server, as the server lists it.
struct SinkInput {
    std::uint32_t index = 0;
    std::string pid;  // application.process.id
    bool muted = false;
};

// The streams that play into the current PULSE_SERVER now; none when it does not answer.
std::vector<SinkInput> sink_inputs();
// The stream of process `pid`, if it has one now.
std::optional<SinkInput> sink_input_of(int pid);

// A program playing silence into the default sink until the object ends; `options` name it
// (--client-name=...) or give it properties. Its stream is there once the constructor returns,
// unless the server never took it.
class PulsePlayer {
public:
    explicit PulsePlayer(const std::vector<std::string>& options = {});
    ~PulsePlayer();
    PulsePlayer(const PulsePlayer&) = delete;
    PulsePlayer& operator=(const PulsePlayer&) = delete;

    int pid() const { return pid_; }
    bool playing() const { return sink_input_of(pid_).has_value(); }
    bool muted() const;
    // "<index>:<pid>", as the muting names a stream.
    std::string id() const;
    void set_muted(bool muted) const;

private:
    int pid_ = -1;
};

// Writes a 16 kHz mono float WAV of a sine tone.
void write_tone_wav(const std::filesystem::path& file, double frequency, double amplitude,
                    double seconds, int sample_rate = 16000);

}  // namespace testsupport
