/*
 * Keeps one process-wide table, under one mutex, of connection controls by id, listener controls
 * and listeners made ahead of use. shutdown() closes the table to new connections, disconnects
 * those it holds and waits for their ids to go. Disconnecting, notifying and destroying dropped
 * listeners happen after the mutex is released, on copies or swapped-out containers.
 */
#include "ipc/pipes/pipe_registry.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "ipc/clients/client_registry.h"
#include "platform/message_pipe.h"

namespace pipe_registry {
namespace {

struct Registry {
    std::mutex mutex;
    std::condition_variable changed;
    std::unordered_map<std::uint64_t, std::shared_ptr<platform::PipeControl>> handles;
    std::uint64_t counter = 0;
    bool closing = false;
    std::vector<std::shared_ptr<platform::PipeControl>> listeners;
    // The keys are views, so the characters of a name must outlive its entry.
    std::map<std::string_view, std::unique_ptr<platform::PipeListener>> startup;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

std::uint64_t register_handle(std::shared_ptr<platform::PipeControl> control) {
    if (!control) return 0;
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    // Tested under the same lock shutdown() sets it under: a control is either among those
    // shutdown() copies or refused here.
    if (reg.closing) return 0;
    // Id 0 means not registered, so the counter goes from its highest value to 1.
    reg.counter = reg.counter == ~std::uint64_t{0} ? 1 : reg.counter + 1;
    reg.handles[reg.counter] = std::move(control);
    return reg.counter;
}

void unregister_handle(std::uint64_t id) {
    if (id == 0) return;
    Registry& reg = registry();
    {
        std::lock_guard lock(reg.mutex);
        if (reg.handles.erase(id) == 0) return;
    }
    reg.changed.notify_all();
}

std::size_t registered_count() {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    return reg.handles.size();
}

void shutdown() {
    Registry& reg = registry();
    std::vector<std::shared_ptr<platform::PipeControl>> controls;
    {
        std::lock_guard lock(reg.mutex);
        reg.closing = true;
        for (const auto& [id, control] : reg.handles) controls.push_back(control);
    }
    // Never under this registry's lock: the client registry's lock is taken here.
    client_registry::disconnect_all();
    // Done unlocked, since the threads this ends need the mutex to unregister.
    for (const auto& control : controls) control->disconnect();
    std::unique_lock lock(reg.mutex);
    // Returns as soon as the table is empty; after 3 s it returns with ids still registered.
    reg.changed.wait_for(lock, std::chrono::seconds(3), [&] { return reg.handles.empty(); });
}

void register_listener(std::shared_ptr<platform::PipeControl> control) {
    if (!control) return;
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.listeners.push_back(std::move(control));
}

void keep_startup_listener(std::string_view name, std::unique_ptr<platform::PipeListener> listener) {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.startup[name] = std::move(listener);
}

std::unique_ptr<platform::PipeListener> take_startup_listener(std::string_view name) {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    const auto it = reg.startup.find(name);
    // A taken entry stays behind with a null pointer, so a second take of the name also gives
    // nullptr.
    return it == reg.startup.end() ? nullptr : std::move(it->second);
}

void drop_startup_listeners() {
    std::map<std::string_view, std::unique_ptr<platform::PipeListener>> dropped;
    Registry& reg = registry();
    {
        std::lock_guard lock(reg.mutex);
        // The listeners are destroyed with `dropped`, after the lock's scope has ended.
        dropped.swap(reg.startup);
    }
}

}  // namespace pipe_registry

namespace ipc {

void wake_pipe_listeners() {
    auto& reg = pipe_registry::registry();
    std::vector<std::shared_ptr<platform::PipeControl>> listeners;
    {
        std::lock_guard lock(reg.mutex);
        listeners = reg.listeners;
    }
    for (const auto& listener : listeners) listener->disconnect();
}

}  // namespace ipc
