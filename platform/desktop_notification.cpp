/*
 * Runs a timer and the signals of desktop notifications on one thread with its own GLib main
 * context. The tick is called on that thread and may show a notification, which connects to the
 * session bus on first use; clicks then arrive as D-Bus signals on the same thread and run the
 * stored callback. As the loop's thread alone touches the bus and the click table once it runs,
 * they need no lock. Destruction quits the loop and joins the thread before the state is freed.
 */
#include "platform/desktop_notification.h"
#include "platform/session_bus.h"

#include <gio/gio.h>
#include <unistd.h>

#include <map>
#include <thread>

namespace platform {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// Takes ownership of the error and frees it; a null error gives a general text.
std::string take_message(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

}  // namespace

struct NotificationLoop::State {
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::chrono::milliseconds interval{};
    std::function<void(NotificationLoop&)> tick;
    NotificationLoop* owner = nullptr;
    GDBusConnection* bus = nullptr;
    guint subscription = 0;
    // Click callbacks by the id the service gave; an entry stays until the service reports that
    // notification closed.
    std::map<guint32, std::function<void()>> clicks;
    std::thread thread;

    // Attaches a timer for a single run, which arms its successor itself. With an interval of 5
    // ms, a tick of 3 ms is followed by the next 2 ms later, and one of 8 ms by the next at once.
    // Ticks do not overlap, since one thread runs them.
    void arm(std::chrono::milliseconds delay) {
        GSource* source = g_timeout_source_new(static_cast<guint>(delay.count()));
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                auto* s = static_cast<State*>(data);
                // The next tick counts from the start of this one, however long this one takes.
                s->arm(s->interval);
                s->tick(*s->owner);
                // This source is done; the one armed above carries on.
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(source, context);
        g_source_unref(source);
    }

    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                          GVariant* parameters, gpointer data) {
        auto* s = static_cast<State*>(data);
        guint32 id = 0;
        if (g_strcmp0(signal, "ActionInvoked") == 0) {
            const gchar* action = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &action);
            const auto it = s->clicks.find(id);
            // Ids that are not in the table, such as those of other programs' notifications, are
            // passed over.
            if (it != s->clicks.end() && g_strcmp0(action, "default") == 0) {
                // A copy, since the callback may call notify and so change the table while it
                // runs.
                const std::function<void()> click = it->second;
                click();
            }
        } else if (g_strcmp0(signal, "NotificationClosed") == 0) {
            guint32 reason = 0;
            g_variant_get(parameters, "(uu)", &id, &reason);
            s->clicks.erase(id);
        }
    }

    // Connects once and keeps the connection; after a failure the next notify tries again.
    bool connect(std::string& error) {
        if (bus) return true;
        bus = open_session_bus(error);
        if (!bus) return false;
        // Delivered on this thread's context, the loop's.
        subscription = g_dbus_connection_signal_subscribe(bus, kService, kService, nullptr, kPath, nullptr,
                                                          G_DBUS_SIGNAL_FLAGS_NONE, &State::on_signal, this, nullptr);
        return true;
    }

    // Also cleans up when the thread could not start: the constructor has then thrown, so the
    // loop's own destructor does not run.
    ~State() {
        if (bus) {
            g_dbus_connection_signal_unsubscribe(bus, subscription);
            g_object_unref(bus);
        }
        if (loop) g_main_loop_unref(loop);
        if (context) g_main_context_unref(context);
    }
};

NotificationLoop::NotificationLoop(std::chrono::milliseconds first, std::chrono::milliseconds interval,
                                   std::function<void(NotificationLoop&)> tick)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.context = g_main_context_new();
    s.loop = g_main_loop_new(s.context, FALSE);
    s.interval = interval;
    s.tick = std::move(tick);
    s.owner = this;
    // Armed before the thread exists, so the loop finds its first timer waiting.
    s.arm(first);
    s.thread = std::thread([&s] {
        // Signal subscriptions deliver to the context that is the thread's default when they are
        // made, so this must come before the first connect.
        g_main_context_push_thread_default(s.context);
        g_main_loop_run(s.loop);
        // The bus's signals are dispatched on this context: let go of it here.
        if (s.bus) {
            g_dbus_connection_signal_unsubscribe(s.bus, s.subscription);
            g_object_unref(s.bus);
            // Cleared so that ~State does not release it a second time.
            s.bus = nullptr;
        }
        g_main_context_pop_thread_default(s.context);
    });
}

NotificationLoop::~NotificationLoop() {
    State& s = *state_;
    quit_main_loop(s.context, s.loop);
    s.thread.join();
}

bool NotificationLoop::notify(const std::string& title, const std::string& body, std::function<void()> on_click,
                              std::string& error) {
    State& s = *state_;
    if (!s.connect(error)) return false;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "打开");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GError* failure = nullptr;
    // Blocks the loop's thread for up to 5 seconds, which also holds up ticks and clicks.
    GVariant* reply = g_dbus_connection_call_sync(
        s.bus, kService, kPath, kService, "Notify",
        g_variant_new("(susssasa{sv}i)", "Corvane", 0u, "", title.c_str(), body.c_str(), &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &failure);
    if (!reply) {
        error = "notification: " + take_message(failure);
        return false;
    }
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    // Storing the callback after the reply loses no click: signals are dispatched on this same
    // thread, once notify has returned to the loop.
    s.clicks[id] = std::move(on_click);
    return true;
}

bool open_uri(const std::string& uri) {
    GError* failure = nullptr;
    const gboolean opened = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &failure);
    if (failure) g_error_free(failure);
    return opened;
}

}  // namespace platform
