/*
 * Drives the translation service with a local HTTPS endpoint in the provider's place and a clock
 * that moves only when a test advances it, then checks what was sent, delivered, cached and
 * stored. A test submits a batch, waits until the worker has begun its quiet wait, and only then
 * advances the clock; advancing sooner would leave the timing to chance. Requests are read back
 * from the endpoint, deliveries from the recorder behind the result callback, and glosses from a
 * temporary database. The last tests call the free functions directly, with no worker or server.
 */
#include "services/ai/translation_service.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/sqlite_db.h"
#include "engine/candidates/english/english_db.h"
#include "services/ai/ai_test_support.h"
#include "tests/support/invisible_answers.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/test_support.h"

namespace {

using namespace std::chrono_literals;
using english_ime::TranslationRequest;
using english_ime::TranslationResult;
using nlohmann::json;
using testsupport::LoopbackHttpServer;
using Requests = std::vector<TranslationRequest>;
using GlossCalls = aitest::Recorder<std::vector<TranslationResult>, std::uint64_t>;

constexpr std::int32_t kZh = english_ime::kChineseToEnglish;
constexpr std::int32_t kEn = english_ime::kEnglishToChinese;

// A custom endpoint that answers from a table (a missing text: an empty answer) and records
// every text and its languages; held, it answers only once let go.
class FakeCustomEndpoint {
public:
    // A request still held when a test ends early is released here; otherwise its handler would
    // sit out the rest of its 30 s wait.
    ~FakeCustomEndpoint() { let_go(); }
    // The handler reads this without a lock, so tests change it only while no request can be under
    // way: before a submission, or while the worker is in its quiet wait.
    std::map<std::string, std::string> answers;
    void hold() {
        std::lock_guard lock(gate_mutex_);
        held_ = true;
    }
    void let_go() {
        {
            std::lock_guard lock(gate_mutex_);
            held_ = false;
        }
        gate_.notify_all();
    }
    // One entry for each request, in order of arrival. The endpoint gets a single text per
    // request, so this is also the order in which the service sent them.
    std::vector<std::string> seen() const {
        std::vector<std::string> out;
        for (const auto& request : server_->requests()) out.push_back(json::parse(request.body)["text"]);
        return out;
    }
    std::string languages(std::size_t index) const {
        const json body = json::parse(server_->requests().at(index).body);
        return body["source_lang"].get<std::string>() + ">" + body["target_lang"].get<std::string>();
    }
    std::string url() const { return server_.url("/translate"); }

private:
    std::mutex gate_mutex_;
    std::condition_variable gate_;
    bool held_ = false;
    // Declared after the mutex, condition and flag that its handler uses, so they exist before the
    // first request and outlive the server.
    testsupport::TrustedHttpsServer server_{[this](const LoopbackHttpServer::Request& request) {
        {
            std::unique_lock lock(gate_mutex_);
            // The result is ignored: after 30 s the request is answered even if still held, so a
            // forgotten let_go slows a test but does not hang it.
            gate_.wait_for(lock, 30s, [this] { return !held_; });
        }
        const std::string text = json::parse(request.body)["text"];
        const auto found = answers.find(text);
        return LoopbackHttpServer::Response{200, "application/json",
                                            json({{"data", found == answers.end() ? "" : found->second}}).dump()};
    }};
};

class TranslationServiceTest : public testing::Test {
protected:
    // The word tables are created before the service starts, so an empty stored_gloss later means
    // that no gloss was written, not that there was no table for it.
    TranslationServiceTest() {
        config_.provider = "custom";
        config_.custom_endpoint = endpoint_.url();
        english_db::ensure_word_table_schema(gloss_path());
        service_.start(gloss_path(), [this](std::vector<TranslationResult> results, std::uint64_t tag) {
            calls_.add(std::move(results), tag);
        });
    }
    std::string gloss_path() const { return (dir_ / "english.db").string(); }
    // Returns once the worker is waiting on the clock for this batch. waits_ is a running total
    // over the whole test, so a step that makes the worker wait again without going through here
    // must raise it itself, as the cancellation test does.
    void submit(Requests batch, std::uint64_t tag = 1) {
        service_.submit_batch(std::move(batch), tag);
        ASSERT_TRUE(clock_.wait_for_waits(++waits_));
    }
    // Submits, lets the quiet period pass and waits for the delivery.
    std::vector<TranslationResult> translate(Requests batch) {
        // Counted before submitting, so that an earlier delivery is not taken for this one. A
        // batch that yields no translation is never delivered; for such a batch this would wait
        // the full 30 s and return an empty list.
        const std::size_t before = calls_.calls().size();
        submit(std::move(batch));
        clock_.advance(kQuiet);
        if (!calls_.wait_for(before + 1, 30s)) return {};
        return std::get<0>(calls_.calls().back());
    }
    std::string stored_gloss(const std::string& table, const std::string& column, const std::string& source) {
        const app::sqlite::Connection db = app::sqlite::open(gloss_path(), app::sqlite::OpenMode::read_only, 250);
        // Table and column names cannot be bound as parameters and are joined into the statement;
        // only the source text is bound. A missing row and an empty gloss both come back as "".
        app::sqlite::Statement select(db.get(), "SELECT " + column + " FROM " + table + " WHERE " +
                                                  (table == "zh_en_glosses" ? "chinese" : "english") + "=?1");
        select.bind_text(1, source);
        return select.step_row() ? select.column_text(0) : std::string();
    }

