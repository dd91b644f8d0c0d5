#pragma once
// The AI candidate service: keeps only the newest request, waits until typing pauses, answers
// from a small cache or sends one request (chat completions, or the built-in endpoint's choice)
// and hands a non-empty answer that is still current to the result callback with the request's
// input key and generation. Typing never waits on it; it writes no log lines.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "app/service_worker.h"
#include "app/worker_clock.h"
#include "services/ai/builtin_endpoint.h"
#include "session/global/async_requests.h"

namespace ai_candidates {

using ResultCallback = std::function<void(const std::string& text, const std::string& input_key, std::uint64_t generation)>;

// Quiet time after the last submission before a request goes out.
inline constexpr std::chrono::milliseconds kChatDebounce{650};
inline constexpr std::chrono::milliseconds kBuiltinDebounce{200};

// Compact JSON of what decides the answer (never the token, the enabled flag or the input
// key); text that is not UTF-8 is replaced, not refused.
std::string request_cache_key(const AiCandidateRequest& request);

// Results by cache key. Full at 128: a new key then clears it whole first.
class ResultCache {
public:
    static constexpr std::size_t kCapacity = 128;
    const std::string* find(const std::string& key) const;
    void store(const std::string& key, std::string result);
    void clear() { entries_.clear(); }
    std::size_t size() const { return entries_.size(); }

private:
    std::unordered_map<std::string, std::string> entries_;
};

struct CandidateServiceOptions {
    app::WorkerClock* clock = &app::steady_worker_clock();
    // Where the built-in provider's requests may go.
    std::string builtin_url = builtin_endpoint::kUrl;
};

class CandidateService {
public:
    explicit CandidateService(CandidateServiceOptions options = {});
    ~CandidateService();
    CandidateService(const CandidateService&) = delete;
    CandidateService& operator=(const CandidateService&) = delete;

    // Stores the callback and starts the worker, which takes up the pending request, if any,
    // counting its quiet period from its submission; nothing when already running. Throws
    // std::system_error when the thread cannot start.
    void start(ResultCallback callback);
    // Joins the worker (after its request in flight) and clears the cache. Called from the result
    // callback it cannot join: it then stops the worker, throws std::system_error, and a later
    // start or stop joins it.
    void stop();
    // Any thread, any time; replaces the pending request and advances the generation.
    void submit(AiCandidateRequest request);

    // One request's answer, or "": the worker's request of generation `taken` gives "" once a
    // newer request came, and the built-in endpoint's request is abandoned also when the service
    // stops (a chat request cannot be: its answer still counts). Without `taken` the answer is
    // always wanted, as for a single request made outside the worker.
    std::string query(const AiCandidateRequest& snapshot, builtin_endpoint::Client& client,
                      std::optional<std::uint64_t> taken);
    // Between start and stop; a stop clears it before it waits for the request in flight.
    bool running() const { return worker_.running(); }

private:
    void answer(app::BackgroundWorker& worker, builtin_endpoint::Client& client, std::uint64_t taken);
    void post_answer(app::BackgroundWorker& worker, std::uint64_t generation);
    bool is_current(std::uint64_t taken) const { return worker_.running() && generation_.load() == taken; }

    const CandidateServiceOptions options_;
    std::mutex mutex_;
    std::atomic<std::uint64_t> generation_{0};
    AiCandidateRequest pending_;
    app::WorkerClock::time_point submitted_{};
    ResultCache cache_;
    // Set when a quiet period was cut short by a newer request, until that request is taken up.
    bool debounce_overtaken_ = false;
    ResultCallback callback_;
    // Used by the worker's tasks only, so its connections outlive one request.
    std::shared_ptr<builtin_endpoint::Client> client_;
    // Last: joined before what its tasks use goes.
    app::ServiceWorker worker_{mutex_, false, *options_.clock};
};

}  // namespace ai_candidates
