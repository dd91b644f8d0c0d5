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

CloudWorker::CloudWorker(app::WorkerClock& clock) : clock_(clock) {}

bool CloudWorker::still_wanted(std::uint64_t generation) const {
    return service_.running() && generation_.load() == generation;
}

// The query of that generation once the input has been still for the quiet period; a newer
// query (its own task is then queued) or a stop ends the wait and the query is not sent.
void CloudWorker::answer(app::BackgroundWorker& thread, std::uint64_t generation) {
    std::string text;
    bool japanese = false;
    app::WorkerClock::time_point deadline;
    Callback callback;
    {
        std::lock_guard lock(mutex_);
        if (!still_wanted(generation)) return;
        text = text_;
        japanese = japanese_;
        deadline = submitted_ + kQuietPeriod;
        callback = callback_;
    }
    if (!thread.wait_quietly_until(deadline) || text.empty()) return;  // overtaken, stopped or a cancel
    const std::string candidate = fetch_candidate(text, japanese, generation);
    if (!candidate.empty() && still_wanted(generation) && callback) callback(candidate, text, generation);
}

std::string CloudWorker::endpoint() const {
    std::lock_guard lock(mutex_);
    return endpoint_;
}

void CloudWorker::start(Callback callback) {
    service_.start([&](app::BackgroundWorker&) { callback_ = std::move(callback); });
}

void CloudWorker::stop() { service_.stop(); }

std::uint64_t CloudWorker::submit_query(const std::string& text, bool japanese) {
    std::lock_guard lock(mutex_);
    text_ = text;
    japanese_ = japanese;
    submitted_ = clock_.now();
    const std::uint64_t generation = generation_.fetch_add(1) + 1;
    if (app::BackgroundWorker* thread = service_.thread())
        thread->post([this, thread, generation] { answer(*thread, generation); });
    return generation;
}

std::string CloudWorker::fetch_candidate(const std::string& text, bool japanese, std::uint64_t generation) {
    if (text.empty() || !still_wanted(generation)) return {};
    std::string body;
    // Abandons a request at shut-down instead of waiting out its time-out.
    if (!http_get(endpoint() + request_path(text, japanese), body, [this] { return !service_.running(); })) return {};
    if (!still_wanted(generation)) return {};
    return parse_reply(body);
}

void CloudWorker::set_endpoint(std::string base_url) {
    std::lock_guard lock(mutex_);
    endpoint_ = base_url.empty() ? std::string(kDefaultEndpoint) : std::move(base_url);
}

bool http_get(const std::string& url, std::string& body, const std::function<bool()>& cancelled) {
    platform::HttpRequest request;
    request.url = url;
    request.user_agent = std::string(kUserAgent);
    request.proxy = net::http_proxy();
    request.max_body_bytes = kMaxReplyBytes;
    // Resolve and connect, then a stalled send or receive, each bounded by one phase time-out;
    // the whole request by the three together.
    request.connect_timeout = std::chrono::milliseconds(kPhaseTimeoutMs);
    request.stall_timeout = std::chrono::milliseconds(kPhaseTimeoutMs);
    request.total_timeout = std::chrono::milliseconds(3 * kPhaseTimeoutMs);
    request.cancelled = cancelled;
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
    // Controls that would cut the page or garble the commit are no part of a candidate, nor the
    // tabs and line ends that would split its row or the page state's fields; what is blank
    // after that is no candidate.
    return app::one_line_answer(candidates[0].get_ref<const std::string&>());
}

std::string request_path(const std::string& text, bool japanese) {
    return "/request?text=" + app::url_encode(text) + "&itc=" + (japanese ? "ja-t-i0-und" : "zh-t-i0-pinyin") +
           "&num=1&ie=utf-8&oe=utf-8";
}

}  // namespace cloud_candidates
