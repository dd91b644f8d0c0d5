// corvane-probe ai and translate against loopback fakes of a chat provider and a custom
// translation endpoint, with the settings a user would write; corvane-config test of a
// translation provider.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/loopback_http_server.h"
#include "tests/support/test_support.h"

namespace {

using nlohmann::json;
using testsupport::LoopbackHttpServer;

constexpr const char* kChatToken = "tok-7f3a-secret";
constexpr const char* kTranslationKey = "key-91c2-secret";

using Ran = testsupport::ProgramRun;

Ran run_probe(const std::vector<std::string>& args) { return testsupport::run_program(CORVANE_PROBE, args); }

class ProbeServices : public testing::Test {
protected:
    ProbeServices() {
        testsupport::write_file(dir_ / "config.toml", "[ai_assistant]\nenabled = true\nprovider = \"custom\"\n"
                                                      "endpoint = \"" + fake_.url("/v1/chat") + "\"\nmodel = \"m1\"\n"
                                                      "token = \"" + kChatToken + "\"\n\n"
                                                      "[translation]\nprovider = \"custom\"\n\n"
                                                      "[custom_translation]\nendpoint = \"" + fake_.url("/translate") +
                                                      "\"\napi_key = \"" + kTranslationKey + "\"\n\n"
                                                      "[network]\nproxy_mode = \"none\"\n");
    }
    static LoopbackHttpServer::Response answer(const LoopbackHttpServer::Request& request) {
        if (request.target == "/v1/choose")
            return {200, "application/json", R"({"answers":{"candidate":{"type":"choice","choice":"c1"}}})"};
        if (request.target == "/translate") {
            const std::string text = json::parse(request.body)["text"];
            return {200, "application/json", json({{"data", text == "苹果" ? "apple" : ""}}).dump()};
        }
        const json content = {{"candidates", {{{"text", "你好呀"}, {"type", "chinese"}}}}};
        const json reply = {{"choices", {{{"message", {{"role", "assistant"}, {"content", content.dump()}}}}}}};
        return {200, "application/json", reply.dump()};
    }

    testsupport::TempDir dir_;
    testsupport::TrustedHttpsServer fake_{&ProbeServices::answer};
    testsupport::ScopedEnv data_{"TARNWICK_IME_DATA_DIR", dir_.path().string()};
    testsupport::ScopedEnv config_{"TARNWICK_IME_CONFIG_DIR", dir_.path().string()};
};

TEST_F(ProbeServices, PrintTheFakesAnswersAndNoSecret) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"ai", "--context", "我说", "ni", "hao"}, "你好呀\n"},
        {{"translate", "苹果", "香蕉"}, "苹果\tapple\n香蕉\t\n"},
        {{"ai"}, ""},
    };
    for (const Case& c : cases) {
        const Ran ran = run_probe(c.args);
        EXPECT_EQ(ran.out, c.out) << c.args[0];
        EXPECT_EQ(ran.status, c.out.empty() ? 2 : 0) << ran.err;
        for (const char* secret : {kChatToken, kTranslationKey}) {
            EXPECT_EQ(ran.out.find(secret), std::string::npos);
            EXPECT_EQ(ran.err.find(secret), std::string::npos);
        }
    }
    const auto requests = fake_->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + kChatToken);
    const json chat = json::parse(requests[0].body);
    EXPECT_EQ(json::parse(chat["messages"][1]["content"].get<std::string>()),
              json({{"candidate_limit", 3}, {"context", "我说"}, {"segmented_pinyin", {"ni", "hao"}}}));
    EXPECT_EQ(requests[1].header("Authorization"), std::string("Bearer ") + kTranslationKey);
}

