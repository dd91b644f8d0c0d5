#pragma once
// A text-services client connected over socket pairs: the client registry holds the server ends
// of its main connection and its reply and push endpoints, the test reads the client ends.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ipc/clients/client_registry.h"
#include "ipc/clients/pipe_endpoint.h"
#include "ipc/protocol/pipe_messages.h"
#include "platform/message_pipe.h"
#include "platform/pipe_kinds.h"

namespace testsupport {

struct FakeTsfClient {
    // `features` 0: a legacy client, whose hello carries none.
    explicit FakeTsfClient(std::uint64_t id, std::uint32_t features = ipc::kKnownFeatures) : id(id) {
        auto [server_main, client_main] = platform::PipeConnection::pair();
        main_end = std::move(client_main);
        main_server = std::move(server_main);
        main_token = client_registry::register_main_pipe(id, main_server.control());
        connect_reply();
        connect_push();
        ipc::ClientRequestPacket hello = ipc::make_hello(id, 77, features, 0);
        if (features == 0) hello = ipc::made_up_packet(platform::kRequestHello, id), hello.body = {};
        client_registry::accept_hello(hello, main_token);
        drain();
    }
    void connect_reply() {
        auto [server, client] = platform::PipeConnection::pair();
        reply = std::move(client);
        reply_endpoint = std::make_shared<ipc::PipeEndpoint>(std::move(server));
        client_registry::register_reply_endpoint(id, reply_endpoint);
    }
    void connect_push() {
        auto [server, client] = platform::PipeConnection::pair();
        push = std::move(client);
        push_endpoint = std::make_shared<ipc::PipeEndpoint>(std::move(server));
        client_registry::register_push_endpoint(id, push_endpoint);
    }
    // Makes the client current; its new epoch.
    std::uint64_t activate() { return client_registry::activate(id, main_token, false, 5, true).epoch; }
    // The pushes written so far.
    std::vector<ipc::TsfPush> pushes() {
        std::vector<ipc::TsfPush> out;
        ipc::TsfPush p{};
        while (push.read_message(&p, sizeof p, std::chrono::steady_clock::now()).status == platform::PipeStatus::ok)
            out.push_back(p);
        return out;
    }
    void drain() {
        pushes();
        ipc::TsfReply r{};
        while (reply.read_message(&r, sizeof r, std::chrono::steady_clock::now()).status == platform::PipeStatus::ok) {
        }
    }

    std::uint64_t id;
    platform::PipeConnection main_end, main_server, reply, push;
    std::shared_ptr<ipc::PipeEndpoint> reply_endpoint, push_endpoint;
    std::uint64_t main_token = 0;
};

// The text of a push, up to its NUL.
inline std::u16string push_text(const ipc::TsfPush& push) {
    std::u16string text;
    for (char16_t c : push.text) {
        if (c == 0) break;
        text += c;
    }
    return text;
}

}  // namespace testsupport