    static constexpr std::chrono::milliseconds kQuiet = translation::kQuietPeriod;
    testsupport::TempDir dir_;
    FakeCustomEndpoint endpoint_;
    config::TranslationConfig config_;
    testsupport::SteppedClock clock_;
    // The settings function copies config_ at each call, so a test can change config_ and the next
    // lookup or batch sees it. Every tag is reported as current, which leaves the service's own
    // count of submissions as the only reason to drop a batch.
    translation::TranslationService service_{
        {&clock_, [this] { return std::make_shared<const config::TranslationConfig>(config_); },
         [](std::uint64_t) { return true; }, {}}};
    GlossCalls calls_;
    std::size_t waits_ = 0;
};

TEST_F(TranslationServiceTest, OnlyTheLastBatchOfABurstIsSent) {
    endpoint_.answers = {{"香蕉", "banana"}};
    submit({{"苹果", kZh}}, 1);
    clock_.advance(300ms);
    submit({{"香蕉", kZh}}, 2);
    // The second batch arrives at 300 ms, so the quiet period now ends at 800 ms. This stops at
    // 799 ms, well past the 500 ms at which the first batch would have gone out had the second not
    // restarted the wait.
    clock_.advance(kQuiet - 1ms);
    ASSERT_TRUE(clock_.wait_for_still_waiting());
    EXPECT_TRUE(endpoint_.seen().empty());
    clock_.advance(1ms);
    ASSERT_TRUE(calls_.wait_for(1));
    EXPECT_EQ(endpoint_.seen(), std::vector<std::string>{"香蕉"});
    const auto [results, tag] = calls_.calls()[0];
    EXPECT_EQ(tag, 2u);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].translation, "banana");
    EXPECT_EQ(service_.lookup_cached({"香蕉", kZh}), "banana");
    // The direction is part of the cache key, so the same text asked for the other way round is a
    // miss.
    EXPECT_EQ(service_.lookup_cached({"香蕉", kEn}), std::nullopt);
}

TEST_F(TranslationServiceTest, WhatIsSentAndWhereGlossesGo) {
    // Exactly at the 40 code point limit and one above it. Both have an answer in the table, so
    // the longer one can be missing only because it was not sent.
    const std::string forty(40, 'a');
    const std::string forty_one(41, 'a');
    endpoint_.answers = {{"你好", "  hello\n world "}, {"苹果", "Apple"}, {"apple", "Apple"},
                         {"长", std::string(33, 'x')}, {forty, "40"}, {forty_one, "41"}};
    const auto results = translate({{"你好", kZh},
                                    {"apple", kEn},
                                    {"长", kZh},
                                    {forty, kEn},
                                    {forty_one, kEn},
                                    {"abc1", kEn},
                                    {"苹果🍎", kZh},
                                    {"abc", kZh}});
    // English texts go out before Chinese ones, whatever their order in the batch. The 41 letters,
    // the digit, the emoji and the English text marked as Chinese are all refused before sending.
    EXPECT_EQ(endpoint_.seen(), (std::vector<std::string>{"apple", forty, "你好", "长"}));
    EXPECT_EQ(endpoint_.languages(0), "EN>ZH");
    EXPECT_EQ(endpoint_.languages(2), "ZH>EN");
    std::map<std::string, std::string> delivered;
    // Collected by source, so the check does not depend on the order of the results.
    for (const TranslationResult& result : results) delivered[result.source] = result.translation;
    EXPECT_EQ(delivered, (std::map<std::string, std::string>{
                             {"你好", "hello world"}, {"apple", "Apple"}, {"长", std::string(33, 'x')}, {forty, "40"}}));
    // Stored: short, and not the source again in another case.
    EXPECT_EQ(stored_gloss("zh_en_glosses", "english_gloss", "你好"), "hello world");
    EXPECT_EQ(stored_gloss("en_zh_glosses", "chinese_gloss", "apple"), "");
    // At 33 characters the answer is one over the gloss limit of 32: it is delivered but kept out
    // of the database.
    EXPECT_EQ(stored_gloss("zh_en_glosses", "english_gloss", "长"), "");
}

