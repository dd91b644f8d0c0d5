#pragma once
// Every connected text-services client, the current one, and the epoch: a process-wide 64-bit
// counter that skips 0 and advances whenever the current client changes or loses its
// connection. Work tagged with an older epoch is stale, so a slow answer for one application
// never reaches another.

#include <cstdint>
#include <functional>
#include <memory>

#include "ipc/protocol/pipe_messages.h"

namespace platform {
class PipeControl;
}

namespace ipc {

class PipeEndpoint;

// The current client as one snapshot; all zero means none.
struct ClientToken {
    std::uint64_t client_id = 0;
    std::uint64_t epoch = 0;
    bool newly_activated = false;
    std::uint64_t activation_key = 0;
};

struct EndpointRemoval {
    bool removed = false;
    std::uint64_t epoch = 0;  // the epoch the removal started, 0 when the currency did not end
};

}  // namespace ipc

namespace client_registry {

using ipc::ClientToken;
using ipc::PipeKind;

// Told (outside the registry's lock) when a client lost the currency through a new main
// connection or a failed write: the lifecycle worker, once the pipes are created.
class SuspensionListener {
public:
    virtual ~SuspensionListener() = default;
    virtual void client_suspended(std::uint64_t client, std::uint64_t epoch) = 0;
};
// Whoever owns the pipe threads starts the reports with them and stops them before `listener`
// goes; outside that span suspensions are not told.
void start_suspension_reports(SuspensionListener& listener);
void stop_suspension_reports(SuspensionListener& listener);
// Tells the listener unless client or epoch is 0.
void report_suspension(std::uint64_t client, std::uint64_t epoch);

// ---- registration ----

// A new main connection of `client`; `pipe` ends it when a newer one replaces it. Ends the
// client's currency when it was current. 0 on bad arguments.
std::uint64_t register_main_pipe(std::uint64_t client, std::shared_ptr<platform::PipeControl> pipe);
// Records the hello against the main connection with `main_token` and acknowledges it on the
// reply endpoint. True for a legacy hello, or an accepted one whose acknowledgement went out.
bool accept_hello(const ipc::ClientRequestPacket& hello, std::uint64_t main_token);
// Installs the endpoint after a probe (kind 9) went through it; 0 when the probe failed, and
// then the older endpoint, if any, stays in place.
std::uint64_t register_reply_endpoint(std::uint64_t client, std::shared_ptr<ipc::PipeEndpoint> endpoint);
std::uint64_t register_push_endpoint(std::uint64_t client, std::shared_ptr<ipc::PipeEndpoint> endpoint);
// A connection ended: removes what `pipe` (the main connection's control or the endpoint) and
// `token` still name, ending the currency when the client was current.
ipc::EndpointRemoval remove_endpoint(std::uint64_t client, PipeKind kind, const void* pipe, std::uint64_t token);
bool is_connection_current(std::uint64_t client, PipeKind kind, std::uint64_t token);

// ---- currency ----

// Waits up to 100 ms (when asked) for the client to be fully connected.
ClientToken activate(std::uint64_t client, std::uint64_t main_token, bool wait_for_ready, std::uint64_t key,
                     bool use_key);
std::uint64_t deactivate_if_current(std::uint64_t client, std::uint64_t main_token);
std::uint64_t force_deactivate(std::uint64_t client, std::uint64_t main_token);
std::uint64_t deactivate_terminal(std::uint64_t client, std::uint64_t key);
std::uint64_t last_epoch_of(std::uint64_t client, std::uint64_t epoch);

// ---- queries ----

ClientToken current_client();
bool is_current(std::uint64_t client, std::uint64_t epoch);
bool is_current_client(std::uint64_t client, std::uint64_t epoch);
bool has_feature(std::uint64_t client, std::uint32_t mask);

// Shut-down: takes every client's connections out, forgets every record, ends the currency,
// and disconnects what it took.
void disconnect_all();

}  // namespace client_registry
