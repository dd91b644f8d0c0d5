#include "platform/desktop_portal.h"

#include <gio/gio.h>

#include <algorithm>
#include <random>

#include "platform/session_bus.h"

namespace platform {
namespace {

struct Answer {
    bool received = false;
    std::filesystem::path file;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer data) {
    auto* answer = static_cast<Answer*>(data);
    answer->received = true;
    guint32 response = 2;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &results);
    if (response == 0) {
        const gchar** uris = nullptr;
        if (g_variant_lookup(results, "uris", "^a&s", &uris) && uris && uris[0]) {
            if (gchar* name = g_filename_from_uri(uris[0], nullptr, nullptr)) {
                answer->file = name;
                g_free(name);
            }
        }
        g_free(uris);
    }
    g_variant_unref(results);
}

}  // namespace

std::filesystem::path choose_file(const std::string& title,
                                  const std::vector<std::pair<std::string, std::string>>& filters,
                                  std::chrono::seconds wait) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    std::string error;
    GDBusConnection* bus = open_session_bus(error);
    Answer answer;
    if (bus) {
        // The request's object path is known before the call, so its answer cannot be missed.
        std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
        std::replace(sender.begin(), sender.end(), '.', '_');
        const std::string token = "corvane" + std::to_string(std::random_device{}());
        const std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
        const guint subscription = g_dbus_connection_signal_subscribe(
            bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, &on_response, &answer, nullptr);

        GVariantBuilder kinds;
        g_variant_builder_init(&kinds, G_VARIANT_TYPE("a(sa(us))"));
        for (const auto& [name, pattern] : filters) {
            GVariantBuilder globs;
            g_variant_builder_init(&globs, G_VARIANT_TYPE("a(us)"));
            g_variant_builder_add(&globs, "(us)", 0u, pattern.c_str());
            g_variant_builder_add(&kinds, "(sa(us))", name.c_str(), &globs);
        }
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        g_variant_builder_add(&options, "{sv}", "filters", g_variant_builder_end(&kinds));
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.FileChooser",
            "OpenFile", g_variant_new("(ssa{sv})", "", title.c_str(), &options), G_VARIANT_TYPE("(o)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) {
            g_variant_unref(reply);
            const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(wait.count()) * G_USEC_PER_SEC;
            GSource* timer = g_timeout_source_new_seconds(1);
            g_source_set_callback(timer, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
            g_source_attach(timer, context);
            while (!answer.received && g_get_monotonic_time() < deadline) g_main_context_iteration(context, TRUE);
            g_source_destroy(timer);
            g_source_unref(timer);
        }
        g_dbus_connection_signal_unsubscribe(bus, subscription);
        g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return answer.file;
}

}  // namespace platform