TEST_F(TranslationServiceTest, AnotherTargetLanguageStoresNoGloss) {
    config_.tencent_target_language = "ja";
    endpoint_.answers = {{"你好", "こんにちは"}, {"apple", "苹果"}};
    EXPECT_EQ(translate({{"apple", kEn}, {"你好", kZh}}).size(), 2u);
    // The target language applies only to Chinese sources; English ones still go to Chinese. Even
    // so, neither direction stores a gloss while the target is not English.
    EXPECT_EQ(endpoint_.languages(0), "EN>ZH");
    EXPECT_EQ(endpoint_.languages(1), "ZH>JA");
    EXPECT_EQ(stored_gloss("zh_en_glosses", "english_gloss", "你好"), "");
    EXPECT_EQ(stored_gloss("en_zh_glosses", "chinese_gloss", "apple"), "");
    EXPECT_EQ(service_.lookup_cached({"你好", kZh}), "こんにちは");
    config_.tencent_target_language = "en";
    EXPECT_EQ(service_.lookup_cached({"你好", kZh}), std::nullopt) << "the key carries the target language";
}

TEST_F(TranslationServiceTest, FailuresWaitLongerEachTime) {
    // Empty or blank answers are failures: retried after 15, 30 and then 60 s.
    endpoint_.answers = {{"苹果", " \n "}};
    std::size_t sent = 0;
    std::size_t quiet_periods = 0;
    // Submits, lets `passed` go by and says whether the batch reached the provider: known once
    // its quiet period has run out and the worker has taken an empty submission after it into its
    // quiet wait, which it does only when done with the batch.
    const auto attempt = [&](std::chrono::milliseconds passed) {
        // Each attempt adds just one expired quiet period. The empty batch submitted at its end
        // never runs out, because the clock stands still until the next attempt has replaced it.
        submit({{"苹果", kZh}});
        clock_.advance(passed);
        EXPECT_TRUE(clock_.wait_for_deadlines(++quiet_periods));
        submit({});
        return endpoint_.seen().size() > std::exchange(sent, endpoint_.seen().size());
    };
    // This fails at 0.5 s, so the text is held back until 15.5 s. The loop then tries at 14.5 s
    // (not sent) and 15.5 s (sent, fails again), next at 44.5 s and 45.5 s, and so on. A held-back
    // attempt must neither count as a failure nor move the retry time, or the try one second later
    // would not be sent.
    ASSERT_TRUE(attempt(kQuiet));
    for (const std::chrono::seconds wait : {15s, 30s, 60s}) {
        EXPECT_FALSE(attempt(wait - 1s)) << wait.count() << " s: too early";
        EXPECT_TRUE(attempt(1s)) << wait.count() << " s";
    }
    EXPECT_TRUE(calls_.calls().empty());
    // A later answer ends the back-off; the provider's answers change while the worker waits.
    submit({{"苹果", kZh}});
    endpoint_.answers = {{"苹果", "apple"}};
    // The fourth failure set a wait of 120 s, so the text is due again just as this advance ends.
    clock_.advance(120s);
    ASSERT_TRUE(calls_.wait_for(1, 30s));
    EXPECT_EQ(std::get<0>(calls_.calls().back()).at(0).translation, "apple");
}

