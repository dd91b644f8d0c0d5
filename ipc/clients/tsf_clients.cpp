/*
 * Sends replies, which must name the registry's current client and epoch, and pushes, for which
 * the caller may waive that check. Text is turned into records first; the target is then checked
 * and written to under the registry mutex, so it cannot change between check and write. A failed
 * write detaches the endpoint under the mutex, while closing it, waking waiters and reporting the
 * suspension follow after release. Broadcasts collect the ready clients first and then send to
 * each one separately.
 */
#include "ipc/clients/tsf_clients.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "config/config.h"
#include "config/derived_values.h"
#include "config/sections/keybindings.h"
#include "ipc/clients/client_records.h"
#include "ipc/protocol/pipe_messages.h"
#include "platform/pipe_kinds.h"
#include "session/global/prefix_modes.h"

namespace tsf_clients {
namespace {

using client_registry::ClientRecord;
using client_registry::registry;

std::u16string flag(bool on) { return on ? u"1" : u"0"; }

// Under the registry mutex: drops the client's endpoint after a failed write. Returns the epoch
// that ended the client's currency (0 when it was not current with `epoch`, or `epoch` is not
// checked and the client was not current).
std::uint64_t drop_endpoint(client_registry::Registry& reg, std::uint64_t client, ClientRecord& r, bool reply,
                            std::shared_ptr<ipc::PipeEndpoint>& dropped) {
    // Moving the pointer out leaves the record without an endpoint, so later sends stop at their
    // endpoint check; `dropped` keeps the object alive until it is closed outside the lock.
    dropped = std::move(reply ? r.reply_endpoint : r.push_endpoint);
    (reply ? r.reply_token : r.push_token) = 0;
    (reply ? r.reply_ready : r.push_ready) = false;
    // Or-ed in, so an earlier loss of the other pipe stays recorded.
    r.lost |= reply ? client_registry::kLostReply : client_registry::kLostPush;
    return reg.end_currency_if_current(client, r);
}

// Both callers run this after their locked block has ended. The waiters are woken whether or not
// the client was current; `ended` is 0 when no currency ended.
void after_failed_write(std::uint64_t client, std::uint64_t ended, const std::shared_ptr<ipc::PipeEndpoint>& dropped) {
    if (dropped) dropped->close();
    registry().changed.notify_all();
    client_registry::report_suspension(client, ended);
}

// Writes `messages` in order through the client's push endpoint while the registry lock is held.
bool write_pushes(std::uint64_t client, std::uint64_t epoch, bool check_epoch,
                  const std::vector<ipc::TsfPush>& messages) {
    auto& reg = registry();
    std::shared_ptr<ipc::PipeEndpoint> dropped;
    std::uint64_t ended = 0;
    {
        // One lock spans the checks and the whole loop, which keeps other senders here from
        // slipping a message between the pieces of a chunked text.
        std::lock_guard lock(reg.mutex);
        if (client == 0) return false;
        // With the check on, epoch 0 is refused, so a caller that has no epoch must turn the check
        // off.
        if (check_epoch && (epoch == 0 || client != reg.current || epoch != reg.epoch)) return false;
        const auto it = reg.clients.find(client);
        if (it == reg.clients.end()) return false;
        ClientRecord& r = it->second;
        if (!r.push_endpoint || r.push_token == 0 || !r.push_ready) return false;
        for (const ipc::TsfPush& push : messages) {
            // The first failure stops the rest, but messages already written stay sent: false can
            // mean a partial delivery.
            if (!r.push_endpoint->write(ipc::record_bytes(push))) {
                ended = drop_endpoint(reg, client, r, false, dropped);
                break;
            }
        }
    }
    // The endpoint was non-null before the loop, so `dropped` is set exactly when a write failed.
    if (!dropped) return true;
    after_failed_write(client, ended, dropped);
    return false;
}

// The ids are a snapshot. A client that goes away before its send is caught by the checks in
// write_pushes, which then returns false.
std::vector<std::uint64_t> ready_push_clients(std::uint64_t skip_client) {
    auto& reg = registry();
    std::vector<std::uint64_t> ids;
    std::lock_guard lock(reg.mutex);
    for (const auto& [id, r] : reg.clients)
        if (id != 0 && id != skip_client && r.push_endpoint && r.push_token != 0 && r.push_ready) ids.push_back(id);
    return ids;
}

}  // namespace

bool send_reply(std::uint64_t client, std::uint64_t epoch, std::int32_t kind, std::uint64_t request_id,
                std::u16string_view text) {
    // A reply that cannot be built returns false before the registry is touched, so the endpoint
    // stays in use.
    const auto reply = ipc::make_reply(kind, request_id, text);
    if (!reply) return false;
    auto& reg = registry();
    std::shared_ptr<ipc::PipeEndpoint> dropped;
    std::uint64_t ended = 0;
    {
        std::lock_guard lock(reg.mutex);
        if (epoch == 0 || client == 0 || client != reg.current || epoch != reg.epoch) return false;
        const auto it = reg.clients.find(client);
        if (it == reg.clients.end()) return false;
        ClientRecord& r = it->second;
        if (!r.reply_endpoint || r.reply_token == 0 || !r.reply_ready) return false;
        if (r.reply_endpoint->write(ipc::record_bytes(*reply))) return true;
        ended = drop_endpoint(reg, client, r, true, dropped);
    }
    after_failed_write(client, ended, dropped);
    return false;
}

bool send_push(std::uint64_t client, std::uint64_t epoch, bool check_epoch, std::int32_t kind,
               std::u16string_view text) {
    // The mode state goes only to clients that asked for it; for any other it counts as done.
    if (kind == platform::kPushModeState && !client_registry::has_feature(client, ipc::kFeatureModeState)) return true;
    const auto push = ipc::make_push(kind, text);
    if (!push) return false;
    return write_pushes(client, epoch, check_epoch, {*push});
}

void send_to_current(std::int32_t kind, std::u16string_view text) {
    // The token may be stale by the time of the write; passing its epoch with the check on drops
    // the push if another client or epoch has taken over.
    const ipc::ClientToken current = client_registry::current_client();
    if (current.client_id != 0) send_push(current.client_id, current.epoch, true, kind, text);
}

std::uint16_t next_chunk_sequence() {
    std::atomic<std::uint16_t>& last = registry().last_chunk_sequence;
    std::uint16_t seen = last.load();
    std::uint16_t next;
    do {
        // A failed exchange reloads `seen`, so the number is worked out again and concurrent
        // callers get different ones. 65534 gives 65535 and 65535 gives 1, which keeps 0 out of
        // use.
        next = seen == 65535 ? 1 : static_cast<std::uint16_t>(seen + 1);
    } while (!last.compare_exchange_weak(seen, next));
    return next;
}

bool send_chunked(std::uint64_t client, std::uint64_t epoch, std::int32_t kind, std::u16string_view text) {
    std::vector<ipc::TsfPush> pushes;
    // The sequence number is taken once for all pieces. They are all built before the first write,
    // so a piece that cannot be made means nothing is sent, though the number is used up.
    for (const std::u16string& piece : ipc::chunk_message(text, next_chunk_sequence())) {
        const auto push = ipc::make_push(kind, piece);
        if (!push) return false;
        pushes.push_back(*push);
    }
    return write_pushes(client, epoch, true, pushes);
}

bool send_trilingual_cycle(std::uint64_t client, std::uint64_t epoch) {
    if (!client_registry::has_feature(client, ipc::kFeatureTrilingualCycle)) return false;
    // Epoch 0 switches the currency check off, which is how the broadcast reaches clients that are
    // not current.
    return send_push(client, epoch, epoch != 0, platform::kPushTrilingualCycle, flag(config::trilingual_cycle()));
}

void broadcast(std::int32_t kind, std::u16string_view text, std::uint64_t skip_client) {
    // Results are ignored, so one client's failed write does not keep the others from being
    // served.
    for (const std::uint64_t id : ready_push_clients(skip_client)) send_push(id, 0, false, kind, text);
}

void broadcast_trilingual_cycle() {
    for (const std::uint64_t id : ready_push_clients(0)) send_trilingual_cycle(id, 0);
}

void broadcast_settings(std::uint64_t skip_client) {
    // Each call takes a new snapshot of ready clients, so one whose push endpoint fails here is
    // left out of the later calls.
    broadcast(platform::kPushJapaneseActive, flag(config::active_language() == config::Language::japanese),
              skip_client);
    broadcast(platform::kPushMidSentenceBacktick, config::mid_sentence_backtick_state_text(), skip_client);
    broadcast(platform::kPushMidSentenceSemicolon, config::mid_sentence_semicolon_state_text(), skip_client);
    broadcast(platform::kPushDirectHelpcode, config::direct_helpcode_state_text(), skip_client);
    broadcast(platform::kPushMidSentenceUppercase, config::mid_sentence_uppercase_state_text(), skip_client);
    broadcast(platform::kPushHelpcodeTriggers, config::helpcode_trigger_state_text(), skip_client);
    broadcast(platform::kPushModeState, Global::mode_state_text(), skip_client);
    broadcast(platform::kPushVMode, config::v_mode_state_text(), skip_client);
    broadcast(platform::kPushPagingState, config::comma_period_paging_state_text(), skip_client);
}

}  // namespace tsf_clients
