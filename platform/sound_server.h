#pragma once
// One connection to the PulseAudio server on a threaded main loop. The server is the user's
// default one (PULSE_SERVER names another); none is ever started for us. Callbacks of streams
// and operations run on the loop's thread with the loop locked. Every wait on the server has a
// limit: a server that stopped answering (a stopped or hung process) costs a few seconds, never
// a hang.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_operation;

namespace platform {

// How long one wait on the sound server may last. A local server answers in milliseconds even on
// a loaded machine, so this is reached only when it has stopped answering.
inline constexpr std::chrono::milliseconds kSoundServerWait{3000};

// The limits of the waits of one user of the sound server (voice input's microphone, cues and
// muting share one). A cut-off bounds every wait that begins after it is set, so that shut-down
// ends in time whatever the server does, while a healthy server still gets its work done.
class SoundServerWaits {
public:
    using Clock = std::chrono::steady_clock;
    explicit SoundServerWaits(std::chrono::milliseconds each = kSoundServerWait) : each_(each) {}

    // No wait that begins from now on ends later than `at`.
    void cut_off(Clock::time_point at);
    // When a wait that begins now must end.
    Clock::time_point deadline() const;

private:
    const std::chrono::milliseconds each_;
    std::atomic<Clock::rep> cut_off_{Clock::time_point::max().time_since_epoch().count()};
};

class PulseConnection {
public:
    // Connects and waits until the context is ready; nullptr when no server answers within the
    // limit of `waits` (the standard one when null).
    static std::unique_ptr<PulseConnection> open(const char* client_name,
                                                 std::shared_ptr<const SoundServerWaits> waits = nullptr);
    // Disconnects and stops the loop thread; no callback runs after it returns. Never waits for
    // the server.
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }

    // Holds the loop's lock; not to be taken on the loop thread (callbacks already hold it).
    class Lock {
    public:
        explicit Lock(const PulseConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    // With the lock held: waits on the loop until `done` holds (callbacks that change what it
    // reads signal the loop). False at the limit, and the connection is then given up: the
    // context is disconnected, so every later operation fails at once.
    bool wait_until(const std::function<bool()>& done) const;
    // With the lock held: waits until `operation` is done (its own callbacks have run by then),
    // then releases it. False for a null operation, a lost connection or the limit; whether the
    // server did what was asked, the operation's own callback tells.
    bool finish(pa_operation* operation) const;
    // With the lock held: whether the connection still stands.
    bool ready() const;

private:
    PulseConnection() = default;

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::shared_ptr<const SoundServerWaits> waits_;
};

}  // namespace platform