TEST_F(TranslationServiceTest, AnAnswerThatShowsNothingIsNoTranslation) {
    // One Chinese text for each answer, and one answered with words that show.
    Requests batch{{"好", kZh}};
    endpoint_.answers["好"] = "good";
    for (const auto& answer : testsupport::invisible_answers()) {
        // The batch size makes each text unique, so no two answers share a cache key. Numbering
        // starts at 1 because the batch already holds one text.
        const std::string text = "词" + std::to_string(batch.size());
        endpoint_.answers[text] = answer.text;
        batch.push_back({text, kZh});
    }
    // Taken before the batch is moved away. All the texts must reach the endpoint, which shows
    // that the missing results were dropped because of their answers.
    const std::size_t count = batch.size();
    const std::vector<TranslationResult> results = translate(std::move(batch));
    ASSERT_EQ(endpoint_.seen().size(), count);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].source, "好");
    EXPECT_EQ(results[0].translation, "good");
    EXPECT_EQ(stored_gloss("zh_en_glosses", "english", "词1"), "");
    EXPECT_EQ(service_.lookup_cached({"词1", kZh}), std::nullopt);
    for (const auto& [name, text] : testsupport::visible_among_invisible())
        EXPECT_EQ(translation::normalise_translation(text), text) << name;
}

TEST_F(TranslationServiceTest, ACancellationDuringTheQuietPeriodSendsNothing) {
    endpoint_.answers = {{"苹果", "apple"}, {"香蕉", "banana"}};
    submit({{"苹果", kZh}});
    service_.cancel_pending();
    // Cancelling makes the worker start another wait, counted by hand here since it did not come
    // from submit.
    ASSERT_TRUE(clock_.wait_for_waits(++waits_));
    clock_.advance(kQuiet);
    // The worker takes batches in order: a later one is answered after anything the cancelled
    // one could have sent.
    EXPECT_EQ(translate({{"香蕉", kZh}}).size(), 1u);
    EXPECT_EQ(endpoint_.seen(), std::vector<std::string>{"香蕉"});
    EXPECT_EQ(calls_.calls().size(), 1u);
}

TEST_F(TranslationServiceTest, ABatchOvertakenAtTheProviderIsCachedButNotDelivered) {
    endpoint_.answers = {{"苹果", "apple"}, {"香蕉", "banana"}};
    endpoint_.hold();
    submit({{"苹果", kZh}}, 1);
    clock_.advance(kQuiet);
    // The clock alone does not tell when the request arrives, so this polls until the endpoint has
    // recorded it; from then on the worker is stuck there with the first batch.
    ASSERT_TRUE(testsupport::poll_until([&] { return endpoint_.seen().size() == 1; }));
    // Not through submit, which waits for a new quiet wait: the worker cannot begin one while the
    // endpoint holds its request.
    service_.submit_batch({{"香蕉", kZh}}, 2);
    clock_.advance(kQuiet);  // the newer batch's quiet period is over before its wait begins
    endpoint_.let_go();
    // The newer batch is delivered after the overtaken one was answered.
    ASSERT_TRUE(calls_.wait_for(1));
    const auto calls = calls_.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(std::get<1>(calls[0]), 2u);
    // Being overtaken stops only the delivery. The answer already paid for is still stored and
    // cached, so asking again needs no request.
    EXPECT_EQ(stored_gloss("zh_en_glosses", "english_gloss", "苹果"), "apple");
    EXPECT_EQ(service_.lookup_cached({"苹果", kZh}), "apple");
}

