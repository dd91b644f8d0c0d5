// corvane-probe ai and translate against loopback fakes of a chat provider and a custom
// translation endpoint, with the settings a user would write.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/loopback_http_server.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace {

using nlohmann::json;
using testsupport::LoopbackHttpServer;

constexpr const char* kChatToken = "tok-7f3a-secret";
constexpr const char* kTranslationKey = "key-91c2-secret";

struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};

Ran run_probe(const std::vector<std::string>& args, const testsupport::TempDir& dir) {
    std::vector<std::string> argv_text = {CORVANE_PROBE};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string out_path = (dir / "out.txt").string();
    const std::string err_path = (dir / "err.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    Ran ran;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) ran.status = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    ran.out = testsupport::read_file(out_path);
    ran.err = testsupport::read_file(err_path);
    return ran;
}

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
        const Ran ran = run_probe(c.args, dir_);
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

TEST_F(ProbeServices, AnUnconfiguredProviderIsReported) {
    testsupport::write_file(dir_ / "config.toml", "[translation]\nprovider = \"niutrans\"\n");
    const Ran ran = run_probe({"translate", "苹果"}, dir_);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, "");
    EXPECT_NE(ran.err.find("niutrans"), std::string::npos);
    EXPECT_TRUE(fake_->requests().empty());
}

}  // namespace
