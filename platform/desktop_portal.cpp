/*
 * Talks to the desktop portal over D-Bus for two purposes: a file dialog that blocks its caller,
 * and a watcher that follows the desktop's colour scheme. The dialog runs a private main context
 * on the calling thread until an answer or the deadline comes. The watcher has a thread of its
 * own, which subscribes to changes, asks for the present value and puts each answer into one
 * atomic number. Readers take the scheme from that number without touching the bus.
 */
#include "platform/desktop_portal.h"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include "platform/session_bus.h"

namespace platform {
namespace {

// Filled by the response handler while choose_file iterates its context; received turns true for a
// cancelled dialog too, with the file left empty.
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
        // This format allocates the array but borrows the strings from the results, so one g_free
        // of the array is enough, and it must come before the results are released.
        if (g_variant_lookup(results, "uris", "^a&s", &uris) && uris && uris[0]) {
            // Gives null for a URI that is not a local file, and the path then stays empty. Only
            // the first URI is used.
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

// Blocks the calling thread until the user answers or the wait is over. The path is empty when
// there is no bus, the call fails, the dialog is cancelled or the time runs out.
std::filesystem::path choose_file(const std::string& title,
                                  const std::vector<std::pair<std::string, std::string>>& filters,
                                  std::chrono::seconds wait) {
    GMainContext* context = g_main_context_new();
    // Pushed before the subscription is made, so that the response is delivered to this private
    // context and not to one that the caller runs.
    g_main_context_push_thread_default(context);
    std::string error;
    GDBusConnection* bus = open_session_bus(error);
    Answer answer;
    if (bus) {
        // The request's object path is known before the call, so its answer cannot be missed.
        std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
        // The portal builds the path from the caller's unique name without its colon and with dots
        // replaced: ":1.42" becomes "1_42".
        std::replace(sender.begin(), sender.end(), '.', '_');
        // A random token gives each request its own path, so an answer to another dialog is not
        // taken for this one.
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
            // Each filter carries a single pattern under its name.
            g_variant_builder_add(&globs, "(us)", 0u, pattern.c_str());
            g_variant_builder_add(&kinds, "(sa(us))", name.c_str(), &globs);
        }
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        g_variant_builder_add(&options, "{sv}", "filters", g_variant_builder_end(&kinds));
        // The reply merely confirms that the request was taken, hence the short limit of 5
        // seconds; the user's choice comes later as the Response signal.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.FileChooser",
            "OpenFile", g_variant_new("(ssa{sv})", "", title.c_str(), &options), G_VARIANT_TYPE("(o)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) {
            g_variant_unref(reply);
            // The monotonic clock counts microseconds and is not moved by changes of the system
            // time: a wait of 2 seconds adds 2,000,000.
            const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(wait.count()) * G_USEC_PER_SEC;
            // The iteration below sleeps until some source is ready. This timer wakes it each
            // second so that the deadline is checked even if no signal comes; the wait can
            // therefore run over by about a second.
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

namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorSchemeKey = "color-scheme";

// The living watcher's answer: -1 none, else the portal's number.
std::atomic<int> g_portal_scheme{-1};

// The number inside a value however deep it is wrapped (Read wraps it once more than ReadOne).
std::optional<ColorScheme> scheme_of(GVariant* value) {
    // Takes a reference of its own, so that each layer, the first included, can be released in the
    // same way. A number that Read has wrapped once more takes one pass of the loop, a bare one
    // none.
    GVariant* inner = g_variant_ref(value);
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* unwrapped = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = unwrapped;
    }
    std::optional<ColorScheme> scheme;
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
        const guint32 number = g_variant_get_uint32(inner);
        // Numbers above 2 are treated as no answer, which keeps the cast within the values
        // expected here.
        if (number <= 2) scheme = static_cast<ColorScheme>(number);
    }
    g_variant_unref(inner);
    return scheme;
}

}  // namespace

// What the watcher's thread works with. The bus, its subscription and the fallback flag belong to
// that thread; the destructor releases the rest after joining it.
struct ColorSchemeWatcher::State {
    std::function<void()> on_change;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* bus = nullptr;
    guint subscription = 0;
    GCancellable* cancel = nullptr;
    std::thread thread;

