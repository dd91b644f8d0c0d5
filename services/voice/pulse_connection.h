#pragma once
// One connection to the PulseAudio server on a threaded main loop. The server is the user's
// default one (PULSE_SERVER names another); none is ever started for us. Callbacks of streams
// and operations run on the loop's thread with the loop locked.

#include <memory>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_operation;

namespace voice {

class PulseConnection {
public:
    // Connects and waits until the context is ready; nullptr when no server answers.
    static std::unique_ptr<PulseConnection> open(const char* client_name);
    // Disconnects and stops the loop thread; no callback runs after it returns.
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

    // With the lock held: waits until `operation` is done (its own callbacks have run by then),
    // then releases it. False for a null operation or one the server cancelled.
    bool finish(pa_operation* operation) const;

private:
    PulseConnection() = default;

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

}  // namespace voice
