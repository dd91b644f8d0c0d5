#include "services/ai/ai_candidates.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>

#include "app/background_worker.h"
#include "app/text.h"
#include "config/voice_providers.h"
#include "services/ai/chat_request.h"

namespace ai_candidates {

namespace {

bool is_builtin(const AiCandidateRequest& request) { return request.settings.provider == Global::kDefaultAiProvider; }

std::chrono::milliseconds debounce_of(const AiCandidateRequest& request) {
    return is_builtin(request) ? kBuiltinDebounce : kChatDebounce;
}

// The first candidate's text of a chat reply, as the model wrote it but for the controls no
// answer may bring to the page or the commit, on one line: a page row and the page state's
// tab-separated fields hold one candidate each. A text with nothing visible left is none: it
// would only commit a space.
std::string candidate_of_reply(const std::string& content) {
    const nlohmann::json root = nlohmann::json::parse(config::strip_think_blocks(content), nullptr, false);
    if (!root.is_object()) return {};
    const auto candidates = root.find("candidates");
    if (candidates == root.end() || !candidates->is_array() || candidates->empty()) return {};
    const nlohmann::json& first = (*candidates)[0];
    if (!first.is_object()) return {};
    const auto text = first.find("text");
    if (text == first.end() || !text->is_string()) return {};
    return app::one_line_answer(text->get_ref<const std::string&>());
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
    worker_.start([&](app::BackgroundWorker& worker) {
        callback_ = std::move(callback);
        client_ = std::make_shared<builtin_endpoint::Client>();
        cache_.clear();  // a worker that stopped itself from the callback left it
        debounce_overtaken_ = false;
        // A request submitted while stopped is taken up now, its quiet period counted from its submission.
        if (generation_.load() != 0) post_answer(worker, generation_.load());
    });
}

void CandidateService::stop() {
    worker_.stop([this] {
        client_.reset();
        cache_.clear();
    });
}

void CandidateService::submit(AiCandidateRequest request) {
    std::lock_guard lock(mutex_);
    pending_ = std::move(request);
    submitted_ = options_.clock->now();
    const std::uint64_t generation = generation_.fetch_add(1) + 1;
    if (app::BackgroundWorker* worker = worker_.thread()) post_answer(*worker, generation);
}

void CandidateService::post_answer(app::BackgroundWorker& worker, std::uint64_t generation) {
    worker.post([this, worker = &worker, client = client_, generation] { answer(*worker, *client, generation); });
}

void CandidateService::answer(app::BackgroundWorker& worker, builtin_endpoint::Client& client, std::uint64_t taken) {
    AiCandidateRequest snapshot;
    app::WorkerClock::time_point submitted;
    std::string cached_text;
    ResultCallback callback;
    {
        std::lock_guard lock(mutex_);
        if (!is_current(taken)) return;
        snapshot = pending_;
        submitted = submitted_;
        // The request that overtook another in its quiet period is sent without a cache lookup.
        const bool look_up = !std::exchange(debounce_overtaken_, false);
        const std::string* cached = look_up ? cache_.find(request_cache_key(snapshot)) : nullptr;
        if (cached != nullptr && !snapshot.input.empty()) {
            cached_text = *cached;
            callback = callback_;
        }
    }
    if (!cached_text.empty()) {
        if (is_current(taken) && callback) callback(cached_text, snapshot.input, taken);
        return;
    }
    if (!worker.wait_quietly_until(submitted + debounce_of(snapshot))) {
        // Overtaken (the newer request's task is queued) or stopped: nothing is sent.
        std::lock_guard lock(mutex_);
        debounce_overtaken_ = worker_.running();
        return;
    }
    if (snapshot.input.empty()) return;
    const std::string result = query(snapshot, client, taken);
    {
        // Only a newer request makes the answer stale: one that comes while the service stops is
        // still kept and handed on.
        std::lock_guard lock(mutex_);
        if (result.empty() || generation_.load() != taken || !callback_) return;
        cache_.store(request_cache_key(snapshot), result);
        callback = callback_;
    }
    callback(result, snapshot.input, taken);
}

std::string CandidateService::query(const AiCandidateRequest& snapshot, builtin_endpoint::Client& client,
                                    std::optional<std::uint64_t> taken) {
    const auto overtaken = [&] { return taken && generation_.load() != *taken; };
    const config::AiAssistantConfig& settings = snapshot.settings;
    if (!settings.enabled || settings.token.empty() || settings.endpoint.empty() || settings.model.empty() ||
        snapshot.pinyin_segments.empty() || overtaken())
        return {};
    try {
        if (is_builtin(snapshot)) {
            if (snapshot.candidate_texts.size() < 2) return {};
            const std::string body = builtin_endpoint::build_body(settings.model, snapshot.preceding_text,
                                                                  snapshot.pinyin_segments, snapshot.candidate_texts)
                                         .dump();
            // The built-in endpoint's request can be abandoned: also when the service stops.
            builtin_endpoint::StalenessCheck stale;
            if (taken) stale = [this, taken] { return !is_current(*taken); };
            const auto reply = builtin_endpoint::post(client, options_.builtin_url, settings.endpoint, settings.token,
                                                      body, stale);
            return reply ? builtin_endpoint::parse_answer(*reply, snapshot.candidate_texts) : std::string();
        }
        const std::string body = ai_request::build_chat_body(snapshot).dump();
        const auto content = ai_http::post_chat_completion(settings.endpoint, settings.token, body,
                                                           ai_request::chat_timeout(settings), &client.http);
        if (!content || overtaken()) return {};
        return candidate_of_reply(*content);
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

}  // namespace ai_candidates