TEST(TranslationRules, DirectionTests) {
    struct Case {
        std::string text;
        bool chinese;
        bool english;
    };
    // One ideograph is enough beside Latin letters, while an emoji rules the text out. The last
    // row has a cut-off UTF-8 sequence, the ideographic zero, and U+20000, an ideograph outside
    // the 16-bit range.
    const Case cases[] = {
        {"苹果", true, false},         {"A股", true, false},       {"苹果\xF0\x9F\x8D\x8E", false, false},
        {"abc", false, true},          {"don't stop", false, true}, {"e-mail", false, true},
        {"abc1", false, false},        {"   ", false, false},       {"", false, false},
        {"\xe4\xbd", false, false},    {"〇", true, false},          {"\xF0\xA0\x80\x80", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(translation::is_chinese_text(c.text), c.chinese) << c.text;
        EXPECT_EQ(translation::is_english_text(c.text), c.english) << c.text;
    }
}

TEST(TranslationRules, BackoffAndNormalising) {
    // Indexed by the number of failures: 15 s doubled for each one after the first. The sixth
    // gives 15 × 32 = 480, where it stays; the seventh would otherwise give 960.
    const std::int64_t expected[] = {0, 15, 30, 60, 120, 240, 480, 480, 480};
    for (std::uint32_t n = 0; n < std::size(expected); ++n) EXPECT_EQ(translation::backoff_seconds(n), expected[n]) << n;
    EXPECT_EQ(translation::normalise_translation(" \t a \r\n b  c\n"), "a b c");
    EXPECT_EQ(translation::normalise_translation(" \n "), "");
    // One invalid byte empties the whole text; the valid part before it is not kept.
    EXPECT_EQ(translation::normalise_translation("a\xff"), "");
    // Controls go before the blanks fold: what is left around them joins up.
    EXPECT_EQ(translation::normalise_translation(std::string(" a\x07\r\n\0b\u2066 ", 11)), "a b");
    EXPECT_EQ(translation::normalise_translation(std::string("\x1b\0\u202e", 5)), "");
    // Only the control character itself goes; the "31m" that followed it is ordinary text and
    // stays.
    EXPECT_EQ(translation::normalise_translation("a\u009b31m\x7f b\u0085"), "a31m b");
    EXPECT_EQ(translation::normalise_translation("\u2029good\u2028day\u2028"), "good day");
    EXPECT_EQ(translation::normalise_translation("\u3000\u2028\t\u0085"), "");
    EXPECT_EQ(translation::code_point_length("苹果"), 2u);
    EXPECT_EQ(translation::code_point_length("\xff\xfe"), 2u);
    // A single bad byte switches the whole count to bytes: three for the ideograph and one for the
    // stray byte.
    EXPECT_EQ(translation::code_point_length("苹\xff"), 4u);
}

TEST(TranslationRules, ProviderContextAndPrefix) {
    struct Case {
        const char* what;
        void (*set)(config::TranslationConfig&);
        bool usable;
        std::string prefix;
    };
    const Case cases[] = {
        {"tencent without keys", [](auto&) {}, false, "tencent"},
        {"tencent", [](auto& c) {
             c.tencent_enabled = true;
             c.tencent_secret_id = " id ";
             c.tencent_secret_key = "key";
         }, true, "tencent"},
        {"tencent off", [](auto& c) {
             c.tencent_secret_id = "id";
             c.tencent_secret_key = "key";
         }, false, "tencent"},
        {"other text means tencent", [](auto& c) { c.provider = "Custom"; }, false, "tencent"},
        {"custom", [](auto& c) {
             // The endpoint is trimmed before use but goes into the cache prefix as written,
             // blanks included.
             c.provider = "custom";
             c.custom_endpoint = " https://t.example/x ";
         }, true, "custom: https://t.example/x "},
        {"custom ftp", [](auto& c) {
             c.provider = "custom";
             c.custom_endpoint = "ftp://t.example/x";
         }, false, "custom:ftp://t.example/x"},
        {"niutrans placeholder", [](auto& c) {
             c.provider = "niutrans";
             c.niutrans_app_id = "FAKESECRET_1";
             c.niutrans_apikey = "k";
         }, false, "niutrans:FAKESECRET_1"},
        {"ai", [](auto& c) {
             // The prefix carries provider, endpoint and model but not the token, so a new token
             // keeps the cached answers while a new model does not find them.
             c.provider = "ai";
             c.ai_provider = "deepseek";
             c.ai_endpoint = "https://api.deepseek.com/chat/completions";
             c.ai_token = "t";
             c.ai_model = "m";
         }, true, "ai:deepseek:https://api.deepseek.com/chat/completions:m"},
        {"ai through the built-in endpoint", [](auto& c) {
             c.provider = "ai";
             c.ai_provider = "ondrel";
             c.ai_endpoint = "https://x/";
             c.ai_token = "t";
             c.ai_model = "m";
         }, false, "ai:ondrel:https://x/:m"},
    };
    for (const Case& c : cases) {
        config::TranslationConfig config;
        c.set(config);
        const auto context = translation::build_provider_context(config);
        EXPECT_EQ(context.has_value(), c.usable) << c.what;
        // Checked for unusable settings too: the prefix is built from the configuration alone and
        // does not need a provider context.
        EXPECT_EQ(translation::cache_prefix(config), c.prefix) << c.what;
        if (context && context->kind == translation::ProviderKind::tencent) {
            EXPECT_EQ(context->tencent.secret_id, "id");
        }
    }
    // The direction becomes one letter, z for Chinese sources and e for English ones, between the
    // target language and the text.
    EXPECT_EQ(translation::cache_key("tencent", "en", kZh, "苹果"), "tencent:en:z:苹果");
    EXPECT_EQ(translation::cache_key("niutrans:a1", "ja", kEn, "apple"), "niutrans:a1:ja:e:apple");
}

}  // namespace
