/*
 * Opens a PulseAudio context on a threaded main loop and turns its asynchronous state changes into
 * blocking waits. The callbacks signal the loop from its own thread, and open() and finish() sleep
 * on that signal with the lock held, checking the state again after each wake.
 */
#include "services/voice/pulse_connection.h"

#include <pulse/pulseaudio.h>

namespace voice {

namespace {

void on_context_state(pa_context* context, void* userdata) {
    switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
            break;
        default:
            break;
    }
}

}  // namespace

std::unique_ptr<PulseConnection> PulseConnection::open(const char* client_name) {
    std::unique_ptr<PulseConnection> connection(new PulseConnection);
    connection->loop_ = pa_threaded_mainloop_new();
    if (!connection->loop_) return nullptr;
    connection->context_ =
        pa_context_new(pa_threaded_mainloop_get_api(connection->loop_), client_name);
    if (!connection->context_) return nullptr;
    pa_context_set_state_callback(connection->context_, on_context_state, connection->loop_);
    if (pa_context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return nullptr;
    if (pa_threaded_mainloop_start(connection->loop_) < 0) return nullptr;
    // Declared after connection, so an early return unlocks the loop before the connection's
    // destructor locks it again and stops its thread.
    Lock lock(*connection);
    // The state is read before the first wait, since the context may have become ready or failed
    // before the lock was taken.
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(connection->context_);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) return nullptr;
        pa_threaded_mainloop_wait(connection->loop_);
    }
    return connection;
}

PulseConnection::~PulseConnection() {
    if (context_) {
        if (loop_) pa_threaded_mainloop_lock(loop_);
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        if (loop_) pa_threaded_mainloop_unlock(loop_);
    }
    // The lock is released by now: stopping joins the loop thread, which may need that lock to
    // finish.
    if (loop_) {
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }
}

PulseConnection::Lock::Lock(const PulseConnection& connection) : loop_(connection.loop_) {
    pa_threaded_mainloop_lock(loop_);
}

PulseConnection::Lock::~Lock() { pa_threaded_mainloop_unlock(loop_); }

bool PulseConnection::finish(pa_operation* operation) const {
    if (!operation) return false;
    pa_operation_set_state_callback(
        operation,
        [](pa_operation*, void* loop) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        },
        loop_);
    pa_operation_state_t state;
    while ((state = pa_operation_get_state(operation)) == PA_OPERATION_RUNNING) {
        // A lost context wakes this wait through on_context_state(). Leaving with the state still
        // running makes the result false.
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) break;
        pa_threaded_mainloop_wait(loop_);
    }
    pa_operation_unref(operation);
    return state == PA_OPERATION_DONE;
}

}  // namespace voice
