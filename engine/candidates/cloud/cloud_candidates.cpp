#include "engine/candidates/cloud/cloud_candidates.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/background_worker.h"
#include "config/network_proxy.h"
#include "platform/http.h"

namespace cloud_candidates {

namespace {

struct Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<bool> running{false};
    std::atomic<std::uint64_t> generation{0};
    std::string text;
    bool japanese = false;
    std::chrono::steady_clock::time_point submitted;
    Callback callback;
    std::thread thread;
    std::string endpoint{kDefaultEndpoint};
};

Worker& worker() {
    static Worker instance;
    return instance;
}

// Serialises start and stop.
std::mutex g_lifecycle_mutex;

bool still_wanted(std::uint64_t generation) {
    Worker& w = worker();
    return w.running.load() && w.generation.load() == generation;
}

// `seen`: the generation when the worker was started; queries up to it are never sent.
void run(std::uint64_t seen) {
    Worker& w = worker();
    while (w.running.load()) {
        std::string text;
        bool japanese = false;
        {
            std::unique_lock lock(w.mutex);
            w.wake.wait(lock, [&] { return !w.running.load() || w.generation.load() != seen; });
            if (!w.running.load()) return;
            // Debounce: every newer query restarts the quiet period.
            while (true) {
                seen = w.generation.load();
                text = w.text;
                japanese = w.japanese;
                const auto deadline = w.submitted + kQuietPeriod;
                const bool disturbed = w.wake.wait_until(
                    lock, deadline, [&] { return !w.running.load() || w.generation.load() != seen; });
                if (!w.running.load()) return;
                if (!disturbed) break;
            }
        }
        if (text.empty()) continue;  // a cancel
        const std::string candidate = fetch_candidate(text, japanese, seen);
        if (!candidate.empty() && still_wanted(seen) && w.callback) w.callback(candidate, text, seen);
    }
}

std::string endpoint() {
    Worker& w = worker();
    std::lock_guard lock(w.mutex);
    return w.endpoint;
}

}  // namespace

void start(Callback callback) {
    std::lock_guard guard(g_lifecycle_mutex);
    Worker& w = worker();
    if (w.running.load()) return;
    {
        std::lock_guard lock(w.mutex);
        w.callback = std::move(callback);
    }
    w.running.store(true);
    try {
        // Taken here, not on the new thread: a query submitted right after start() is sent.
        w.thread = std::thread(run, w.generation.load());
    } catch (...) {
        w.running.store(false);
        throw;
    }
}

void stop() {
    std::lock_guard guard(g_lifecycle_mutex);
    Worker& w = worker();
    app::stop_worker_loop(w.mutex, w.running, w.wake, w.thread);
}

std::uint64_t submit_query(const std::string& text, bool japanese) {
    Worker& w = worker();
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(w.mutex);
        w.text = text;
        w.japanese = japanese;
        w.submitted = std::chrono::steady_clock::now();
        generation = w.generation.fetch_add(1) + 1;
    }
    w.wake.notify_all();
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
    request.cancelled = [] { return !worker().running.load(); };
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

std::string url_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                           byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    return out;
}

std::string request_path(const std::string& text, bool japanese) {
    return "/request?text=" + url_encode(text) + "&itc=" + (japanese ? "ja-t-i0-und" : "zh-t-i0-pinyin") +
           "&num=1&ie=utf-8&oe=utf-8";
}

void set_endpoint(std::string base_url) {
    Worker& w = worker();
    std::lock_guard lock(w.mutex);
    w.endpoint = base_url.empty() ? std::string(kDefaultEndpoint) : std::move(base_url);
}

}  // namespace cloud_candidates
