/*
 * Answers batches of translation requests on a background worker, from a cache where it can and
 * otherwise from the configured provider. submit_batch replaces the pending batch, raises the
 * generation and posts a task; answer waits for a quiet period, process sorts the requests into
 * hits, back-offs and work, and dispatch calls the provider and records the outcome. mutex_ guards
 * the pending batch, the cache and the failure records, and is not held during provider calls or
 * the result callback. The generation is compared again before delivery, so a superseded batch may
 * fill the cache but is not reported.
 */
#include "services/ai/translation_service.h"

#include <algorithm>

#include "app/background_worker.h"
#include "app/text.h"
#include "app/utf8_walk.h"
#include "config/config.h"
#include "engine/candidates/english/english_db.h"
#include "platform/ascii.h"

namespace translation {

namespace {

bool is_well_formed(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const app::utf8_walk::Piece piece = app::utf8_walk::piece_at(text, at);
        if (!piece.well_formed) return false;
        at += piece.length;
    }
    return true;
}

// U+200D, the variation selectors U+FE0E and U+FE0F and the keycap mark U+20E3 draw no picture
// alone, but they are parts of emoji sequences, so they count as well.
bool is_emoji(char32_t c) {
    return c == 0x200D || (c >= 0xFE0E && c <= 0xFE0F) || c == 0x20E3 || (c >= 0x2600 && c <= 0x27BF) ||
           (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x1F1E6 && c <= 0x1F1FF);
}

// U+3007, the ideographic zero, lies outside the ideograph blocks and is listed by itself. Chinese
// punctuation is not covered, so it can't make a text Chinese.
bool is_ideograph(char32_t c) {
    return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0x20000 && c <= 0x2CEAF) || c == 0x3007;
}

}  // namespace

// The match is exact and case-sensitive. Any other name, including an empty one, selects Tencent.
ProviderKind provider_kind(const std::string& provider) {
    if (provider == "custom") return ProviderKind::custom;
    if (provider == "niutrans") return ProviderKind::niutrans;
    if (provider == "ai") return ProviderKind::ai;
    return ProviderKind::tencent;
}

// Fills both credentials or neither: when Tencent is disabled or one of them is blank or a
// placeholder, id and key both stay empty. build_provider_context relies on this and tests the id
// alone.
TencentSettings tencent_settings_from(const config::TranslationConfig& config) {
    TencentSettings settings;
    if (!config.tencent_enabled) return settings;
    const std::string id = trim_ascii_whitespace(config.tencent_secret_id);
    const std::string key = trim_ascii_whitespace(config.tencent_secret_key);
    if (!credential_is_configured(id) || !credential_is_configured(key)) return settings;
    settings.secret_id = id;
    settings.secret_key = key;
    if (!config.tencent_region.empty()) settings.region = config.tencent_region;
    return settings;
}

ChatSettings chat_settings_from(const config::TranslationConfig& config) {
    return {config.ai_provider, trim_ascii_whitespace(config.ai_endpoint), trim_ascii_whitespace(config.ai_token),
            trim_ascii_whitespace(config.ai_model)};
}

// Fills only the settings of the chosen kind. If they are unusable the result is nullopt, with no
// fallback to another provider.
std::optional<ProviderContext> build_provider_context(const config::TranslationConfig& config) {
    ProviderContext context;
    context.kind = provider_kind(config.provider);
    switch (context.kind) {
        case ProviderKind::custom:
            context.custom = {trim_ascii_whitespace(config.custom_endpoint), trim_ascii_whitespace(config.custom_api_key)};
            if (!is_valid_custom_endpoint(context.custom)) return std::nullopt;
            break;
        case ProviderKind::niutrans:
            context.niutrans = {trim_ascii_whitespace(config.niutrans_app_id), trim_ascii_whitespace(config.niutrans_apikey)};
            if (!niutrans_credentials_configured(context.niutrans)) return std::nullopt;
            break;
        case ProviderKind::ai:
            context.chat = chat_settings_from(config);
            if (!chat_settings_usable(context.chat)) return std::nullopt;
            break;
        case ProviderKind::tencent:
            context.tencent = tencent_settings_from(config);
            if (!credential_is_configured(context.tencent.secret_id)) return std::nullopt;
            break;
    }
    return context;
}

