#pragma once
// Bringing the client pipes up and down: the first instance of every pipe, the events that come
// with them, the listener threads, and shut-down.

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/server_running.h"
#include "ipc/clients/client_registry.h"
#include "ipc/clients/tsf_clients.h"

namespace ipc {

// Start-up, after shared_memory::create_and_events(): takes the names of the main, aux,
// diagnostic, voice-control, to-client, to-client worker and statistics pipes, in that order, then creates
// the pipes' events. A pipe whose name cannot be taken now is retried by its listener every
// 50 ms (another server may hold it). A runtime folder too long for a pipe's socket path would
// leave the server deaf for good: std::runtime_error, naming the folder and the limit, before
// any pipe is made.
void create_pipes_and_events();

// Why the runtime folder cannot hold the pipes (one's socket path would pass the limit), naming
// the folder and the limit; nullopt when they all fit.
std::optional<std::string> pipe_paths_unfit();

class ConnectionPool;

// A client's lost currency, queued for the lifecycle worker.
class QueuedSuspensions final : public client_registry::SuspensionListener {
public:
    void client_suspended(std::uint64_t client, std::uint64_t epoch) override;
};

// The listener threads of the main, to-client and to-client worker pipes, the aux-pipe thread
// and the diagnostic-pipe thread, with the threads of their connections. While it lives, the
// client registry's suspensions go to the lifecycle queue.
class PipeThreads {
public:
    PipeThreads();
    // Joins what is still running.
    ~PipeThreads();
    PipeThreads(const PipeThreads&) = delete;
    PipeThreads& operator=(const PipeThreads&) = delete;

    // The threads run while app::server_running() is set. The aux pipe's "RestartServer" asks
    // `end` for the restart status; the client pipes ask `desktop` for the Caps Lock state and the
    // foreground's owner. Both outlive the threads.
    void start(app::ServerEnd& end, tsf_clients::ClientDesktop& desktop);
    bool started() const { return !threads_.empty(); }
    // Joins the threads and their connections' threads, then gives up every pipe name still held
    // (the voice-control pipe's).
    void join();

private:
    QueuedSuspensions suspensions_;
    std::unique_ptr<ConnectionPool> connections_;
    std::vector<std::thread> threads_;
};

// Shut-down, after the running flag was cleared: ends every connection (waiting up to 3 s for
// their threads) and wakes the listeners.
void stop_pipes();

}  // namespace ipc
