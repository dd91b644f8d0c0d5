#pragma once
// A private D-Bus session bus for one test, and services of the test's own on it. Header-only, so
// that only the binaries that need D-Bus carry GIO here.

#include <gio/gio.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/session_bus.h"
#include "tests/support/test_support.h"

namespace testsupport {

// dbus-daemon on a socket in a temporary folder, with nothing to activate; killed by its pid.
class PrivateBus {
public:
    explicit PrivateBus(const std::filesystem::path& folder) : socket_(folder / "bus") {
        write_file(folder / "bus.conf",
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                   "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:path=" + socket_.string() +
                       "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                       "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                       "<allow own=\"*\"/></policy></busconfig>\n");
        const platform::SpawnResult spawned = platform::spawn_process(
            "/usr/bin/dbus-daemon", {"--config-file=" + (folder / "bus.conf").string(), "--nofork", "--nopidfile"});
        pid_ = spawned.started ? spawned.pid : -1;
        if (pid_ > 0) poll_until([this] { return std::filesystem::exists(socket_); }, std::chrono::seconds(30));
    }
    ~PrivateBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            platform::wait_process(pid_);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool ready() const { return pid_ > 0 && std::filesystem::exists(socket_); }
    std::string address() const { return "unix:path=" + socket_.string(); }

private:
    std::filesystem::path socket_;
    int pid_ = -1;
};

// A service on the bus under `name`: one object at `path` with the interface of `xml`
// (introspection data with one interface), served on a connection and thread of its own. Each
// method call goes to `answer` on that thread, which gives the reply's tuple (nullptr: an empty
// reply); the reply's reference is taken.
class FakeBusService {
public:
    using Answer = std::function<GVariant*(const std::string& method, GVariant* parameters)>;

    FakeBusService(const std::string& address, const std::string& name, std::string path, const char* xml,
                   Answer answer)
        : path_(std::move(path)), answer_(std::move(answer)) {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        g_main_context_push_thread_default(context_);
        bus_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
        interface_ = node->interfaces[0]->name;
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer self) {
                GVariant* reply = static_cast<FakeBusService*>(self)->answer_(method, parameters);
                g_dbus_method_invocation_return_value(invocation, reply);
            },
            nullptr, nullptr, {}};
        g_dbus_connection_register_object(bus_, path_.c_str(), node->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        GVariant* owned = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", name.c_str(), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (owned) g_variant_unref(owned);
        g_main_context_pop_thread_default(context_);
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
    }
    ~FakeBusService() {
        platform::quit_main_loop(context_, loop_);
        thread_.join();
        g_object_unref(bus_);
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    FakeBusService(const FakeBusService&) = delete;
    FakeBusService& operator=(const FakeBusService&) = delete;

    // Broadcasts a signal of the interface from the object; the parameters' reference is taken.
    void emit(const char* signal, GVariant* parameters) {
        g_dbus_connection_emit_signal(bus_, nullptr, path_.c_str(), interface_.c_str(), signal, parameters, nullptr);
        g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    }

private:
    std::string path_;
    std::string interface_;
    Answer answer_;
    GMainContext* context_;
    GMainLoop* loop_;
    GDBusConnection* bus_;
    std::thread thread_;
};

}  // namespace testsupport
