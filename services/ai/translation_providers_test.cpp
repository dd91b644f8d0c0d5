/*
 * Checks the four translation providers from two sides. Pure helpers such as the parsers, signers
 * and prompt builders are called directly with tables of inputs. The translate functions run
 * against a local HTTPS server that records what it receives, so a test can compare both the
 * returned entries and the exact request, or show that nothing was sent. Signatures over a
 * send-time timestamp can't be fixed in advance, so the tests read the timestamp back from the
 * recorded request and sign again.
 */
#include "services/ai/translation_providers.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/digest.h"
#include "services/ai/ai_test_support.h"
#include "tests/support/loopback_http_server.h"

namespace {

using nlohmann::json;
using testsupport::LoopbackHttpServer;
using Texts = std::vector<std::string>;

// The captures are copies because the handler runs long after this call has returned. Tests pass a
// size of 1024 * 1024 + 1 to turn an otherwise good body into a reply the provider must discard.
LoopbackHttpServer::Handler answer(std::string body, int status = 200, std::size_t size = 0) {
    return [=](const LoopbackHttpServer::Request&) {
        LoopbackHttpServer::Response response{status, "application/json", body};
        response.size = size;
        return response;
    };
}

// The fields of a form body, unescaped values left as sent.
std::map<std::string, std::string> form_fields(const std::string& body) {
    std::map<std::string, std::string> fields;
    std::size_t start = 0;
    while (start <= body.size()) {
        // For the last field find gives npos, which min turns into the body's end; start then
        // becomes size + 1 and the loop stops. With "a=1&b=2" (7 bytes) the pairs are bytes 0 to 3
        // and 4 to 7, and start ends at 8.
        const std::size_t end = std::min(body.find('&', start), body.size());
        const std::string pair = body.substr(start, end - start);
        const std::size_t equals = pair.find('=');
        // Only the first '=' splits, so a value may hold more of them. A field without one is
        // stored whole as a name with an empty value, and a repeated name keeps its last value.
        fields[pair.substr(0, equals)] = equals == std::string::npos ? "" : pair.substr(equals + 1);
        start = end + 1;
    }
    return fields;
}

TEST(TranslationCredential, PlaceholdersAndBlanksAreNotConfigured) {
    struct Case {
        std::string value;
        bool configured;
    };
    // Trimming comes before the placeholder tests, so " <k> " is refused. Both brackets are
    // needed, which is why "<" and "a>" pass, and the FAKESECRET_ mark counts only at the start,
    // so "k FAKESECRET_" passes.
    const Case cases[] = {
        {"", false},          {"   ", false},        {" \t\r\n", false},       {"<your key>", false},
        {" <k> ", false},     {"FAKESECRET_x", false}, {" FAKESECRET_", false}, {"k FAKESECRET_", true},
        {"key", true},        {" key\n", true},     {"<", true},              {"a>", true},
    };
    for (const Case& c : cases) EXPECT_EQ(translation::credential_is_configured(c.value), c.configured) << c.value;
}

TEST(CustomProvider, ReplyShapes) {
    struct Case {
        std::string reply;
        std::string text;
    };
    // A code of 200 passes as a number or a string, another number or string discards the text,
    // and a boolean code is ignored. An empty "data" falls through to the next field, a list gives
    // its first element, and a bare JSON string gives nothing.
    const Case cases[] = {
        {R"({"code":200,"data":"hello"})", "hello"},
        {R"({"code":"200","data":{"text":"hello"}})", "hello"},
        {R"({"data":["hello","world"]})", "hello"},
        {R"({"translation":{"translation":"hello"}})", "hello"},
        {R"({"result":[{"text":"hello"}]})", "hello"},
        {R"({"translations":[{"text":"hello","detected":"zh"}]})", "hello"},
        {R"({"data":"","result":"hello"})", "hello"},
        {R"({"code":500,"data":"hello"})", ""},
        {R"({"code":"E1","translation":"hello"})", ""},
        {R"({"code":true,"data":"hello"})", "hello"},
        {R"("hello")", ""},
        {R"({"translations":[{"text":""}],"data":""})", ""},
        {"{broken", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(translation::parse_custom_reply(c.reply), c.text) << c.reply;
}

TEST(CustomProvider, AnUnusableEndpointSendsNothing) {
    testsupport::TrustedHttpsServer server(answer(R"({"data":"x"})"));
    const std::string good = server.url("/t");
    // The second case is exactly 2,049 bytes: the good URL, one '?' and the padding. The newline
    // case shows that the provider refuses stray whitespace instead of trimming it, so callers
    // have to trim first.
    const std::string cases[] = {
        "ftp://127.0.0.1/t",
        good + "?" + std::string(2049 - good.size() - 1, 'a'),
        good + "\n",
        "HTTPS://127.0.0.1/t",
        "",
    };
    for (const std::string& endpoint : cases) {
        const Texts result = translation::translate_custom({endpoint, "k"}, {"苹果", "香蕉"}, "zh", "en");
        EXPECT_EQ(result, Texts(2)) << endpoint.size();
    }
    // The recorded requests are the real check here, since a failed request would also come back
    // as empty entries.
    EXPECT_TRUE(server->requests().empty());
    // 2,048 bytes is still an endpoint.
    const std::string longest = good + "?" + std::string(2048 - good.size() - 1, 'a');
    EXPECT_EQ(translation::translate_custom({longest, ""}, {"苹果"}, "zh", "en"), Texts{"x"});
}

TEST(CustomProvider, OneRequestPerTextWithUpperCaseCodes) {
    // The "huge" text gets a reply one byte over 1 MiB. It must cost only its own entry and leave
    // the translation before it in place.
    testsupport::TrustedHttpsServer server([](const LoopbackHttpServer::Request& request) {
        const json body = json::parse(request.body);
        if (body["text"] == "huge") return answer(R"({"data":"big"})", 200, 1024 * 1024 + 1)(request);
        return answer(json({{"data", "T:" + body["text"].get<std::string>()}}).dump())(request);
    });
    struct Case {
        std::string api_key;
        std::string authorization;
    };
    for (const Case& c : {Case{"", ""}, Case{"sk-1", "Bearer sk-1"}}) {
        const Texts result = translation::translate_custom({server.url("/t"), c.api_key}, {"苹果", "huge"}, "zh", "en");
        EXPECT_EQ(result, (Texts{"T:苹果", ""}));
        // Both cases share one server and send two requests each, so the second to last is the
        // current case's first text: index 0 in the first pass and 2 in the second.
        const auto request = server->requests().at(server->requests().size() - 2);
        // The keys stand in the sorted order in which nlohmann::json writes an object, so
        // comparing whole strings is stable.
        EXPECT_EQ(request.body, R"({"source_lang":"ZH","target_lang":"EN","text":"苹果"})");
        EXPECT_EQ(request.header("Authorization"), c.authorization);
        EXPECT_EQ(request.header("Content-Type"), "application/json; charset=utf-8");
    }
}

TEST(CustomProvider, NoTextIsStartedOnceTheBudgetIsSpent) {
    // Each request takes 2.5 s on the provider's clock: the third starts at 5 s, the fourth
    // would start at 7.5 s and is not sent.
    testsupport::SteppedClock clock;
    // The clock is declared before the server so that it outlives the handler, which holds it by
    // reference. It moves only when a request arrives, which keeps real network delay out of the
    // result.
    testsupport::TrustedHttpsServer server([&](const LoopbackHttpServer::Request&) {
        clock.advance(std::chrono::milliseconds(2500));
        return LoopbackHttpServer::Response{200, "application/json", R"({"data":"t"})"};
    });
    const Texts result =
        translation::translate_custom({server.url("/t"), ""}, {"一", "二", "三", "四", "五"}, "zh", "en", clock);
    // Five texts give three entries: the list ends at the last text sent and is not padded, so
    // callers must not index it by the number of texts.
    EXPECT_EQ(result, (Texts{"t", "t", "t"}));
    EXPECT_EQ(server->requests().size(), 3u);
}

TEST(NiuTransProvider, SignsRawBytesAndSendsEscapedForm) {
    const translation::NiuTransSettings settings{"app1", "key1"};
    const std::string auth = translation::niutrans_auth_str(settings, "zh", "en", "1700000000000", "你好");
    // The digest covers the UTF-8 bytes of the text, while the form below carries them
    // percent-escaped. Signing the escaped form would give a different authStr.
    EXPECT_EQ(auth, platform::to_hex(platform::md5(
                        "apikey=key1&appId=app1&from=zh&srcText=你好&timestamp=1700000000000&to=en")));
    EXPECT_EQ(translation::niutrans_form(settings, "zh", "en", "1700000000000", "你好"),
              "from=zh&to=en&appId=app1&timestamp=1700000000000&srcText=%E4%BD%A0%E5%A5%BD&authStr=" + auth);
}

TEST(NiuTransProvider, OneSignedFormPerText) {
    testsupport::TrustedHttpsServer server([](const LoopbackHttpServer::Request& request) {
        const auto fields = form_fields(request.body);
        // form_fields leaves values escaped, so this compare works only because "x" needs no
        // escaping. The numeric tgtText must give an empty entry, not the text "5".
        if (fields.at("srcText") == "x") return answer(R"({"tgtText":5})")(request);
        return answer(R"({"tgtText":"hello"})")(request);
    });
    const translation::ProviderHosts hosts{.niutrans_url = server.url("/v2/text/translate")};
    const Texts result = translation::translate_niutrans({"app1", "key1"}, {"你好", "x"}, "zh", "en", hosts);
    EXPECT_EQ(result, (Texts{"hello", ""}));
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/v2/text/translate");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
    // The timestamp is chosen while sending, so it is taken from the form and used to compute the
    // expected signature again.
    const auto fields = form_fields(requests[0].body);
    EXPECT_EQ(fields.at("authStr"),
              translation::niutrans_auth_str({"app1", "key1"}, "zh", "en", fields.at("timestamp"), "你好"));
    EXPECT_EQ(requests[0].body.find("key1"), std::string::npos) << "the key travels only inside the signature";

    // Placeholder credentials send nothing.
    EXPECT_EQ(translation::translate_niutrans({"FAKESECRET_app", "key1"}, {"你好"}, "zh", "en", hosts), Texts(1));
    EXPECT_EQ(server->requests().size(), 2u);
}

TEST(TencentSigning, PublishedExample) {
    const translation::Tc3Request request{
        "cvm", "GET", "Limit=10&Offset=0",
        {{"content-type", "application/x-www-form-urlencoded"}, {"host", "cvm.tencentcloudapi.com"}}, ""};
    // This fixed digest is what pins the hashing and its byte layout. The batch test below builds
    // its expected header with tc3_authorization itself, so it can only check which inputs were
    // signed.
    EXPECT_EQ(translation::tc3_signature("Gu5t9xGARNpq86cd98joQYCN3EXAMPLE", request, 1539084154),
              "5da7a33f6993f0614b047e5df4582db9e9bf4672ba50567dba16c6ccf174c474");
}

TEST(TencentSigning, TheDateIsTheUtcDate) {
    // 00:30 on 2 March in a zone eight hours ahead of UTC.
    const testsupport::ScopedEnv zone("TZ", "CST-8");
    // In TZ notation "CST-8" means eight hours ahead of UTC. The timestamp is 16:30 UTC on 1
    // March, so a conversion through local time would give 2026-03-02 here.
    EXPECT_EQ(translation::utc_date(1772382600), "2026-03-01");
    EXPECT_EQ(translation::utc_date(1772382600 + 24 * 3600), "2026-03-02");
}

TEST(TencentProvider, OneSignedBatchAndItsReply) {
    struct Case {
        const char* what;
        std::string reply;
        int status;
        std::size_t size;
        Texts entries;
    };
    // Entries keep their positions: a short list is padded with empty ones, and a number counts as
    // no translation. A status of 500 or an oversized reply discards even a well-formed list.
    const Case cases[] = {
        {"both", R"({"Response":{"TargetTextList":["apple","banana"]}})", 200, 0, {"apple", "banana"}},
        {"fewer and a number", R"({"Response":{"TargetTextList":[7]}})", 200, 0, {"", ""}},
        {"one of two", R"({"Response":{"TargetTextList":["apple"]}})", 200, 0, {"apple", ""}},
        {"error reply", R"({"Response":{"Error":{"Code":"AuthFailure"}}})", 200, 0, {"", ""}},
        {"status", R"({"Response":{"TargetTextList":["a","b"]}})", 500, 0, {"", ""}},
        {"over 1 MiB", R"({"Response":{"TargetTextList":["a","b"]}})", 200, 1024 * 1024 + 1, {"", ""}},
    };
    for (const Case& c : cases) {
        testsupport::TrustedHttpsServer server(answer(c.reply, c.status, c.size));
        const translation::ProviderHosts hosts{.tencent_host = "tmt.example.test", .tencent_url = server.url("/")};
        // The empty region must fall back to ap-guangzhou, which is checked below. The signed host
        // differs on purpose from the address connected to, which shows that the Host header comes
        // from tencent_host.
        EXPECT_EQ(translation::translate_tencent({"id1", "key1", ""}, {"苹果", "香蕉"}, "zh", "en", hosts), c.entries)
            << c.what;
        const auto request = server->requests().at(0);
        EXPECT_EQ(request.body, R"({"ProjectId":0,"Source":"zh","SourceTextList":["苹果","香蕉"],"Target":"en"})");
        EXPECT_EQ(request.header("Host"), "tmt.example.test");
        EXPECT_EQ(request.header("X-TC-Action"), "TextTranslateBatch");
        EXPECT_EQ(request.header("X-TC-Version"), "2018-03-21");
        EXPECT_EQ(request.header("X-TC-Region"), "ap-guangzhou");
        const std::int64_t timestamp = std::stoll(request.header("X-TC-Timestamp"));
        // The action is signed in lower case although its header is sent as TextTranslateBatch.
        // The header order matters too, because the signature covers the headers in the order
        // listed.
        const translation::Tc3Request signed_part{"tmt", "POST", "",
                                                  {{"content-type", "application/json; charset=utf-8"},
                                                   {"host", "tmt.example.test"},
                                                   {"x-tc-action", "texttranslatebatch"}},
                                                  request.body};
        EXPECT_EQ(request.header("Authorization"),
                  translation::tc3_authorization("id1", "key1", signed_part, timestamp));
        EXPECT_EQ(request.head.find("key1"), std::string::npos);
    }
}

TEST(ChatTranslation, BodyAndPrompt) {
    const translation::ChatSettings deepseek{"deepseek", "https://api.deepseek.com/chat/completions", "t", "m"};
    const json body = translation::chat_request_body(deepseek, {"苹果", "香蕉"}, "zh", "en");
    // The texts travel as one JSON array inside a single user message, so the model can answer
    // with a list of the same length.
    EXPECT_EQ(body["messages"][1], json({{"role", "user"}, {"content", R"(["苹果","香蕉"])"}}));
    const std::string prompt = body["messages"][0]["content"];
    EXPECT_NE(prompt.find("源语言是简体中文，目标语言是英语。"), std::string::npos);
    EXPECT_NE(prompt.find("\n{\"translations\":[\"译文\"]}\n"), std::string::npos);
    EXPECT_EQ(body["temperature"], 0.0);
    EXPECT_EQ(body["thinking"], json({{"type", "disabled"}}));
    EXPECT_FALSE(body.contains("reasoning_effort"));

    // The upper-case model name still selects reasoning_effort, and temperature is then left out.
    // The deepseek body above is the opposite: it has a temperature and switches thinking off.
    const json openai = translation::chat_request_body({"openai", "https://x/", "t", "GPT-5.1"}, {"a"}, "en", "zh");
    EXPECT_EQ(openai["reasoning_effort"], "low");
    EXPECT_FALSE(openai.contains("temperature"));
    EXPECT_FALSE(openai.contains("thinking"));
    EXPECT_NE(translation::chat_system_prompt("zh", "th").find("目标语言是泰语"), std::string::npos);
    // A code without a display name goes into the prompt unchanged, as "pt" does here, whereas
    // "th" is named in Chinese.
    EXPECT_NE(translation::chat_system_prompt("zh", "pt").find("目标语言是pt。"), std::string::npos);
}

TEST(ChatTranslation, ReplyShapes) {
    struct Case {
        std::string reply;
        std::size_t count;
        Texts entries;
    };
    // Entries are matched to texts by position, so a list of the wrong length gives only empty
    // entries: three items for two texts can't be assigned. A single "translation" therefore
    // counts only when one text was asked for, while a non-string item empties just its own place.
    const Case cases[] = {
        {R"({"translations":["apple","banana"]})", 2, {"apple", "banana"}},
        {R"([" apple ","banana"])", 2, {"apple", "banana"}},
        {"```json\n[\"apple\",\"banana\"]\n```", 2, {"apple", "banana"}},
        {"apple\nbanana", 2, {"apple", "banana"}},
        {R"(["a","b","c"])", 2, {"", ""}},
        {R"({"translation":"apple"})", 2, {"", ""}},
        {R"({"translation":"apple"})", 1, {"apple"}},
        {R"({"data":["x",5]})", 2, {"x", ""}},
        {R"({"translations":["apple")", 2, {"", ""}},
        {"apple", 2, {"", ""}},
        {"", 2, {"", ""}},
        {"```", 1, {"```"}},
    };
    for (const Case& c : cases) EXPECT_EQ(translation::parse_chat_translations(c.reply, c.count), c.entries) << c.reply;
}

TEST(ChatTranslation, SendsOneListToTheModel) {
    testsupport::TrustedHttpsServer server(answer(aitest::chat_reply(R"({"translations":["apple","banana"]})")));
    translation::ChatSettings settings{"custom", server.url("/v1/chat"), "tok", "m1"};
    EXPECT_EQ(translation::translate_with_chat_model(settings, {"苹果", "香蕉"}, "zh", "en"), (Texts{"apple", "banana"}));
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(server->requests()[0].header("Authorization"), "Bearer tok");
    // The built-in endpoint does not translate.
    settings.provider = "ondrel";
    // Endpoint, token and model are still those of the call that just worked, so the provider name
    // alone stops this one.
    EXPECT_EQ(translation::translate_with_chat_model(settings, {"苹果"}, "zh", "en"), Texts(1));
    EXPECT_EQ(server->requests().size(), 1u);
}

}  // namespace
