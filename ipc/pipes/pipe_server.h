#pragma once
// Bringing the client pipes up and down: the first instance of every pipe, the events that come
// with them, the listener threads, and shut-down.

#include <thread>
#include <vector>

#include "app/server_running.h"
#include "ipc/clients/tsf_clients.h"

namespace ipc {

// Start-up, after shared_memory::create_and_events(): takes the names of the main, aux,
// diagnostic, voice-control, to-client, to-client worker and statistics pipes, in that order, then creates
// the pipes' events. A pipe whose name cannot be taken now is retried by its listener every
// 50 ms (another server may hold it). Also routes the registry's suspensions to the lifecycle
// queue.
void create_pipes_and_events();

// The listener threads of the main, to-client and to-client worker pipes, the aux-pipe thread
// and the diagnostic-pipe thread. They run while app::server_running() is set. The aux pipe's
// "RestartServer" asks `end` for the restart status; the client pipes ask `desktop` for the Caps
// Lock state and the foreground's owner. Both outlive the threads.
std::vector<std::thread> start_pipe_threads(app::ServerEnd& end, tsf_clients::ClientDesktop& desktop);

// Shut-down, after the running flag was cleared: ends every connection (waiting up to 3 s for
// their threads) and wakes the listeners.
void stop_pipes();

// Joins the threads, then gives up every pipe name still held (the voice-control pipe's).
void join_pipe_threads(std::vector<std::thread>& threads);

}  // namespace ipc
