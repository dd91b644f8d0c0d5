/*
 * Supplies the tests with a thread-safe record of callback results and with ready-made requests
 * and chat replies. A worker thread adds to the record while the test thread waits for a number of
 * calls and then reads a copy.
 */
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

#include "session/global/async_requests.h"
#include "tests/support/stepped_clock.h"

namespace aitest {

// What a result callback received, in order.
template <typename... Values>
class Recorder {
public:
    void add(Values... values) {
        {
            // Unlocked before the notification, so a woken waiter does not run straight into a
            // held mutex.
            std::lock_guard lock(mutex_);
            calls_.emplace_back(std::move(values)...);
        }
        changed_.notify_all();
    }
    std::vector<std::tuple<Values...>> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // True once at least `count` calls are in, including earlier ones; false on time-out. The
    // limit is real time, not the stepped clock's.
    bool wait_for(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::tuple<Values...>> calls_;
};

// Fills in all that a chat request needs to be sent. candidate_texts is left alone, so tests of
// the built-in provider must add at least two.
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
