#include "engine/candidates/cloud/cloud_candidates.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/service_worker.h"
#include "app/text.h"
#include "config/network_proxy.h"
#include "platform/http.h"

namespace cloud_candidates {

namespace {

// The clock start() was handed: the service's worker is made once, with this clock, and each
// start points it at the one its caller counts the quiet period on.
class StartedClock final : public app::WorkerClock {
public:
    void use(app::WorkerClock& clock) { clock_.store(&clock); }
    time_point now() const override { return clock_.load()->now(); }
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, time_point deadline,
                    const std::function<bool()>& done) override {
        return clock_.load()->wait_until(lock, wake, deadline, done);
    }

private:
    std::atomic<app::WorkerClock*> clock_{&app::steady_worker_clock()};
};

struct Worker {
    std::mutex mutex;
    std::atomic<std::uint64_t> generation{0};
    std::string text;
    bool japanese = false;
    app::WorkerClock::time_point submitted;
    Callback callback;
    std::string endpoint{kDefaultEndpoint};
    StartedClock clock;
    // Last: joined before what its tasks use goes.
    app::ServiceWorker service{mutex, false, clock};
};

Worker& worker() {
    static Worker instance;
    return instance;
}

bool still_wanted(std::uint64_t generation) {
    Worker& w = worker();
    return w.service.running() && w.generation.load() == generation;
}

// The query of that generation once the input has been still for the quiet period; a newer
// query (its own task is then queued) or a stop ends the wait and the query is not sent.
void answer(app::BackgroundWorker& thread, std::uint64_t generation) {
    Worker& w = worker();
    std::string text;
    bool japanese = false;
    app::WorkerClock::time_point deadline;
    Callback callback;
    {
        std::lock_guard lock(w.mutex);
        if (!still_wanted(generation)) return;
        text = w.text;
        japanese = w.japanese;
        deadline = w.submitted + kQuietPeriod;
        callback = w.callback;
    }
    if (!thread.wait_quietly_until(deadline) || text.empty()) return;  // overtaken, stopped or a cancel
    const std::string candidate = fetch_candidate(text, japanese, generation);
    if (!candidate.empty() && still_wanted(generation) && callback) callback(candidate, text, generation);
}

std::string endpoint() {
    Worker& w = worker();
    std::lock_guard lock(w.mutex);
    return w.endpoint;
}

}  // namespace

void start(Callback callback, app::WorkerClock& clock) {
    Worker& w = worker();
    w.service.start([&](app::BackgroundWorker&) {
        w.clock.use(clock);
        w.callback = std::move(callback);
    });
}

void stop() {
    Worker& w = worker();
    w.service.stop([&w] { w.clock.use(app::steady_worker_clock()); });
}

std::uint64_t submit_query(const std::string& text, bool japanese) {
    Worker& w = worker();
    std::lock_guard lock(w.mutex);
    w.text = text;
    w.japanese = japanese;
    w.submitted = w.clock.now();
    const std::uint64_t generation = w.generation.fetch_add(1) + 1;
    if (app::BackgroundWorker* thread = w.service.thread())
        thread->post([thread, generation] { answer(*thread, generation); });
    return generation;
}

std::uint64_t current_generation() { return worker().generation.load(); }

std::string fetch_candidate(const std::string& text, bool japanese, std::uint64_t generation) {
    if (text.empty() || !still_wanted(generation)) return {};
    std::string body;
    if (!http_get(request_path(text, japanese), body)) return {};
    if (!still_wanted(generation)) return {};
    return parse_reply(body);
}

bool http_get(const std::string& path, std::string& body) {
    platform::HttpRequest request;
    request.url = endpoint() + path;
    request.user_agent = std::string(kUserAgent);
    request.proxy = net::http_proxy();
    request.max_body_bytes = kMaxReplyBytes;
    // Resolve and connect, then a stalled send or receive, each bounded by one phase time-out;
    // the whole request by the three together.
    request.connect_timeout = std::chrono::milliseconds(kPhaseTimeoutMs);
    request.stall_timeout = std::chrono::milliseconds(kPhaseTimeoutMs);
    request.total_timeout = std::chrono::milliseconds(3 * kPhaseTimeoutMs);
    // Abandons a request at shut-down instead of waiting out its time-out.
    request.cancelled = [] { return !worker().service.running(); };
    // The HTTP status is not examined: only a reply of the expected shape yields a candidate.
    platform::HttpReply reply = platform::http_get(request);
    body = std::move(reply.body);
    return reply.outcome == platform::HttpOutcome::ok && !body.empty();
}

std::string parse_reply(std::string_view body) {
    const nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
    if (reply.is_discarded() || !reply.is_array() || reply.size() < 2) return {};
    if (!reply[0].is_string() || reply[0].get_ref<const std::string&>() != "SUCCESS") return {};
    const nlohmann::json& results = reply[1];
    if (!results.is_array() || results.empty()) return {};
    const nlohmann::json& first = results[0];
    if (!first.is_array() || first.size() < 2) return {};
    const nlohmann::json& candidates = first[1];
    if (!candidates.is_array() || candidates.empty() || !candidates[0].is_string()) return {};
    return candidates[0].get<std::string>();
}

std::string request_path(const std::string& text, bool japanese) {
    return "/request?text=" + app::url_encode(text) + "&itc=" + (japanese ? "ja-t-i0-und" : "zh-t-i0-pinyin") +
           "&num=1&ie=utf-8&oe=utf-8";
}

void set_endpoint(std::string base_url) {
    Worker& w = worker();
    std::lock_guard lock(w.mutex);
    w.endpoint = base_url.empty() ? std::string(kDefaultEndpoint) : std::move(base_url);
}

}  // namespace cloud_candidates