// Only NiuTrans and Tencent take hosts, because the custom and chat settings carry their own
// endpoint. No clock is passed on, so the per-text budget runs on the providers' default clock and
// not on options_.clock.
std::vector<std::string> call_provider(const ProviderContext& context, const std::vector<std::string>& texts,
                                       const std::string& source, const std::string& target,
                                       const ProviderHosts& hosts) {
    switch (context.kind) {
        case ProviderKind::custom:
            return translate_custom(context.custom, texts, source, target);
        case ProviderKind::niutrans:
            return translate_niutrans(context.niutrans, texts, source, target, hosts);
        case ProviderKind::ai:
            return translate_with_chat_model(context.chat, texts, source, target);
        // Leaving the switch here gives the function a return on every path without a default
        // label, so compilers can still warn when a new kind is not handled.
        case ProviderKind::tencent:
            break;
    }
    return translate_tencent(context.tencent, texts, source, target, hosts);
}

std::string target_language(const config::TranslationConfig& config) {
    return config.tencent_target_language.empty() ? "en" : config.tencent_target_language;
}

// Names whatever changes the answers: a new endpoint, app id or model gives new keys, so earlier
// translations are no longer found. API keys and tokens are left out, and replacing one keeps the
// cache usable.
std::string cache_prefix(const config::TranslationConfig& config) {
    switch (provider_kind(config.provider)) {
        case ProviderKind::custom:
            return "custom:" + config.custom_endpoint;
        case ProviderKind::niutrans:
            return "niutrans:" + config.niutrans_app_id;
        case ProviderKind::ai:
            return "ai:" + config.ai_provider + ":" + config.ai_endpoint + ":" + config.ai_model;
        case ProviderKind::tencent:
            break;
    }
    return "tencent";
}

// Chinese to English for 苹果 under Tencent with target "en" gives "tencent:en:z:苹果". The direction
// mark keeps equal texts of the two directions apart.
std::string cache_key(const std::string& prefix, const std::string& target, std::int32_t direction,
                      const std::string& text) {
    return prefix + ":" + target + ":" + (direction == english_ime::kChineseToEnglish ? "z:" : "e:") + text;
}

// 你好 counts as 2 although it has 6 bytes. Ill-formed text has no reliable code points, so its
// bytes are counted and the length limits still apply to it.
std::size_t code_point_length(const std::string& text) {
    return is_well_formed(text) ? app::utf8_walk::piece_count(text) : text.size();
}

bool is_chinese_text(const std::string& text) {
    if (text.empty() || !is_well_formed(text)) return false;
    bool ideograph = false;
    for (std::size_t at = 0; at < text.size();) {
        const app::utf8_walk::Piece piece = app::utf8_walk::piece_at(text, at);
        // One emoji refuses the whole text, wherever it stands. Other characters are let through
        // as long as an ideograph is present, so "A股" passes and "123" does not.
        if (is_emoji(piece.value)) return false;
        ideograph = ideograph || is_ideograph(piece.value);
        at += piece.length;
    }
    return ideograph;
}

// "don't" passes, "mp3" fails on its digit, and "--" or an empty text fails for want of a letter.
bool is_english_text(const std::string& text) {
    bool letter = false;
    for (const char c : text) {
        const bool is_letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!is_letter && c != ' ' && c != '\'' && c != '-') return false;
        letter = letter || is_letter;
    }
    return letter;
}

std::string normalise_translation(const std::string& text) {
    std::string out;
    bool gap = false;
    // Tabs and line ends come as spaces, folded as a candidate's are; then every run is one space.
    for (const char c : app::without_unsafe_controls(text, app::Lines::folded)) {
        if (c == ' ') {
            // A space is only remembered here and written before the next visible character, so a
            // trailing run is never written. Leading spaces set no gap because out is still empty:
            // "  a   b " becomes "a b".
            gap = !out.empty();
            continue;
        }
        if (gap) out += ' ';
        gap = false;
        out += c;
    }
    // Empty means no usable translation, and dispatch records it as a failure.
    return is_well_formed(out) && !app::is_blank_text(out) ? out : std::string();
}

std::int64_t backoff_seconds(std::uint32_t failures) {
    if (failures == 0) return 0;
    // Zero has returned already, as subtracting 1 would wrap the unsigned value. The cap at 6
    // bounds the shift: 1 failure gives 15 s, 2 give 30 s, and 6 or more give 15 << 5 = 480 s.
    const std::uint32_t steps = std::min<std::uint32_t>(failures, 6) - 1;
    return std::min<std::int64_t>(std::int64_t{15} << steps, 480);
}