    // Stores the answer and reports it if it differs from the last. Going from none to 2 calls
    // on_change, a second 2 does not, and going from 2 to none stores -1 silently. The callback
    // runs on the watcher's thread.
    void take(std::optional<ColorScheme> scheme) {
        const int number = scheme ? static_cast<int>(*scheme) : -1;
        if (g_portal_scheme.exchange(number) != number && scheme && on_change) on_change();
    }

    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
        const gchar* name_space = nullptr;
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
        // The portal sends this signal for other settings as well; those are ignored.
        if (g_strcmp0(name_space, kAppearance) == 0 && g_strcmp0(key, kColorSchemeKey) == 0)
            static_cast<State*>(data)->take(scheme_of(value));
        g_variant_unref(value);
    }

    // ReadOne where the portal has it, else the older Read.
    void read(const char* method) {
        // Asynchronous, so that the thread gets on to its loop; the answer is handled there, in
        // turn with the change signals.
        g_dbus_connection_call(
            bus, kPortalService, kPortalPath, kSettings, method, g_variant_new("(ss)", kAppearance, kColorSchemeKey),
            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, cancel,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                GError* error = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                if (reply == nullptr) {
                    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
                    const bool unknown = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
                    g_error_free(error);
                    auto* s = static_cast<State*>(data);
                    // Falls back when the method is unknown, and at most once, since the flag is
                    // set before the second call. Other errors leave the stored scheme as it is.
                    if (!cancelled && unknown && !s->read_old) {
                        s->read_old = true;
                        s->read("Read");
                    }
                    return;
                }
                GVariant* value = nullptr;
                g_variant_get(reply, "(v)", &value);
                static_cast<State*>(data)->take(scheme_of(value));
                g_variant_unref(value);
                g_variant_unref(reply);
            },
            this);
    }
    bool read_old = false;

    // The body of the watcher's thread. Without a bus it still runs the loop, idle, so that the
    // destructor can end it in the same way.
    void run() {
        // Both the subscription and the call's answer go to the thread's default context, so this
        // comes before either.
        g_main_context_push_thread_default(context);
        std::string error;
        bus = open_session_bus(error);
        if (bus != nullptr) {
            // Listening first, so that a change between the read and the answer is not lost.
            subscription = g_dbus_connection_signal_subscribe(bus, kPortalService, kSettings, "SettingChanged",
                                                              kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                              &State::on_signal, this, nullptr);
            read("ReadOne");
        }
        g_main_loop_run(loop);
        if (bus != nullptr) {
            g_dbus_connection_signal_unsubscribe(bus, subscription);
            g_object_unref(bus);
        }
        // Calls still under way end with their cancellation; their callbacks run no more.
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
    }
};

// The stored scheme is one for the whole process and is reset here and in the destructor, so two
// watchers alive at once would overwrite each other's answers.
ColorSchemeWatcher::ColorSchemeWatcher(std::function<void()> on_change) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.on_change = std::move(on_change);
    s.context = g_main_context_new();
    s.loop = g_main_loop_new(s.context, FALSE);
    s.cancel = g_cancellable_new();
    g_portal_scheme = -1;
    try {
        s.thread = std::thread([&s] { s.run(); });
    } catch (...) {
        // When the constructor throws, the destructor does not run and State frees none of these
        // itself, so they are released here.
        g_object_unref(s.cancel);
        g_main_loop_unref(s.loop);
        g_main_context_unref(s.context);
        throw;
    }
}

// Cancels first, so that a call under way does not hold up the end, then quits the loop and joins.
ColorSchemeWatcher::~ColorSchemeWatcher() {
    State& s = *state_;
    g_cancellable_cancel(s.cancel);
    quit_main_loop(s.context, s.loop);
    s.thread.join();
    // Reset after the join, when the thread can no longer store an answer.
    g_portal_scheme = -1;
    g_object_unref(s.cancel);
    g_main_loop_unref(s.loop);
    g_main_context_unref(s.context);
}

// Callable from any thread. Gives nullopt without a watcher, before its first answer and after an
// answer that was not understood.
std::optional<ColorScheme> portal_color_scheme() {
    const int number = g_portal_scheme.load();
    if (number < 0) return std::nullopt;
    return static_cast<ColorScheme>(number);
}

}  // namespace platform
