/*
 * Runs streaming sessions against loopback servers and checks both ends: the text, callbacks and
 * error the session gives, and the frames, headers and close codes the server saw. A lambda
 * scripts the service by returning the reply messages for one client message. The helpers decode
 * client frames and build service frames byte by byte. Where TLS should succeed, the server comes
 * first, then SSL_CERT_FILE naming its CA, then the session, which must be started before audio is
 * pushed. The server's records are read after finish, cancel or a poll has shown that the traffic
 * happened.
 */
#include "services/voice/doubao_streaming.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "services/voice/doubao_frames.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/loopback_websocket_server.h"
#include "tests/support/test_support.h"

namespace voice {
namespace {

using namespace std::chrono_literals;
using testsupport::LoopbackWebSocketServer;

// One client frame as the fake service sees it.
struct SeenFrame {
    // The frame's second byte: the tests expect 0x11 for the request, 0x21 for audio and 0x23 for
    // the last audio frame.
    std::uint8_t type_flags;
    // Counts up from 1 for the request; the last audio frame carries its number negated, so -3
    // follows 2.
    std::int32_t sequence;
    std::string payload;  // inflated
};

// Reads the flags at byte 1, a big-endian sequence at bytes 4 to 7 and gzip data from byte 12;
// bytes 8 to 11 are not checked. A message under 12 bytes gives a zeroed frame, which matches no
// expected type.
SeenFrame seen(const std::string& message) {
    SeenFrame frame{};
    if (message.size() < 12) return frame;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(message.data());
    frame.type_flags = bytes[1];
    // The top byte is widened to unsigned first, because shifting a promoted int of 0x80 or more
    // by 24 would run into the sign bit. FF FF FF FE comes out as -2.
    frame.sequence = static_cast<std::int32_t>(std::uint32_t(bytes[4]) << 24 | bytes[5] << 16 |
                                               bytes[6] << 8 | bytes[7]);
    const auto inflated = doubao::gzip_decompress(bytes + 12, message.size() - 12);
    frame.payload.assign(inflated.begin(), inflated.end());
    return frame;
}

// A reply frame of the service: full response (last or not) with a JSON payload, or an error.
std::string reply(const std::string& json, bool last = false) {
    // The second byte becomes 0x91, or 0x93 for the last reply. The initializer list keeps the
    // zero bytes, at which a string literal would be cut off. The sequence stays 1 however many
    // replies are sent.
    std::string frame{0x11, static_cast<char>(0x90 | (last ? 0x3 : 0x1)), 0x10, 0x00, 0, 0, 0, 1};
    // The length covers plain JSON, since replies are not compressed as client payloads are. It
    // goes out big-endian: 300 is written as 00 00 01 2C.
    const auto size = static_cast<std::uint32_t>(json.size());
    for (int s = 24; s >= 0; s -= 8) frame += static_cast<char>(size >> s);
    return frame + json;
}

// The code takes the place where a reply has its sequence, so 45000001 becomes 02 AE A5 41. The
// four zero bytes after it stand where a reply has its payload length, and no text follows.
std::string error_reply(std::uint32_t code) {
    std::string frame{0x11, static_cast<char>(0xF0), 0x10, 0x00};
    for (int s = 24; s >= 0; s -= 8) frame += static_cast<char>(code >> s);
    frame += std::string(4, '\0');
    return frame;
}

// The app key is filled in even without legacy auth, so that a test can show it is not sent then.
// The token is a recognizable text that tests search for in errors and proxy requests.
DoubaoSettings settings_for(const std::string& endpoint, bool legacy = false) {
    DoubaoSettings settings;
    settings.endpoint = endpoint;
    settings.legacy_auth = legacy;
    settings.app_key = "app";
    settings.access_token = "secret-token";
    settings.resource_id = "res";
    return settings;
}

// Connect, handshake and read, in that order; send keeps its default of 10 seconds.
const DoubaoTimeouts kQuick{2000ms, 2000ms, 1000ms};
// For a service that answers: its answer ends the session long before these, however loaded the
// machine, where the quick ones could end it first.
const DoubaoTimeouts kPatient{60000ms, 60000ms, 60000ms};

// Scripts call this on whatever arrives, the request frame included; that one has 0x11 and gives
// false.
bool is_last_frame(const std::string& message) { return seen(message).type_flags == 0x23; }

TEST(DoubaoStreaming, FramesFollowTheQueuedAudio) {
    struct Case {
        std::size_t samples;
        std::vector<std::pair<std::uint8_t, std::int32_t>> frames;  // after the request frame
        // Inflated size of the last frame's audio; the frames before it must hold 6400 bytes each.
        std::size_t last_bytes;
    };
    // A frame holds 3200 samples of two bytes. No audio still gives an empty last frame. Exactly
    // 3200 samples go out as the last frame alone, with no empty one after it, while 3201 make a
    // full frame and a last one of 2 bytes. 16000 make four full frames, 2 to 5, and a full last
    // one, -6.
    const Case cases[] = {
        {0, {{0x23, -2}}, 0},
        {3200, {{0x23, -2}}, 6400},
        {3201, {{0x21, 2}, {0x23, -3}}, 2},
        {16000, {{0x21, 2}, {0x21, 3}, {0x21, 4}, {0x21, 5}, {0x23, -6}}, 6400},
    };
    for (const auto& c : cases) {
        LoopbackWebSocketServer server(
            [](std::size_t, const std::string& message) {
                return is_last_frame(message)
                           ? std::vector<std::string>{reply(R"({"result":{"text":"done"}})", true)}
                           : std::vector<std::string>{};
            },
            300ms);
        // Declared after the server and before the session, so the session is destroyed, and its
        // thread joined, while both still exist.
        testsupport::ScopedEnv trust("SSL_CERT_FILE", server.ca_file().string());
        DoubaoStreamingSession session(settings_for(server.url("/api/v3/sauc?x=1")), nullptr,
                                       kPatient);
        ASSERT_TRUE(session.start());
        // Queued while the upgrade is still waiting, so the sender sees it together with finish.
        const std::vector<float> audio(c.samples, 0.25f);
        session.push_audio(audio.data(), audio.size());
        EXPECT_EQ(session.finish(), "done") << c.samples;
        EXPECT_EQ(session.error(), "");

        const auto messages = server.messages();
        ASSERT_EQ(messages.size(), c.frames.size() + 1) << c.samples;
        const SeenFrame request = seen(messages[0]);
        EXPECT_EQ(request.type_flags, 0x11);
        EXPECT_EQ(request.sequence, 1);
        // A default argument gives the same JSON because settings_for leaves the recognition
        // options at their defaults.
        EXPECT_EQ(request.payload, doubao::request_json({}));
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            const SeenFrame frame = seen(messages[i + 1]);
            EXPECT_EQ(frame.type_flags, c.frames[i].first) << c.samples << " frame " << i;
            EXPECT_EQ(frame.sequence, c.frames[i].second) << c.samples << " frame " << i;
            EXPECT_EQ(frame.payload.size(), i + 1 == c.frames.size() ? c.last_bytes : 6400u);
        }
        const auto upgrade = server.upgrades().at(0);
        EXPECT_EQ(upgrade.target, "/api/v3/sauc?x=1");
        EXPECT_EQ(upgrade.headers.at("x-api-key"), "secret-token");
        // The app key was set, but with a single API key its header must be absent.
        EXPECT_EQ(upgrade.headers.count("x-api-app-key"), 0u);
        EXPECT_EQ(upgrade.headers.at("x-api-resource-id"), "res");
        EXPECT_EQ(upgrade.headers.at("x-api-request-id").size(), 36u);
        EXPECT_EQ(upgrade.headers.at("user-agent"), "TarnwickImeServer/1.0");
    }
}

TEST(DoubaoStreaming, RepliesBecomeTheTextOrTheError) {
    struct Case {
        std::vector<std::string> answers;  // to the last frame
        std::string text;
        std::string error;
        std::vector<std::string> callbacks;
    };
    // A repeated "A" brings no second callback. A result array has its texts joined, "A" and "B"
    // to "AB", and the bare 7 is passed over. An error after some text keeps that text and sets
    // the message too. An error frame with code 0 is no failure: reading goes on to the next
    // reply, whose result may also sit inside payload_msg.
    const Case cases[] = {
        {{reply(R"({"result":{"text":"A"}})"), reply(R"({"result":{"text":"A"}})"),
          reply(R"({"result":[{"text":"A"},{"text":"B"},7]})", true)},
         "AB",
         "",
         {"A", "AB"}},
        {{reply(R"({"result":{"text":"A"}})"), error_reply(45000001)},
         "A",
         "豆包语音识别失败（code 45000001）。请检查 Access Token。",
         {"A"}},
        {{error_reply(0), reply(R"({"payload_msg":{"result":{"text":"P"}}})", true)},
         "P",
         "",
         {"P"}},
        // A reply over 1 MiB is skipped like an undecodable one.
        {{reply(R"({"result":{"text":")" + std::string(doubao::kLargestReply, 'x') + R"("}})"),
          reply(R"({"result":{"text":"C"}})", true)},
         "C",
         "",
         {"C"}},
    };
    for (const auto& c : cases) {
        LoopbackWebSocketServer server([&](std::size_t, const std::string& message) {
            // The whole script is sent in response to the last frame, which finish() causes even
            // though no audio was pushed.
            return is_last_frame(message) ? c.answers : std::vector<std::string>{};
        });
        testsupport::ScopedEnv trust("SSL_CERT_FILE", server.ca_file().string());
        // Outlives the session that writes to it, and is read only after finish() has returned, so
        // it needs no lock.
        std::vector<std::string> callbacks;
        DoubaoStreamingSession session(
            settings_for(server.url()), [&](const std::string& text) { callbacks.push_back(text); },
            kPatient);
        ASSERT_TRUE(session.start());
        EXPECT_EQ(session.finish(), c.text);
        EXPECT_EQ(session.error(), c.error);
        EXPECT_EQ(callbacks, c.callbacks);
    }
}

// Audio that ends before the recording does goes out with the last frame at once: the service
// answers it while the connection is open, and finish() gives that answer later, however long after
// the service's idle limit.
TEST(DoubaoStreaming, AudioEndedEarlyIsAnsweredBeforeTheServiceGoesIdle) {
    LoopbackWebSocketServer server(
        [](std::size_t index, const std::string& message) -> std::vector<std::string> {
            // Message 0 is the request frame; only audio is answered.
            if (index == 0) return {};
            return {is_last_frame(message) ? reply(R"({"result":{"text":"你好世界"}})", true)
                                           : reply(R"({"result":{"text":"你"}})")};
        },
        0ms, 1000ms);
    testsupport::ScopedEnv trust("SSL_CERT_FILE", server.ca_file().string());
    DoubaoStreamingSession session(settings_for(server.url()), nullptr, kPatient);
    ASSERT_TRUE(session.start());
    // Two frames' worth: one 0x21 frame and the last one, which with the request make the three
    // messages checked below.
    const std::vector<float> audio(6400, 0.25f);
    session.push_audio(audio.data(), audio.size());
    session.end_audio();
    // The close must come before finish() is called; that shows end_audio() alone brought the
    // answer and that the session kept it for later.
    ASSERT_TRUE(server.wait_for_close(30s));
    EXPECT_EQ(session.finish(), "你好世界");
    EXPECT_EQ(session.error(), "");
    EXPECT_EQ(server.close_codes(), std::vector<int>{1000}) << "closed by the session, not for idling";
    const auto messages = server.messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_TRUE(is_last_frame(messages.back()));
}

// Silence is not reported as a failure: after the 1000 ms read limit both the text and the error
// are empty.
TEST(DoubaoStreaming, ASilentServiceEndsTheSessionAtTheReadTimeOut) {
    LoopbackWebSocketServer server(
        [](std::size_t, const std::string&) { return std::vector<std::string>{}; });
    testsupport::ScopedEnv trust("SSL_CERT_FILE", server.ca_file().string());
    DoubaoStreamingSession session(settings_for(server.url()), nullptr, kQuick);
    ASSERT_TRUE(session.start());
    EXPECT_EQ(session.finish(), "");
    EXPECT_EQ(session.error(), "");
}

TEST(DoubaoStreaming, RefusalsAndConnectionFailures) {
    EXPECT_FALSE(DoubaoStreamingSession(settings_for(""), nullptr).start());
    // An incomplete setting is refused before connecting, so the message differs from the
    // connection failures below.
    auto no_resource = settings_for("wss://127.0.0.1:1/");
    no_resource.resource_id.clear();
    EXPECT_EQ(test_doubao_connection(no_resource), "凭据或接口地址不完整。");

    LoopbackWebSocketServer server(
        [](std::size_t, const std::string&) { return std::vector<std::string>{}; });
    struct Case {
        std::string endpoint;
        bool trust;
        bool legacy;
    };
    // The second case writes the scheme in capitals and takes the server's port from behind the
    // last colon of its URL. The legacy flag decides which credentials the message asks the user
    // to check.
    const Case cases[] = {
        {server.url(), false, false},  // the certificate is not trusted
        {"WSS://127.0.0.1:" + server.url().substr(server.url().rfind(':') + 1), true, true},
        {"wss://127.0.0.1:1/", true, false},
    };
    for (const auto& c : cases) {
        testsupport::ScopedEnv trust("SSL_CERT_FILE",
                                     c.trust ? server.ca_file().string() : "/nonexistent");
        const std::string error =
            test_doubao_connection(settings_for(c.endpoint, c.legacy), kQuick);
        EXPECT_EQ(error, c.legacy ? "无法连接豆包语音识别。请检查 App ID、Access Token 和接口地址。"
                                  : "无法连接豆包语音识别。请检查 API Key 和接口地址。")
            << c.endpoint;
        EXPECT_EQ(error.find("secret-token"), std::string::npos);
    }
    // None of the attempts got as far as sending a request frame.
    EXPECT_TRUE(server.messages().empty());
}

// The proxy answers 403, so no tunnel opens and the named host is never contacted; the user sees
// the ordinary connection message.
TEST(DoubaoStreaming, AProxyIsAskedForATunnelWithoutTheCredentials) {
    testsupport::LoopbackHttpServer proxy([](const testsupport::LoopbackHttpServer::Request&) {
        return testsupport::LoopbackHttpServer::Response{403, "text/plain", "no"};
    });
    testsupport::ScopedEnv https_proxy("https_proxy", "127.0.0.1:" + std::to_string(proxy.port()));
    const std::string error =
        test_doubao_connection(settings_for("wss://speech.example.test/api/v3/sauc"), kQuick);
    EXPECT_EQ(error, "无法连接豆包语音识别。请检查 API Key 和接口地址。");
    const auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "CONNECT");
    // The endpoint names no port, so the tunnel is asked for at 443, the default for wss.
    EXPECT_EQ(requests[0].target, "speech.example.test:443");
    EXPECT_EQ(requests[0].header("Host"), "speech.example.test:443");
    EXPECT_EQ(requests[0].header("User-Agent"), "TarnwickImeServer/1.0");
    EXPECT_EQ(requests[0].head.find("secret-token"), std::string::npos);
}

