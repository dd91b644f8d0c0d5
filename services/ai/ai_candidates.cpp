#include "services/ai/ai_candidates.h"

#include <nlohmann/json.hpp>

#include "app/background_worker.h"
#include "config/voice_providers.h"
#include "services/ai/chat_request.h"

namespace ai_candidates {

namespace {

bool is_builtin(const AiCandidateRequest& request) { return request.settings.provider == Global::kDefaultAiProvider; }

std::chrono::milliseconds debounce_of(const AiCandidateRequest& request) {
    return is_builtin(request) ? kBuiltinDebounce : kChatDebounce;
}

// The first candidate's text of a chat reply, as the model wrote it.
std::string candidate_of_reply(const std::string& content) {
    const nlohmann::json root = nlohmann::json::parse(config::strip_think_blocks(content), nullptr, false);
    if (!root.is_object()) return {};
    const auto candidates = root.find("candidates");
    if (candidates == root.end() || !candidates->is_array() || candidates->empty()) return {};
    const nlohmann::json& first = (*candidates)[0];
    if (!first.is_object()) return {};
    const auto text = first.find("text");
    if (text == first.end() || !text->is_string()) return {};
    return text->get<std::string>();
}

}  // namespace

std::string request_cache_key(const AiCandidateRequest& request) {
    const config::AiAssistantConfig& settings = request.settings;
    nlohmann::json key = nlohmann::json::object();
    key["candidate_limit"] = settings.candidate_limit;
    key["candidates"] = request.candidate_texts;
    key["context"] = request.preceding_text;
    key["endpoint"] = settings.endpoint;
    key["model"] = settings.model;
    key["pinyin_segments"] = request.pinyin_segments;
    key["prompt"] = settings.prompt;
    key["provider"] = settings.provider;
    key["thinking"] = settings.thinking;
    return key.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

const std::string* ResultCache::find(const std::string& key) const {
    const auto found = entries_.find(key);
    return found == entries_.end() ? nullptr : &found->second;
}

void ResultCache::store(const std::string& key, std::string result) {
    if (result.empty()) return;
    if (!entries_.contains(key) && entries_.size() >= kCapacity) entries_.clear();
    entries_[key] = std::move(result);
}

CandidateService::CandidateService(CandidateServiceOptions options) : options_(std::move(options)) {}

CandidateService::~CandidateService() { stop(); }

void CandidateService::start(ResultCallback callback) {
    std::lock_guard lock(mutex_);
    if (running_.load()) return;
    callback_ = std::move(callback);
    running_.store(true);
    try {
        worker_ = std::thread([this] { run(); });
    } catch (...) {
        running_.store(false);
        throw;
    }
}

void CandidateService::stop() {
    if (!app::stop_worker_loop(mutex_, running_, wake_, worker_)) return;
    std::lock_guard lock(mutex_);
    cache_.clear();
}

void CandidateService::submit(AiCandidateRequest request) {
    {
        std::lock_guard lock(mutex_);
        pending_ = std::move(request);
        submitted_ = options_.clock->now();
        generation_.fetch_add(1);
    }
    wake_.notify_one();
}

void CandidateService::run() {
    builtin_endpoint::Client client;
    std::uint64_t taken = 0;
    std::unique_lock lock(mutex_);
    const auto newer_or_stopped = [&] { return !running_.load() || generation_.load() != taken; };
    while (true) {
        wake_.wait(lock, newer_or_stopped);
        if (!running_.load()) return;
        taken = generation_.load();
        AiCandidateRequest snapshot = pending_;
        ai_services::ServiceTime submitted = submitted_;
        const std::string key = request_cache_key(snapshot);
        if (const std::string* cached = cache_.find(key); cached != nullptr && !snapshot.input.empty()) {
            const std::string text = *cached;
            const ResultCallback callback = callback_;
            lock.unlock();
            if (is_current(taken) && callback) callback(text, snapshot.input, taken);
            lock.lock();
            continue;
        }
        // Quiet period; a newer request restarts it from its own submission, without the cache.
        while (options_.clock->wait_until(lock, wake_, submitted + debounce_of(snapshot), newer_or_stopped)) {
            if (!running_.load()) return;
            taken = generation_.load();
            snapshot = pending_;
            submitted = submitted_;
        }
        if (snapshot.input.empty()) continue;
        lock.unlock();
        const std::string result = query(snapshot, taken, client);
        lock.lock();
        if (result.empty() || !is_current(taken) || !callback_) continue;
        cache_.store(request_cache_key(snapshot), result);
        const ResultCallback callback = callback_;
        lock.unlock();
        callback(result, snapshot.input, taken);
        lock.lock();
    }
}

std::string CandidateService::query(const AiCandidateRequest& snapshot, std::uint64_t taken,
                                    builtin_endpoint::Client& client) {
    const config::AiAssistantConfig& settings = snapshot.settings;
    if (!settings.enabled || settings.token.empty() || settings.endpoint.empty() || settings.model.empty() ||
        snapshot.pinyin_segments.empty() || generation_.load() != taken)
        return {};
    try {
        if (is_builtin(snapshot)) {
            if (snapshot.candidate_texts.size() < 2) return {};
            const std::string body = builtin_endpoint::build_body(settings.model, snapshot.preceding_text,
                                                                  snapshot.pinyin_segments, snapshot.candidate_texts)
                                         .dump();
            const auto reply = builtin_endpoint::post(client, options_.builtin_url, settings.endpoint, settings.token,
                                                      body, [&] { return !is_current(taken); });
            return reply ? builtin_endpoint::parse_answer(*reply, snapshot.candidate_texts) : std::string();
        }
        const std::string body = ai_request::build_chat_body(snapshot).dump();
        const auto content = ai_http::post_chat_completion(settings.endpoint, settings.token, body,
                                                           ai_request::chat_timeout(settings), &client.http);
        if (!content || generation_.load() != taken) return {};
        return candidate_of_reply(*content);
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

CandidateService& process_service() {
    static CandidateService service;
    return service;
}

}  // namespace ai_candidates
