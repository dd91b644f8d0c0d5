#pragma once
// Requests and replies shaped like the real ones, for the tests of the AI services.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/ai/service_clock.h"
#include "session/global/async_requests.h"

namespace aitest {

// Time that moves only when the test says so. A waiting worker notices within a millisecond of
// real time; wait_for_waits lets a test know that the worker has reached its wait.
class SteppedClock final : public ai_services::ServiceClock {
public:
    ai_services::ServiceTime now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void advance(std::chrono::milliseconds by) {
        std::lock_guard lock(mutex_);
        now_ += by;
    }
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, ai_services::ServiceTime deadline,
                    const std::function<bool()>& done) override {
        {
            std::lock_guard own(mutex_);
            ++waits_;
        }
        entered_.notify_all();
        while (true) {
            if (done()) return true;
            if (now() >= deadline) return false;
            wake.wait_for(lock, std::chrono::milliseconds(1));
        }
    }
    // True once wait_until has been entered `count` times in all.
    bool wait_for_waits(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return entered_.wait_for(lock, timeout, [&] { return waits_ >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable entered_;
    ai_services::ServiceTime now_{std::chrono::hours(1)};
    std::size_t waits_ = 0;
};

// What a result callback received, in order.
template <typename... Values>
class Recorder {
public:
    void add(Values... values) {
        {
            std::lock_guard lock(mutex_);
            calls_.emplace_back(std::move(values)...);
        }
        changed_.notify_all();
    }
    std::vector<std::tuple<Values...>> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    bool wait_for(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::tuple<Values...>> calls_;
};

inline ai_candidates::AiCandidateRequest chat_request(std::vector<std::string> segments, std::string context,
                                                      std::string provider, std::string endpoint, std::string model,
                                                      std::string thinking = "disabled") {
    ai_candidates::AiCandidateRequest request;
    request.pinyin_segments = std::move(segments);
    request.preceding_text = std::move(context);
    request.input = "key";
    request.settings.enabled = true;
    request.settings.provider = std::move(provider);
    request.settings.endpoint = std::move(endpoint);
    request.settings.model = std::move(model);
    request.settings.thinking = std::move(thinking);
    request.settings.token = "tok-1";
    return request;
}

// A chat-completions reply whose first choice says `content`.
inline std::string chat_reply(const std::string& content) {
    return nlohmann::json({{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}).dump();
}

}  // namespace aitest