TEST(DoubaoStreaming, CancelAndLateAudio) {
    // The upgrade is not answered while the test runs, so the cancel comes while the session is
    // still connecting: once its upgrade request is in.
    LoopbackWebSocketServer server(
        [](std::size_t, const std::string&) { return std::vector<std::string>{}; }, 600s);
    testsupport::ScopedEnv trust("SSL_CERT_FILE", server.ca_file().string());
    const std::vector<float> audio(3200, 0.1f);
    DoubaoStreamingSession early(settings_for(server.url()), nullptr, {3000ms, 3000ms, 3000ms});
    early.push_audio(audio.data(), audio.size());  // before start: dropped
    ASSERT_TRUE(early.start());
    EXPECT_TRUE(testsupport::poll_until([&] { return !server.upgrades().empty(); }));
    early.cancel();
    // The request frame waits for the upgrade to be answered, so a cancel before that leaves the
    // server without messages.
    EXPECT_TRUE(server.messages().empty());
    early.push_audio(audio.data(), audio.size());
    // After a cancel, finish() returns at once with no text, and the audio pushed in between is
    // dropped.
    EXPECT_EQ(early.finish(), "");
    EXPECT_FALSE(early.start()) << "a session starts once";
}

// A cancel ends the connection with a close frame (status 1000), whether it comes while audio
// streams or while finish() waits on another thread for a silent service's last answer.
TEST(DoubaoStreaming, ACancelSendsTheCloseFrame) {
    struct Case {
        std::string when;
        bool finishing;
    };
    for (const Case& c : {Case{"while streaming", false}, Case{"while finishing", true}}) {
        SCOPED_TRACE(c.when);
        LoopbackWebSocketServer server(
            [](std::size_t, const std::string&) { return std::vector<std::string>{}; });
        testsupport::ScopedEnv trust("SSL_CERT_FILE", server.ca_file().string());
        // The default read limit of 30 seconds leaves the cancel, not a time-out, to end the wait.
        DoubaoStreamingSession session(settings_for(server.url()), nullptr);
        ASSERT_TRUE(session.start());
        const std::vector<float> audio(3200, 0.1f);
        session.push_audio(audio.data(), audio.size());
        // Declared after the session: if an assertion leaves the loop early, the future's
        // destructor waits for finish() while the session still exists.
        std::future<std::string> finished;
        if (c.finishing) {
            finished = std::async(std::launch::async, [&] { return session.finish(); });
            // The last frame's arrival shows that finish() has sent everything and now waits for
            // the answer, which is the moment to cancel.
            ASSERT_TRUE(testsupport::poll_until([&] {
                const auto messages = server.messages();
                return !messages.empty() && is_last_frame(messages.back());
            }));
        } else {
            // One message proves the connection is open; a cancel before that would send no close
            // frame.
            ASSERT_TRUE(testsupport::poll_until([&] { return !server.messages().empty(); }));
        }
        session.cancel();
        if (c.finishing) {
            EXPECT_EQ(finished.get(), "");
        }
        ASSERT_TRUE(server.wait_for_close(30s));
        EXPECT_EQ(server.close_codes(), std::vector<int>{1000});
    }
}

}  // namespace
}  // namespace voice