// The built-in provider chooses among the candidates given: the probe asks it once, as a
// request that is always wanted, and prints its choice.
TEST_F(ProbeServices, TheBuiltInProviderChoosesAmongTheCandidatesGiven) {
    const std::string endpoint = fake_.url("/v1/choose");
    testsupport::write_file(dir_ / "config.toml", "[ai_assistant]\nenabled = true\nprovider = \"ondrel\"\n"
                                                  "endpoint_ondrel = \"" + endpoint + "\"\nmodel_ondrel = \"ondrel-1\"\n"
                                                  "token_ondrel = \"" + kChatToken + "\"\n\n"
                                                  "[network]\nproxy_mode = \"none\"\n");
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::size_t requests;  // at the fake, after this case
    };
    const Case cases[] = {
        {{"ai", "--builtin-url", endpoint, "--candidates", "你好,拟好", "--context", "我说", "ni", "hao"}, "拟好\n", 1},
        // One candidate leaves nothing to choose.
        {{"ai", "--builtin-url", endpoint, "--candidates", "你好", "ni", "hao"}, "(none)\n", 1},
        // Only the product's own address takes the built-in provider's token.
        {{"ai", "--candidates", "你好,拟好", "ni", "hao"}, "(none)\n", 1},
    };
    for (const Case& c : cases) {
        const Ran ran = run_probe(c.args);
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(ran.out, c.out) << c.args.size();
        EXPECT_EQ(fake_->requests().size(), c.requests) << c.args.size();
        EXPECT_EQ(ran.err.find(kChatToken), std::string::npos);
    }
    const auto requests = fake_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + kChatToken);
    const json body = json::parse(requests[0].body);
    EXPECT_EQ(body["state"], json({{"preceding_text", "我说"}, {"segmented_pinyin", {"ni", "hao"}}}));
    EXPECT_EQ(body["questions"]["candidate"]["criteria"]["c0"], "你好");
    EXPECT_EQ(body["questions"]["candidate"]["criteria"]["c1"], "拟好");
}

TEST_F(ProbeServices, AnUnconfiguredProviderIsReported) {
    testsupport::write_file(dir_ / "config.toml", "[translation]\nprovider = \"niutrans\"\n");
    const Ran ran = run_probe({"translate", "苹果"});
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, "");
    EXPECT_NE(ran.err.find("niutrans"), std::string::npos);
    EXPECT_TRUE(fake_->requests().empty());
}

// OpenSSL set up to take only FIPS implementations, none of which is loaded: MD5 and every
// other digest are refused. NiuTrans signs nothing then and sends nothing (the proxy, a
// loopback fake, would see any attempt), and neither program ends abnormally.
TEST_F(ProbeServices, WhereMd5IsRefusedNiuTransSendsNothingAndNoProgramAborts) {
    LoopbackHttpServer proxy(
        [](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::Response{502, "text/plain", ""}; });
    testsupport::write_file(dir_ / "config.toml",
                            "[translation]\nprovider = \"niutrans\"\n\n[niutrans]\nenabled = true\napp_id = \"app1\"\n"
                            "apikey = \"key-2b7e\"\n\n[network]\nproxy_mode = \"custom\"\nproxy_server = \"127.0.0.1:" +
                                std::to_string(proxy.port()) + "\"\n");
    testsupport::write_file(dir_ / "fips.cnf",
                            "openssl_conf = openssl_init\n[openssl_init]\nalg_section = evp_properties\n"
                            "[evp_properties]\ndefault_properties = fips=yes\n");
    const testsupport::ScopedEnv fips{"OPENSSL_CONF", (dir_ / "fips.cnf").string()};

    const Ran translated = run_probe({"translate", "你好"});
    EXPECT_EQ(translated.status, 0) << translated.err;
    EXPECT_EQ(translated.out, "你好\t\n");
    EXPECT_EQ(translated.err, "");

    const Ran tested =
        testsupport::run_program(CORVANE_CONFIG, {"test", "translation.niutrans", "appId=app1", "apiKey=key-2b7e"});
    EXPECT_EQ(tested.status, 1) << tested.err;
    EXPECT_EQ(tested.out, "failed 测试失败：服务未返回有效译文，请检查凭据、接口地址和网络。\n");
    EXPECT_TRUE(proxy.requests().empty());
}

}  // namespace