// A translation that differs from its source only in ASCII case, such as "iPhone" and "iphone", is
// no gloss and is not saved.
bool gloss_worth_saving(const std::string& source, const std::string& translation) {
    return !source.empty() && !translation.empty() && code_point_length(translation) <= kMaxGlossCodePoints &&
           !platform::equal_ignoring_ascii_case(source, translation);
}

TranslationService::TranslationService(TranslationServiceOptions options) : options_(std::move(options)) {}

// Posted tasks hold this, so the worker has to be stopped before the members are destroyed.
TranslationService::~TranslationService() { stop(); }

void TranslationService::start(std::string english_db_path, ResultCallback callback) {
    // The lambda refers to the parameters and moves out of them, so it has to run before
    // worker_.start returns.
    worker_.start([&](app::BackgroundWorker&) {
        gloss_path_ = std::move(english_db_path);
        callback_ = std::move(callback);
    });
}

void TranslationService::stop() {
    worker_.stop([this] { callback_ = nullptr; });
}

// Keeps only the newest batch; one still waiting is overwritten. Batch, tag, time and generation
// change under one lock, so a task that sees its own generation also sees its own batch. If there
// is no worker thread, the batch is stored but no task is posted.
void TranslationService::submit_batch(std::vector<english_ime::TranslationRequest>&& batch, std::uint64_t tag) {
    std::lock_guard lock(mutex_);
    pending_ = std::exchange(batch, {});
    tag_ = tag;
    submitted_ = options_.clock->now();
    const std::uint64_t generation = generation_.fetch_add(1) + 1;
    if (app::BackgroundWorker* worker = worker_.thread())
        worker->post([this, worker, generation] { answer(*worker, generation); });
}

// The empty batch raises the generation, which makes older work fail its checks, and its own task
// ends in process. A provider call already under way can still fill the cache.
void TranslationService::cancel_pending() { submit_batch({}, 0); }

// Builds its key from the current settings exactly as process does; the two must stay in step or
// cached translations are missed. Settings are read before locking, which keeps the settings hook
// outside mutex_.
std::optional<std::string> TranslationService::lookup_cached(const english_ime::TranslationRequest& request) const {
    const auto config = settings();
    const std::string key = cache_key(cache_prefix(*config), target_language(*config), request.direction, request.text);
    std::lock_guard lock(mutex_);
    const auto found = cache_.find(key);
    if (found == cache_.end()) return std::nullopt;
    return found->second;
}

bool TranslationService::accepts(const english_ime::TranslationRequest& request) {
    if (code_point_length(request.text) > kMaxTextCodePoints) return false;
    return request.direction == english_ime::kChineseToEnglish ? is_chinese_text(request.text)
                                                                : is_english_text(request.text);
}

std::string TranslationService::current_cache_prefix() const { return cache_prefix(*settings()); }

// The shared pointer keeps one snapshot alive, so process can take provider, target and prefix
// from the same configuration even if it is replaced meanwhile.
std::shared_ptr<const config::TranslationConfig> TranslationService::settings() const {
    return options_.settings ? options_.settings() : config::translation_config();
}

bool TranslationService::batch_current(std::uint64_t tag) const {
    return !options_.batch_current || options_.batch_current(tag);
}

// The batch of that generation once submissions have been quiet for the quiet period; a newer
// submission (its own task is then queued) or a stop ends the wait and nothing is sent.
void TranslationService::answer(app::BackgroundWorker& worker, std::uint64_t seen) {
    std::vector<english_ime::TranslationRequest> batch;
    std::uint64_t tag = 0;
    app::WorkerClock::time_point submitted;
    {
        std::lock_guard lock(mutex_);
        // Of three quick submissions, the first two tasks usually end here, as the third has
        // already raised the generation.
        if (!worker_.running() || generation_.load() != seen) return;
        batch = pending_;
        tag = tag_;
        submitted = submitted_;
    }
    // The quiet period runs from the submission and not from the start of this task, so time spent
    // in the queue counts towards it.
    if (!worker.wait_quietly_until(submitted + kQuietPeriod)) return;
    process(batch, tag, seen);
}

