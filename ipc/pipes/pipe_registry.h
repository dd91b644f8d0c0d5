#pragma once
// Every live pipe connection and listener, so that shut-down can end them all: connection
// threads register a control of their connection and unregister it when they end.

#include <cstdint>
#include <memory>
#include <string_view>

namespace platform {
class PipeControl;
class PipeListener;
}

namespace pipe_registry {

// 0 when the control is missing or shut-down has begun.
std::uint64_t register_handle(std::shared_ptr<platform::PipeControl> control);
void unregister_handle(std::uint64_t id);
std::size_t registered_count();
// Stops registration, ends every client's connections and every registered connection, then
// waits up to 3 s for their threads to unregister.
void shutdown();

// Listeners, woken by ipc::wake_pipe_listeners().
void register_listener(std::shared_ptr<platform::PipeControl> control);

// The first instance of each pipe, made at start-up and kept by its name (one of the constant
// pipe names) until the pipe's serving thread takes it; nullptr when none is kept.
void keep_startup_listener(std::string_view name, std::unique_ptr<platform::PipeListener> listener);
std::unique_ptr<platform::PipeListener> take_startup_listener(std::string_view name);
// Once no thread is left to take them.
void drop_startup_listeners();

}  // namespace pipe_registry

namespace ipc {

// Wakes every listener blocked in accept so that it sees the running flag cleared.
void wake_pipe_listeners();

}  // namespace ipc
