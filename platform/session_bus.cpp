/*
 * Finds the session bus, opens a private connection to it, and ends a GLib main loop from another
 * thread.
 */
#include "platform/session_bus.h"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>

namespace platform {

std::string session_bus_address() {
    // A variable that is set but empty counts as unset, here and for the runtime folder below.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::filesystem::path socket = std::filesystem::path(runtime) / "bus";
        std::error_code ec;
        if (std::filesystem::is_socket(socket, ec)) return "unix:path=" + socket.string();
    }
    return {};
}

GDBusConnection* open_session_bus(std::string& error) {
    const std::string address = session_bus_address();
    if (address.empty()) {
        error = "no session bus";
        return nullptr;
    }
    GError* failure = nullptr;
    // The message bus flag makes GLib send the Hello call that a bus expects before any other
    // message.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &failure);
    if (!bus) {
        error = std::string("session bus: ") + (failure ? failure->message : "unknown error");
        if (failure) g_error_free(failure);
    }
    return bus;
}

void quit_main_loop(GMainContext* context, GMainLoop* loop) {
    // A direct quit before g_main_loop_run would be undone when the run starts. The source takes
    // no reference on the loop, so the loop must live until it is dispatched.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        loop, nullptr);
    g_source_attach(quit, context);
    // The context keeps its own reference to the attached source.
    g_source_unref(quit);
}

}  // namespace platform
