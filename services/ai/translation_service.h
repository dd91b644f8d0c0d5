#pragma once
// The translation service: translations of Chinese candidates into the target language and
// Chinese translations of English words, for what english.db cannot gloss. One worker takes the
// latest batch once submissions have been quiet for 500 ms, answers from a cache, holds back
// texts whose last attempt failed (15 s, doubling up to 8 minutes), sends the rest to the
// configured provider, stores short English glosses in english.db and hands the results on
// while their batch is still current. Nothing is logged.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/service_worker.h"
#include "app/worker_clock.h"
#include "config/translation_settings.h"
#include "engine/candidates/english/english_ime.h"
#include "services/ai/translation_providers.h"

namespace translation {

using ResultCallback = std::function<void(std::vector<english_ime::TranslationResult> results, std::uint64_t tag)>;

inline constexpr std::chrono::milliseconds kQuietPeriod{500};
// Longer texts are never sent.
inline constexpr std::size_t kMaxTextCodePoints = 40;
// Glosses longer than this stay out of english.db.
inline constexpr std::size_t kMaxGlossCodePoints = 32;
// The cache and the failure records each; full, they are cleared whole.
inline constexpr std::size_t kMaxEntries = 4096;

enum class ProviderKind { tencent, custom, niutrans, ai };
// "custom", "niutrans" and "ai" exactly; anything else is Tencent.
ProviderKind provider_kind(const std::string& provider);

// The chosen provider's settings, trimmed; only that block is filled.
struct ProviderContext {
    ProviderKind kind = ProviderKind::tencent;
    TencentSettings tencent;
    CustomSettings custom;
    NiuTransSettings niutrans;
    ChatSettings chat;
};
TencentSettings tencent_settings_from(const config::TranslationConfig& config);
ChatSettings chat_settings_from(const config::TranslationConfig& config);
// Nothing when the chosen provider's settings cannot be used.
std::optional<ProviderContext> build_provider_context(const config::TranslationConfig& config);
std::vector<std::string> call_provider(const ProviderContext& context, const std::vector<std::string>& texts,
                                       const std::string& source, const std::string& target,
                                       const ProviderHosts& hosts = {});

std::string target_language(const config::TranslationConfig& config);
std::string cache_prefix(const config::TranslationConfig& config);
std::string cache_key(const std::string& prefix, const std::string& target, std::int32_t direction,
                      const std::string& text);

// Code points, or bytes for text that is not UTF-8.
std::size_t code_point_length(const std::string& text);
// Ideographs and no emoji; valid UTF-8 only.
bool is_chinese_text(const std::string& text);
// ASCII letters, spaces, apostrophes and hyphens, with at least one letter.
bool is_english_text(const std::string& text);
// One line without the controls no answer may bring (app::without_unsafe_controls, lines
// folded), outer spaces dropped and inner runs made one space; "" when nothing visible is left
// (app::is_blank_text) or not UTF-8.
std::string normalise_translation(const std::string& text);
std::int64_t backoff_seconds(std::uint32_t failures);
bool gloss_worth_saving(const std::string& source, const std::string& translation);

struct TranslationServiceOptions {
    app::WorkerClock* clock = &app::steady_worker_clock();
    std::function<std::shared_ptr<const config::TranslationConfig>()> settings;  // the live snapshot when empty
    std::function<bool(std::uint64_t tag)> batch_current;  // every batch is current when empty
    ProviderHosts hosts;
};

class TranslationService {
public:
    explicit TranslationService(TranslationServiceOptions options = {});
    ~TranslationService();
    TranslationService(const TranslationService&) = delete;
    TranslationService& operator=(const TranslationService&) = delete;

    // Nothing when running. An empty path stores no glosses. Only batches submitted from now on
    // are sent.
    void start(std::string english_db_path, ResultCallback callback);
    // Joins the worker and drops the callback; the cache and failure records stay. Called from
    // the result callback it cannot join: it then stops the worker, throws std::system_error, and
    // a later start or stop joins it.
    void stop();
    // Replaces the pending batch (the caller's vector is left empty).
    void submit_batch(std::vector<english_ime::TranslationRequest>&& batch, std::uint64_t tag);
    void cancel_pending();

    std::optional<std::string> lookup_cached(const english_ime::TranslationRequest& request) const;
    // Whether a text of that direction is ever sent.
    static bool accepts(const english_ime::TranslationRequest& request);
    std::string current_cache_prefix() const;

private:
    struct FailureRecord {
        std::uint32_t failures = 0;
        app::WorkerClock::time_point retry_at{};
    };
    void answer(app::BackgroundWorker& worker, std::uint64_t seen);
    void process(const std::vector<english_ime::TranslationRequest>& batch, std::uint64_t tag, std::uint64_t seen);
    void dispatch(const ProviderContext& context, const std::vector<english_ime::TranslationRequest>& requests,
                  const std::string& source, const std::string& target, const std::string& key_language,
                  const std::string& prefix, std::vector<english_ime::TranslationResult>& results);
    void store_translation(const std::string& key, const std::string& text);
    void mark_failure(const std::string& key);
    std::shared_ptr<const config::TranslationConfig> settings() const;
    bool batch_current(std::uint64_t tag) const;

    const TranslationServiceOptions options_;
    mutable std::mutex mutex_;
    std::atomic<std::uint64_t> generation_{0};
    std::vector<english_ime::TranslationRequest> pending_;
    std::uint64_t tag_ = 0;
    app::WorkerClock::time_point submitted_{};
    std::string gloss_path_;
    ResultCallback callback_;
    std::unordered_map<std::string, std::string> cache_;
    std::unordered_map<std::string, FailureRecord> failures_;
    // Last: joined before what its tasks use goes.
    app::ServiceWorker worker_{mutex_, false, *options_.clock};
};

}  // namespace translation
