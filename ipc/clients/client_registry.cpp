/*
 * Keeps one record per client with its main, reply and push connections, and decides which client
 * is current. Each connection gets a token on registration, and later calls must present it, so a
 * thread serving a replaced connection cannot alter its successor. A client becomes current
 * through activate once all three connections are in place; deactivation, a lost connection or a
 * new main connection ends that and advances the epoch. State changes happen under the registry's
 * mutex, while closing connections and calling the listener wait until it is released.
 */
#include "ipc/clients/client_registry.h"

#include <atomic>
#include <chrono>
#include <vector>

#include "ipc/clients/client_records.h"
#include "platform/pipe_kinds.h"

namespace client_registry {
namespace {

using namespace std::chrono_literals;

// The main token must be the newest one, so a caller still holding a replaced connection's token
// fails here. A lost bit set by remove_endpoint also fails it until a new endpoint of that kind
// passes its probe.
bool fully_connected(const ClientRecord& r, std::uint64_t main_token) {
    return r.main_pipe && main_token != 0 && r.main_token == main_token && r.reply_endpoint && r.push_endpoint &&
           r.reply_token != 0 && r.push_token != 0 && r.reply_ready && r.push_ready && r.lost == 0;
}

// Puts the new endpoint in its slot, probes it, and restores the old endpoint, token and ready
// flag if the probe fails. All of this happens under one lock, so no other registry call sees the
// half-installed state.
std::uint64_t register_endpoint(std::uint64_t client, std::shared_ptr<ipc::PipeEndpoint> endpoint, PipeKind kind) {
    if (client == 0 || !endpoint) return 0;
    Registry& reg = registry();
    const bool reply = kind == PipeKind::reply;
    std::shared_ptr<ipc::PipeEndpoint> replaced;
    std::uint64_t result = 0;
    {
        std::lock_guard lock(reg.mutex);
        // Creates the record when the client is unknown, so an endpoint may arrive before the main
        // pipe; a failed probe erases a record left empty.
        ClientRecord& r = reg.clients[client];
        auto& slot = reply ? r.reply_endpoint : r.push_endpoint;
        auto& token = reply ? r.reply_token : r.push_token;
        auto& ready = reply ? r.reply_ready : r.push_ready;
        auto old_endpoint = std::exchange(slot, endpoint);
        // A failed probe still uses up its number: with the counter at 7 it takes 8, the old token
        // returns to the slot, and the next registration gets 9.
        const auto old_token = std::exchange(token, reg.next_token());
        const auto old_ready = std::exchange(ready, false);

        bool probed = false;
        if (reply) {
            probed = endpoint->write(ipc::record_bytes(*ipc::make_reply(platform::kReplyProbe, 0, u"")));
        } else {
            probed = endpoint->write(ipc::record_bytes(*ipc::make_push(platform::kPushProbe, u"")));
        }
        if (probed) {
            ready = true;
            // Clears only the bit of this kind: with both lost (3), a new reply endpoint leaves 2,
            // and the client stays unready until its push endpoint returns too.
            r.lost &= static_cast<std::uint8_t>(~(reply ? kLostReply : kLostPush));
            result = token;
            replaced = std::move(old_endpoint);
        } else {
            slot = std::move(old_endpoint);
            token = old_token;
            ready = old_ready;
            if (r.empty()) reg.clients.erase(client);
        }
    }
    // next_token never gives 0, so 0 here means just that the probe failed.
    if (result == 0) {
        endpoint->close();
        return 0;
    }
    // The replaced endpoint's token no longer matches the slot, so when its thread calls
    // remove_endpoint the new endpoint stays.
    if (replaced) replaced->close();
    reg.changed.notify_all();
    return result;
}

}  // namespace

Registry& registry() {
    static Registry instance;
    return instance;
}

void start_suspension_reports(SuspensionListener& listener) {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.suspensions = &listener;
}

void stop_suspension_reports(SuspensionListener& listener) {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    // Compares first, so a late stop from an earlier listener does not silence the one that took
    // its place.
    if (reg.suspensions == &listener) reg.suspensions = nullptr;
}

// Copies the pointer under the mutex and calls after releasing it, because the mutex is not
// recursive and a listener that asks the registry anything would deadlock.
void report_suspension(std::uint64_t client, std::uint64_t epoch) {
    if (client == 0 || epoch == 0) return;
    SuspensionListener* listener = nullptr;
    {
        Registry& reg = registry();
        std::lock_guard lock(reg.mutex);
        listener = reg.suspensions;
    }
    if (listener != nullptr) listener->client_suspended(client, epoch);
}

std::uint64_t register_main_pipe(std::uint64_t client, std::shared_ptr<platform::PipeControl> pipe) {
    if (client == 0 || !pipe) return 0;
    Registry& reg = registry();
    std::shared_ptr<platform::PipeControl> older;
    std::uint64_t ended = 0;
    std::uint64_t token = 0;
    {
        std::lock_guard lock(reg.mutex);
        ClientRecord& r = reg.clients[client];
        older = std::move(r.main_pipe);
        // Must come before the key is cleared below, since it saves that key for
        // deactivate_terminal. The clearing then covers a client that was not current, so a new
        // main connection always needs a fresh activation with a key.
        ended = reg.end_currency_if_current(client, r);
        r.activation_key = 0;
        r.main_pipe = std::move(pipe);
        r.main_token = token = reg.next_token();
    }
    // Ends the older main connection of the same client; its thread then finds its token stale.
    if (older) older->disconnect();
    // ended is 0 when the client was not current, and then nothing is reported.
    report_suspension(client, ended);
    reg.changed.notify_all();
    return token;
}

bool accept_hello(const ipc::ClientRequestPacket& hello, std::uint64_t main_token) {
    const ipc::HelloJudgement judged = ipc::judge_hello(hello);
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    const auto it = reg.clients.find(hello.client_id);
    if (it == reg.clients.end() || main_token == 0 || it->second.main_token != main_token) return false;
    ClientRecord& r = it->second;
    // A legacy hello counts as accepted; it returns true below without needing a reply endpoint,
    // as it gets no acknowledgement.
    r.accepted = judged.verdict != ipc::HelloVerdict::refused;
    r.legacy = judged.verdict == ipc::HelloVerdict::legacy;
    r.features = judged.features;
    if (r.legacy) return true;
    if (!r.reply_endpoint || !r.reply_ready) return false;
    const bool accepted = judged.verdict == ipc::HelloVerdict::accepted;
    const ipc::TsfReply ack = ipc::make_hello_acknowledgement(accepted, hello.request_id, judged.features);
    // The write comes first in the condition so that a refused client is sent its refusal as well;
    // the result is still false for it.
    return r.reply_endpoint->write(ipc::record_bytes(ack)) && accepted;
}

std::uint64_t register_reply_endpoint(std::uint64_t client, std::shared_ptr<ipc::PipeEndpoint> endpoint) {
    return register_endpoint(client, std::move(endpoint), PipeKind::reply);
}

std::uint64_t register_push_endpoint(std::uint64_t client, std::shared_ptr<ipc::PipeEndpoint> endpoint) {
    return register_endpoint(client, std::move(endpoint), PipeKind::push);
}

// Does not tell the listener itself: the epoch in the result lets the caller report the
// suspension. A stale pipe or token removes nothing.
ipc::EndpointRemoval remove_endpoint(std::uint64_t client, PipeKind kind, const void* pipe, std::uint64_t token) {
    if (client == 0 || token == 0) return {};
    Registry& reg = registry();
    ipc::EndpointRemoval result;
    std::shared_ptr<platform::PipeControl> main_pipe;
    std::shared_ptr<ipc::PipeEndpoint> endpoint;
    {
        std::lock_guard lock(reg.mutex);
        const auto it = reg.clients.find(client);
        if (it == reg.clients.end()) return {};
        ClientRecord& r = it->second;
        if (kind == PipeKind::reply || kind == PipeKind::push) {
            const bool reply = kind == PipeKind::reply;
            auto& slot = reply ? r.reply_endpoint : r.push_endpoint;
            auto& slot_token = reply ? r.reply_token : r.push_token;
            // Both must match: an address can be reused by a later endpoint, and the token tells
            // the two apart.
            if (slot && slot.get() == pipe && slot_token == token) {
                endpoint = std::move(slot);
                slot_token = 0;
                (reply ? r.reply_ready : r.push_ready) = false;
                r.lost |= reply ? kLostReply : kLostPush;
                result.removed = true;
                result.epoch = reg.end_currency_if_current(client, r);
            }
        } else if (kind == PipeKind::main && r.main_pipe && r.main_pipe.get() == pipe && r.main_token == token) {
            main_pipe = std::move(r.main_pipe);
            r.main_token = 0;
            result.removed = true;
            result.epoch = reg.end_currency_if_current(client, r);
            r.activation_key = 0;
        }
        // Erasing destroys r, so nothing after this may use it. The connections were moved out
        // above and are closed once the lock is gone.
        if (r.empty()) reg.clients.erase(it);
    }
    if (result.removed) reg.changed.notify_all();
    if (main_pipe) main_pipe->disconnect();
    if (endpoint) endpoint->close();
    return result;
}

// A removed connection leaves its token at 0, and 0 is turned away first, so an empty slot never
// matches.
bool is_connection_current(std::uint64_t client, PipeKind kind, std::uint64_t token) {
    if (client == 0 || token == 0) return false;
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    const auto it = reg.clients.find(client);
    if (it == reg.clients.end()) return false;
    switch (kind) {
    case PipeKind::main: return it->second.main_token == token;
    case PipeKind::reply: return it->second.reply_token == token;
    case PipeKind::push: return it->second.push_token == token;
    }
    return false;
}

// With use_key the given key is stored and a different one counts as a new activation; without it
// the client must already have a key. A call that changes nothing returns the running epoch: at
// epoch 8 with key 5, key 5 again gives 8, while key 6 gives 9 and newly_activated.
ClientToken activate(std::uint64_t client, std::uint64_t main_token, bool wait_for_ready, std::uint64_t key,
                     bool use_key) {
    Registry& reg = registry();
    std::unique_lock lock(reg.mutex);
    const auto ready = [&] {
        const auto it = reg.clients.find(client);
        return it != reg.clients.end() && fully_connected(it->second, main_token);
    };
    if (wait_for_ready) reg.changed.wait_for(lock, 100ms, ready);
    // Checked again because the wait may have timed out or been skipped. It also proves that the
    // record exists, so the lookup below cannot create one.
    if (!ready()) return {};
    ClientRecord& r = reg.clients[client];
    bool changed = false;
    if (use_key) {
        if (key == 0) return {};
        changed = key != r.activation_key;
        r.activation_key = key;
    } else if (r.activation_key == 0) {
        return {};  // never activated
    }
    ClientToken token{client, reg.epoch, false, r.activation_key};
    if (changed || reg.current != client) {
        reg.current = client;
        // The client that was current before can no longer claim the last epoch through
        // last_epoch_of or deactivate_terminal.
        reg.previous = 0;
        token.epoch = reg.advance_epoch();
        token.newly_activated = true;
    }
    r.saved_activation_key = 0;
    return token;
}

std::uint64_t deactivate_if_current(std::uint64_t client, std::uint64_t main_token) {
    if (client == 0 || main_token == 0) return 0;
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    const auto it = reg.clients.find(client);
    if (it == reg.clients.end() || it->second.main_token != main_token) return 0;
    return reg.end_currency_if_current(client, it->second);
}

// Unlike deactivate_if_current, this does not ask whether the client is current: a matching main
// token is enough to clear the currency and start a new epoch.
std::uint64_t force_deactivate(std::uint64_t client, std::uint64_t main_token) {
    if (client == 0 || main_token == 0) return 0;
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    const auto it = reg.clients.find(client);
    if (it == reg.clients.end() || it->second.main_token != main_token) return 0;
    ClientRecord& r = it->second;
    // Keeps the saved key when the active one is already 0, so a second call does not wipe what
    // deactivate_terminal compares with.
    if (r.activation_key != 0) r.saved_activation_key = r.activation_key;
    r.activation_key = 0;
    reg.previous = client;
    reg.current = 0;
    return reg.advance_epoch();
}

// May be repeated. The first call ends the currency and returns the new epoch; later ones find the
// client as previous with the same saved key and return that epoch without advancing it. A wrong
// key gives 0.
std::uint64_t deactivate_terminal(std::uint64_t client, std::uint64_t key) {
    if (client == 0 || key == 0) return 0;
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    const auto it = reg.clients.find(client);
    if (it == reg.clients.end()) return 0;
    ClientRecord& r = it->second;
    if (reg.current == client) return key == r.activation_key ? reg.end_currency_if_current(client, r) : 0;
    if (reg.current == 0 && reg.previous == client && key == r.saved_activation_key) return reg.epoch;
    return 0;
}

// Passes a known epoch through. For 0 it finds the epoch that the client's own deactivation
// started, as long as nobody has become current since.
std::uint64_t last_epoch_of(std::uint64_t client, std::uint64_t epoch) {
    if (epoch != 0) return epoch;
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    return client != 0 && reg.current == 0 && reg.previous == client ? reg.epoch : 0;
}

ClientToken current_client() {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    // The epoch is filled in even when nobody is current, so test client_id to see whether there
    // is a client.
    ClientToken token{reg.current, reg.epoch, false, 0};
    if (const auto it = reg.clients.find(reg.current); reg.current != 0 && it != reg.clients.end())
        token.activation_key = it->second.activation_key;
    return token;
}

// Needs an exact epoch, and 0 never matches; is_current_client instead takes epoch 0 to mean any
// epoch.
bool is_current(std::uint64_t client, std::uint64_t epoch) {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    return epoch != 0 && client == reg.current && epoch == reg.epoch;
}

bool is_current_client(std::uint64_t client, std::uint64_t epoch) {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    return client != 0 && client == reg.current && (epoch == 0 || epoch == reg.epoch);
}

bool has_feature(std::uint64_t client, std::uint32_t mask) {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    const auto it = reg.clients.find(client);
    // A legacy client has no features here, whatever its hello left in the record. For a mask of
    // several bits, one shared bit is enough.
    return it != reg.clients.end() && !it->second.legacy && (it->second.features & mask) != 0;
}

void disconnect_all() {
    Registry& reg = registry();
    std::vector<std::shared_ptr<platform::PipeControl>> mains;
    std::vector<std::shared_ptr<ipc::PipeEndpoint>> endpoints;
    {
        std::lock_guard lock(reg.mutex);
        for (auto& [id, r] : reg.clients) {
            if (r.main_pipe) mains.push_back(std::move(r.main_pipe));
            if (r.reply_endpoint) endpoints.push_back(std::move(r.reply_endpoint));
            if (r.push_endpoint) endpoints.push_back(std::move(r.push_endpoint));
        }
        reg.clients.clear();
        // Advancing the epoch makes work tagged for the last client stale. previous outlives the
        // cleared records, so last_epoch_of still answers for that client. The listener is not
        // told.
        if (reg.current != 0) {
            reg.previous = reg.current;
            reg.current = 0;
            reg.advance_epoch();
        }
    }
    reg.changed.notify_all();
    for (const auto& endpoint : endpoints) endpoint->close();
    for (const auto& main : mains) main->disconnect();
}

}  // namespace client_registry
