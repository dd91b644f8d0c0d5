/*
 * Runs a PulseAudio context on a threaded main loop and turns its asynchronous answers into waits
 * with a time limit. A caller takes the lock, starts a request and waits; the wait lets go of the
 * lock so that callbacks can run, and these signal the loop to have the condition checked again. A
 * timer on the same loop ends a wait that gets no answer, and the context is then disconnected.
 */
#include "platform/sound_server.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstdint>

namespace platform {

namespace {

void on_context_state(pa_context* context, void* userdata) {
    switch (pa_context_get_state(context)) {
        // Only the states that settle a connection attempt wake the waiter; the steps between them
        // do not matter to it.
        case PA_CONTEXT_READY:
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
            break;
        default:
            break;
    }
}

// Rings once, on the loop thread, when a wait's time is up.
struct Alarm {
    pa_threaded_mainloop* loop;
    bool rang = false;
};

void ring(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* alarm_ptr) {
    auto* alarm = static_cast<Alarm*>(alarm_ptr);
    alarm->rang = true;
    pa_threaded_mainloop_signal(alarm->loop, 0);
}

}  // namespace

void SoundServerWaits::cut_off(Clock::time_point at) {
    const Clock::rep wanted = at.time_since_epoch().count();
    Clock::rep current = cut_off_.load();
    // Keeps the earliest cut-off without a lock: after 10 s and then 5 s, a later call with 8 s
    // changes nothing. A failed exchange reloads the current value, so the comparison is made
    // again.
    while (wanted < current && !cut_off_.compare_exchange_weak(current, wanted)) {
    }
}

SoundServerWaits::Clock::time_point SoundServerWaits::deadline() const {
    const Clock::time_point cut(Clock::duration(cut_off_.load()));
    // Until a cut-off is set, its value is the clock's maximum, and the limit of the single wait
    // decides.
    return std::min(Clock::now() + each_, cut);
}

std::unique_ptr<PulseConnection> PulseConnection::open(const char* client_name,
                                                       std::shared_ptr<const SoundServerWaits> waits) {
    // Owned from the start, so each early return below cleans up through the destructor, which
    // copes with a missing loop or context.
    std::unique_ptr<PulseConnection> connection(new PulseConnection);
    connection->waits_ = waits ? std::move(waits) : std::make_shared<const SoundServerWaits>();
    connection->loop_ = pa_threaded_mainloop_new();
    if (!connection->loop_) return nullptr;
    connection->context_ =
        pa_context_new(pa_threaded_mainloop_get_api(connection->loop_), client_name);
    if (!connection->context_) return nullptr;
    // Set before the loop thread starts, so no change of state is missed and no lock is needed
    // yet.
    pa_context_set_state_callback(connection->context_, on_context_state, connection->loop_);
    if (pa_context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return nullptr;
    if (pa_threaded_mainloop_start(connection->loop_) < 0) return nullptr;
    // Declared after the connection, so on a failed return it unlocks before the destructor takes
    // the lock and stops the loop.
    Lock lock(*connection);
    pa_context* context = connection->context_;
    const bool settled = connection->wait_until(
        [context] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) ||
                           pa_context_get_state(context) == PA_CONTEXT_READY; });
    if (!settled || !connection->ready()) return nullptr;
    return connection;
}

PulseConnection::~PulseConnection() {
    if (context_) {
        if (loop_) pa_threaded_mainloop_lock(loop_);
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        // Unlocked before the stop, which waits for the loop thread, and that thread needs the
        // lock to finish.
        if (loop_) pa_threaded_mainloop_unlock(loop_);
    }
    if (loop_) {
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }
}

PulseConnection::Lock::Lock(const PulseConnection& connection) : loop_(connection.loop_) {
    pa_threaded_mainloop_lock(loop_);
}

PulseConnection::Lock::~Lock() { pa_threaded_mainloop_unlock(loop_); }

bool PulseConnection::wait_until(const std::function<bool()>& done) const {
    // A condition that already holds succeeds even after the cut-off.
    if (done()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        waits_->deadline() - SoundServerWaits::Clock::now());
    Alarm alarm{loop_};
    // Time left is negative once the cut-off has passed. It is raised to 0 so that the alarm rings
    // at once; converted to unsigned, it would lie far in the future.
    pa_time_event* event = pa_context_rttime_new(
        context_, pa_rtclock_now() + static_cast<pa_usec_t>(std::max<std::int64_t>(left.count(), 0)), ring,
        &alarm);
    if (!event) return false;
    bool met;
    while (!(met = done()) && !alarm.rang) pa_threaded_mainloop_wait(loop_);
    // The alarm lives on this stack frame, so its timer must be gone before the return.
    pa_threaded_mainloop_get_api(loop_)->time_free(event);
    if (!met) {
        // The server stopped answering: nothing later waits for it on this connection.
        pa_context_disconnect(context_);
    }
    return met;
}

bool PulseConnection::finish(pa_operation* operation) const {
    // PulseAudio returns null when a request could not be made, so callers can pass its result
    // straight in.
    if (!operation) return false;
    pa_operation_set_state_callback(
        operation,
        [](pa_operation*, void* loop) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        },
        loop_);
    pa_context* context = context_;
    // The result is not needed: the operation's own state, read next, tells a finished one from
    // one cut short.
    wait_until([operation, context] {
        return pa_operation_get_state(operation) != PA_OPERATION_RUNNING ||
               !PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
    });
    const pa_operation_state_t state = pa_operation_get_state(operation);
    // Cancelled so that its callback cannot run later, when the caller's local variables that it
    // writes to are gone.
    if (state == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    pa_operation_unref(operation);
    return state == PA_OPERATION_DONE;
}

bool PulseConnection::ready() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }

}  // namespace platform
