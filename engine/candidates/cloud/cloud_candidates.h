#pragma once
// Cloud candidates: one background thread that waits until the input has been still for 500 ms,
// asks an input-tools web endpoint for its best conversion of the latest input, and hands that
// one candidate to a callback with the generation of the query.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "app/service_worker.h"
#include "app/worker_clock.h"
#include "engine/candidates/cloud/cloud_ticket.h"

namespace cloud_candidates {

// (candidate, query text, generation); runs on the worker thread and must only queue work.
using Callback = std::function<void(const std::string& candidate, const std::string& query, std::uint64_t generation)>;

inline constexpr std::string_view kDefaultEndpoint = "https://inputtools.google.com";
inline constexpr std::string_view kUserAgent = "TarnwickImeServer/1.0";
// Only the text that was current this long is sent.
inline constexpr std::chrono::milliseconds kQuietPeriod{500};
// Each phase of a request (resolve and connect, send, receive) waits at most this long.
inline constexpr long kPhaseTimeoutMs = 2000;
// A reply for one candidate is small; anything larger is refused.
inline constexpr std::size_t kMaxReplyBytes = 64 * 1024;

// The cloud worker: its thread, its latest query and the ticket of the query last requested.
class CloudWorker {
public:
    // The quiet period is counted on `clock`, which must outlive the worker.
    explicit CloudWorker(app::WorkerClock& clock = app::steady_worker_clock());
    CloudWorker(const CloudWorker&) = delete;
    CloudWorker& operator=(const CloudWorker&) = delete;

    // Starts the worker; does nothing (dropping the callback) when it already runs. Throws
    // std::system_error when the thread cannot be made.
    void start(Callback callback);
    // Stops and joins the worker; a request on the wire is abandoned. Does nothing when stopped.
    // Called from the callback it cannot join its own thread: it stops the worker without joining
    // it and throws std::system_error; a later stop (or start) joins it.
    void stop();

    // Stores the newest query and bumps the generation (the first query has generation 1). An
    // empty text cancels. `japanese` asks for romaji-to-Japanese instead of pinyin-to-Chinese. A
    // query made while stopped is kept and never sent. Returns the query's generation.
    std::uint64_t submit_query(const std::string& text, bool japanese);
    // The generation of the newest query.
    std::uint64_t current_generation() const { return generation_.load(); }

    // One request for `text`: the candidate, or "" when the text is empty, the worker is
    // stopped, the generation is no longer current (before or after the request), or the request
    // or reply failed.
    std::string fetch_candidate(const std::string& text, bool japanese, std::uint64_t generation);

    // The scheme, host and port requests go to; empty restores the built-in endpoint. Tests point
    // it at a loopback server.
    void set_endpoint(std::string base_url);

    // Submits `text` when cloud candidates are on and the field is not private, else an empty
    // text (a cancel); either way the generation advances, and the new one is returned. The
    // ticket remembers a non-empty query and is cleared otherwise.
    std::uint64_t request_cloud_candidates(const std::string& text, std::uint64_t client, std::uint64_t epoch,
                                           const CloudRequestContext& context);
    // Withdraws the pending query.
    void cancel_cloud_candidates();
    // A copy of the ticket when it has a client and epoch and its generation and text match; else
    // a cleared ticket.
    CloudTicket cloud_ticket_if_current(const std::string& text, std::uint64_t generation) const;

private:
    bool still_wanted(std::uint64_t generation) const;
    void answer(app::BackgroundWorker& thread, std::uint64_t generation);
    std::string endpoint() const;

    app::WorkerClock& clock_;
    // Held across a request's submission, so that the generation and the ticket change together.
    mutable std::mutex ticket_mutex_;
    CloudTicket ticket_;
    mutable std::mutex mutex_;
    std::atomic<std::uint64_t> generation_{0};
    std::string text_;
    bool japanese_ = false;
    app::WorkerClock::time_point submitted_;
    Callback callback_;
    std::string endpoint_{kDefaultEndpoint};
    // Last: joined before what its tasks use goes.
    app::ServiceWorker service_{mutex_, false, clock_};
};

// GET of `url` through the proxy settings; true with a non-empty body. `cancelled` abandons the
// request when it answers true.
bool http_get(const std::string& url, std::string& body, const std::function<bool()>& cancelled = {});

// The candidate of a reply [ "SUCCESS", [ [input, [candidate, ...], ...], ... ] ], as
// app::one_line_answer makes it, or "".
std::string parse_reply(std::string_view body);

// "/request?text=<encoded>&itc=<tool>&num=1&ie=utf-8&oe=utf-8".
std::string request_path(const std::string& text, bool japanese);

}  // namespace cloud_candidates
