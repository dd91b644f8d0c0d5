#pragma once
// The registry's state, shared by the registry and the writers of this folder only.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "ipc/clients/client_registry.h"
#include "ipc/clients/pipe_endpoint.h"
#include "platform/message_pipe.h"

namespace client_registry {

inline constexpr std::uint8_t kLostReply = 1;
inline constexpr std::uint8_t kLostPush = 2;

struct ClientRecord {
    bool accepted = false;
    bool legacy = false;
    std::uint32_t features = 0;
    std::shared_ptr<platform::PipeControl> main_pipe;  // ends the current main connection
    std::uint64_t main_token = 0;
    std::shared_ptr<ipc::PipeEndpoint> reply_endpoint;
    std::uint64_t reply_token = 0;
    bool reply_ready = false;
    std::shared_ptr<ipc::PipeEndpoint> push_endpoint;
    std::uint64_t push_token = 0;
    bool push_ready = false;
    std::uint64_t activation_key = 0;
    std::uint64_t saved_activation_key = 0;
    std::uint8_t lost = 0;

    bool empty() const { return !main_pipe && !reply_endpoint && !push_endpoint; }
};

struct Registry {
    std::mutex mutex;
    std::condition_variable changed;
    std::unordered_map<std::uint64_t, ClientRecord> clients;
    std::uint64_t current = 0;
    std::uint64_t previous = 0;
    std::uint64_t epoch = 1;
    std::uint64_t token_counter = 0;
    std::atomic<std::uint16_t> last_chunk_sequence{0};  // of the chunked pushes; no lock needed
    // Told of lost currencies; read under the mutex and called outside it.
    SuspensionListener* suspensions = nullptr;

    // Both under the mutex.
    std::uint64_t advance_epoch() {
        epoch = epoch == ~std::uint64_t{0} ? 1 : epoch + 1;
        return epoch;
    }
    std::uint64_t next_token() {
        token_counter = token_counter == ~std::uint64_t{0} ? 1 : token_counter + 1;
        return token_counter;
    }
    // Under the mutex: when `client` is current, its currency ends and the new epoch is returned.
    std::uint64_t end_currency_if_current(std::uint64_t client, ClientRecord& record) {
        if (client == 0 || client != current) return 0;
        record.saved_activation_key = record.activation_key;
        record.activation_key = 0;
        previous = client;
        current = 0;
        return advance_epoch();
    }
};

Registry& registry();

}  // namespace client_registry