void TranslationService::process(const std::vector<english_ime::TranslationRequest>& batch, std::uint64_t tag,
                                 std::uint64_t seen) {
    if (batch.empty() || !batch_current(tag)) return;
    const auto config = settings();
    const std::optional<ProviderContext> context = build_provider_context(*config);
    // Without a usable provider even cached translations are not reported.
    if (!context) return;
    const std::string target = target_language(*config);
    const std::string prefix = cache_prefix(*config);
    std::vector<english_ime::TranslationResult> results;
    std::vector<english_ime::TranslationRequest> english;
    std::vector<english_ime::TranslationRequest> chinese;
    {
        std::lock_guard lock(mutex_);
        const app::WorkerClock::time_point now = options_.clock->now();
        for (const english_ime::TranslationRequest& request : batch) {
            if (code_point_length(request.text) > kMaxTextCodePoints) continue;
            const std::string key = cache_key(prefix, target, request.direction, request.text);
            if (const auto hit = cache_.find(key); hit != cache_.end()) {
                results.push_back({request.text, request.direction, hit->second});
                continue;
            }
            // A text still backing off is left out of the results without a notice. Once retry_at
            // has passed it goes to the provider again.
            if (const auto failed = failures_.find(key); failed != failures_.end() && failed->second.retry_at > now)
                continue;
            // Direction and script must agree; a request where they don't is dropped and no
            // failure is recorded.
            if (request.direction == english_ime::kEnglishToChinese && is_english_text(request.text))
                english.push_back(request);
            else if (request.direction == english_ime::kChineseToEnglish && is_chinese_text(request.text))
                chinese.push_back(request);
        }
    }
    // English text is translated into Chinese whatever the target is, yet its key carries the
    // configured target because lookup_cached builds keys that way. With target "ja", "apple" is
    // stored under "ja:e:apple" after the prefix. This runs after the lock is released, since
    // dispatch waits on the network and locks mutex_ itself.
    if (!english.empty()) dispatch(*context, english, "en", "zh", target, prefix, results);
    if (!chinese.empty()) dispatch(*context, chinese, "zh", target, target, prefix, results);
    ResultCallback callback;
    {
        std::lock_guard lock(mutex_);
        // The copy lets the callback run without mutex_ held, so it may call back into the
        // service, for example to look up or submit.
        callback = callback_;
    }
    if (!results.empty() && worker_.running() && generation_.load() == seen && batch_current(tag) && callback)
        callback(std::move(results), tag);
}

void TranslationService::dispatch(const ProviderContext& context,
                                  const std::vector<english_ime::TranslationRequest>& requests,
                                  const std::string& source, const std::string& target, const std::string& key_language,
                                  const std::string& prefix, std::vector<english_ime::TranslationResult>& results) {
    std::vector<std::string> texts;
    for (const auto& request : requests) texts.push_back(request.text);
    const std::vector<std::string> answers = call_provider(context, texts, source, target, options_.hosts);
    // No answers at all is not counted as a failure, so these texts get no back-off.
    if (answers.empty()) return;
    std::string gloss_path;
    {
        std::lock_guard lock(mutex_);
        gloss_path = gloss_path_;
    }
    // Providers with a time budget may return fewer entries than texts. With 5 texts and 3 answers
    // the last two are neither cached nor marked failed, and a later batch can ask for them.
    for (std::size_t i = 0; i < std::min(requests.size(), answers.size()); ++i) {
        const english_ime::TranslationRequest& request = requests[i];
        const std::string key = cache_key(prefix, key_language, request.direction, request.text);
        const std::string text = normalise_translation(answers[i]);
        if (text.empty()) {
            mark_failure(key);
            continue;
        }
        store_translation(key, text);
        // Glosses are saved only while the target is English, since only then do both directions
        // pair Chinese with English. This holds for English to Chinese requests too, because
        // key_language is the configured target.
        if (key_language == "en" && !gloss_path.empty() && gloss_worth_saving(request.text, text))
            english_db::save_gloss(gloss_path, request.direction == english_ime::kChineseToEnglish, request.text, text);
        results.push_back({request.text, request.direction, text});
    }
}

void TranslationService::store_translation(const std::string& key, const std::string& text) {
    std::lock_guard lock(mutex_);
    // A full cache is emptied as a whole, which bounds memory without tracking the age of entries.
    if (cache_.size() >= kMaxEntries) cache_.clear();
    cache_[key] = text;
    // Success forgets earlier failures, so a later one starts again at the shortest delay.
    failures_.erase(key);
}

void TranslationService::mark_failure(const std::string& key) {
    std::lock_guard lock(mutex_);
    // Emptying a full table is needed only for a new key; a known one keeps its count, so its
    // delay goes on growing.
    if (failures_.size() >= kMaxEntries && !failures_.contains(key)) failures_.clear();
    FailureRecord& record = failures_[key];
    ++record.failures;
    record.retry_at = options_.clock->now() + std::chrono::seconds(backoff_seconds(record.failures));
}

}  // namespace translation
