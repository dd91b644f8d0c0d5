#pragma once
// One recording streamed to the Doubao recognition service over a secure WebSocket while the
// user speaks: a request frame, 200 ms audio frames, a last frame, and the service's running
// transcript back. Single use; the credentials travel only in the upgrade request's headers.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/voice_input_config.h"

namespace voice {

struct DoubaoSettings {
    std::string endpoint;
    bool legacy_auth = false;  // app key + access key, else one API key
    std::string app_key;
    std::string access_token;
    std::string resource_id;
    bool enable_itn = true;
    bool enable_punc = true;
    bool enable_ddc = false;
    std::string boosting_table_id;
};

// The session settings the voice settings give, with the token in force.
DoubaoSettings doubao_settings_of(const config::VoiceInputConfig& settings);

struct DoubaoTimeouts {
    std::chrono::milliseconds connect{10000};    // resolve and connect, also through a proxy
    std::chrono::milliseconds handshake{10000};  // TLS and the upgrade, each
    std::chrono::milliseconds read{30000};  // with nothing received for this long the stream ends
    std::chrono::milliseconds send{10000};  // a message the peer takes nothing of for this long fails
};

class DoubaoStreamingSession {
public:
    using TextCallback = std::function<void(const std::string&)>;

    DoubaoStreamingSession(DoubaoSettings settings, TextCallback on_text,
                           DoubaoTimeouts timeouts = {});
    // As cancel().
    ~DoubaoStreamingSession();
    DoubaoStreamingSession(const DoubaoStreamingSession&) = delete;
    DoubaoStreamingSession& operator=(const DoubaoStreamingSession&) = delete;

    // Starts the session thread once, when endpoint, access token and resource id are set.
    bool start();
    // Queues the samples as PCM (any thread, the capture thread included); dropped before start
    // and after finish or cancel.
    void push_audio(const float* samples, std::size_t count);
    // No more audio comes: sends what is queued with the last frame without waiting for the
    // answer, so that the service answers while it still holds the connection open; later audio
    // is dropped.
    void end_audio();
    // As end_audio(), then waits for the service's answer, a failure, a cancel or the read
    // time-out; the newest text received.
    std::string finish();
    // Drops queued audio, closes the connection (with a close frame once it is open) and waits for
    // the session thread. Another thread may call it while finish() waits.
    void cancel();
    // The user's message after finish or cancel; empty when nothing failed.
    std::string error() const { return error_; }

private:
    class Connection;
    // The session thread: connect, send the request, read the answers on the connection's
    // thread, and send the audio until finish or cancel.
    void run_sender();
    // False, with the error set, when the connection or the request fails.
    bool open_connection(Connection& connection);
    bool send_full_request(Connection& connection);
    // Passes each new text on; `done` is set when reading ends.
    void run_receiver(Connection& connection, std::promise<void>& done);
    void send_audio_until_done(Connection& connection, std::future<void>& receiver_ended);
    void wait_for_last_answer(std::future<void>& receiver_ended);
    void set_error(std::string text);
    // Joins the session thread once, whichever of finish and cancel comes first.
    void join();

    const DoubaoSettings settings_;
    const TextCallback on_text_;
    const DoubaoTimeouts timeouts_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::vector<std::uint8_t>> queue_;
    bool finish_requested_ = false;
    bool cancel_requested_ = false;
    bool started_ = false;
    std::mutex join_mutex_;
    std::thread thread_;
    std::string latest_text_;
    std::string error_;
};

// The credential test: one second of silence through a session; "" when it went through.
std::string test_doubao_connection(const DoubaoSettings& settings, DoubaoTimeouts timeouts = {});

}  // namespace voice
