#include "platform/clipboard_listener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "platform/xcb_reply.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

template <typename T>
XcbReply<T> owned(T* reply) {
    return XcbReply<T>(reply);
}

using XcbEvent = XcbReply<xcb_generic_event_t>;

// The length of `text` without a last character that a cut at its end left incomplete: the
// lead byte of a sequence that announces more bytes than follow it, and those that follow.
std::size_t complete_utf8_length(std::string_view text) {
    for (std::size_t back = 1; back <= 4 && back <= text.size(); ++back) {
        const auto byte = static_cast<unsigned char>(text[text.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const std::size_t announced = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return announced > back ? text.size() - back : text.size();
    }
    return text.size();
}

std::string latin1_to_utf8(std::string_view latin1) {
    std::string utf8;
    utf8.reserve(latin1.size());
    for (const char c : latin1) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            utf8 += c;
        } else {
            utf8 += static_cast<char>(0xC0 | (byte >> 6));
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return utf8;
}

}  // namespace

struct ClipboardListener::State {
    explicit State(ClipboardReader& reader) : reader(reader) {}
    ClipboardReader& reader;
    ClipboardListenerOptions options;
    xcb_connection_t* connection = nullptr;
    xcb_window_t window = 0;     // hears the selection changes
    xcb_window_t requestor = 0;  // receives one reading's transfers, then goes
    xcb_window_t root = 0;
    xcb_visualid_t visual = 0;
    std::uint8_t xfixes_event_base = 0;
    xcb_atom_t clipboard = 0, targets = 0, utf8_string = 0, utf8_plain = 0, incr = 0, secret_hint = 0, property = 0;
    UniqueFd wake;
    std::atomic<bool> alive{true};
    std::thread thread;

    // Events that came while a transfer waited for another one.
    std::deque<XcbEvent> held;
    std::uint32_t changes = 0;
    std::optional<Clock::time_point> due;
    xcb_timestamp_t change_time = XCB_CURRENT_TIME;
    bool stopping = false;

    ~State() {
        if (connection) xcb_disconnect(connection);
    }

    bool is_selection_change(const xcb_generic_event_t& event) const {
        return (event.response_type & 0x7F) == xfixes_event_base + XCB_XFIXES_SELECTION_NOTIFY;
    }

    void note_change(const xcb_generic_event_t& event) {
        const auto& notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event);
        if (notify.selection != clipboard) return;
        ++changes;
        change_time = notify.selection_timestamp;
        due = Clock::now() + options.quiet_period;
    }

    // Waits for the connection or the wake descriptor until the deadline; false when stopping,
    // the connection broke or the deadline passed.
    bool wait_readable(std::optional<Clock::time_point> deadline) {
        int timeout = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) return false;
            timeout = static_cast<int>(left);
        }
        pollfd fds[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {wake.get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0) return errno == EINTR;
        if (fds[1].revents != 0) {
            stopping = true;
            return false;
        }
        return ready > 0;
    }

    // The next event that `match` accepts, before the deadline; selection changes meanwhile are
    // counted, anything else is dropped.
    template <typename Match>
    XcbEvent wait_for(Match match, Clock::time_point deadline) {
        for (;;) {
            while (XcbEvent event = owned(xcb_poll_for_event(connection))) {
                if (is_selection_change(*event)) {
                    note_change(*event);
                } else if (match(*event)) {
                    return event;
                }
            }
            if (xcb_connection_has_error(connection) || stopping) return XcbEvent();
            if (!wait_readable(deadline)) return XcbEvent();
        }
    }

    // Asks the owner for the selection as `target` into our property; the property's type and
    // value, or nullopt when the owner refused or went silent. A value longer than the limit is
    // read that far: its first bytes, cut.
    struct Value {
        xcb_atom_t type = XCB_ATOM_NONE;
        std::string bytes;
        bool cut = false;
    };
    std::optional<Value> convert(xcb_atom_t target, Clock::time_point overall) {
        // Each step within the owner's time-out, all of them within the reading's.
        const auto step_deadline = [&] { return std::min(Clock::now() + options.owner_timeout, overall); };
        xcb_delete_property(connection, requestor, property);
        xcb_convert_selection(connection, requestor, clipboard, target, property, change_time);
        xcb_flush(connection);
        const auto deadline = step_deadline();
        XcbEvent answer = wait_for(
            [&](const xcb_generic_event_t& e) {
                if ((e.response_type & 0x7F) != XCB_SELECTION_NOTIFY) return false;
                const auto& n = reinterpret_cast<const xcb_selection_notify_event_t&>(e);
                return n.requestor == requestor && n.selection == clipboard;
            },
            deadline);
        if (!answer) return std::nullopt;
        const auto& notify = reinterpret_cast<const xcb_selection_notify_event_t&>(*answer);
        if (notify.property == XCB_ATOM_NONE || notify.target != target) return std::nullopt;

        std::optional<Value> value = read_property(true);
        if (!value || value->type != incr) return value;
        // Reading (and deleting) the INCR property asked for the first piece; each piece is a new
        // value of the property, the empty one ends the transfer.
        Value whole;
        for (;;) {
            XcbEvent piece = wait_for(
                [&](const xcb_generic_event_t& e) {
                    if ((e.response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
                    const auto& n = reinterpret_cast<const xcb_property_notify_event_t&>(e);
                    return n.window == requestor && n.atom == property && n.state == XCB_PROPERTY_NEW_VALUE;
                },
                step_deadline());
            if (!piece) return std::nullopt;
            std::optional<Value> part = read_property(true);
            if (!part) return std::nullopt;
            if (part->bytes.empty()) return whole;
            whole.type = part->type;
            const std::size_t room = options.max_bytes - whole.bytes.size();
            if (part->cut || part->bytes.size() > room) {
                // Enough: the pieces still to come go with this reading's window.
                whole.bytes.append(part->bytes, 0, std::min(room, part->bytes.size()));
                whole.cut = true;
                return whole;
            }
            whole.bytes += part->bytes;
        }
    }

    // The property's value, deleted when read; one longer than the limit is read that far, cut.
    std::optional<Value> read_property(bool remove) {
        const auto units = static_cast<std::uint32_t>((options.max_bytes + 3) / 4);
        auto reply = owned(xcb_get_property_reply(
            connection, xcb_get_property(connection, remove ? 1 : 0, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, units),
            nullptr));
        if (!reply) return std::nullopt;
        const int length = xcb_get_property_value_length(reply.get());
        Value value;
        value.type = reply->type;
        value.bytes.assign(static_cast<const char*>(xcb_get_property_value(reply.get())),
                           static_cast<std::size_t>(length > 0 ? length : 0));
        if (reply->bytes_after != 0 || value.bytes.size() > options.max_bytes) {
            value.bytes.resize(std::min(value.bytes.size(), options.max_bytes));
            value.cut = true;
            // X deletes only a property read whole.
            xcb_delete_property(connection, requestor, property);
        }
        xcb_flush(connection);
        return value;
    }

    // Each reading gets a window of its own: an owner still trickling pieces of a reading given
    // up on would otherwise write them into the next one's property. Destroying the window ends
    // such a transfer on the owner's side.
    std::optional<std::string> read_text() {
        requestor = create_property_window(connection, root, visual);
        std::optional<std::string> text = read_text_into_requestor();
        xcb_destroy_window(connection, requestor);
        xcb_flush(connection);
        requestor = 0;
        return text;
    }

    std::optional<std::string> read_text_into_requestor() {
        const Clock::time_point overall = Clock::now() + options.transfer_timeout;
        std::optional<Value> offered = convert(targets, overall);
        if (!offered || offered->type != XCB_ATOM_ATOM) return std::nullopt;
        std::vector<xcb_atom_t> atoms(offered->bytes.size() / sizeof(xcb_atom_t));
        std::memcpy(atoms.data(), offered->bytes.data(), atoms.size() * sizeof(xcb_atom_t));
        const auto has = [&](xcb_atom_t atom) {
            for (const xcb_atom_t a : atoms)
                if (a == atom) return true;
            return false;
        };
        // UTF-8 first; an older program's Latin-1 STRING only when no UTF-8 is offered.
        xcb_atom_t target = XCB_ATOM_NONE;
        for (const xcb_atom_t t : {utf8_string, utf8_plain, xcb_atom_t{XCB_ATOM_STRING}}) {
            if (has(t)) {
                target = t;
                break;
            }
        }
        if (target == XCB_ATOM_NONE) return std::nullopt;
        if (has(secret_hint)) {
            // Password managers mark what they copy; an unreadable mark counts as secret too.
            std::optional<Value> hint = convert(secret_hint, overall);
            if (!hint || hint->bytes == "secret") return std::nullopt;
        }
        std::optional<Value> text = convert(target, overall);
        if (!text || text->type != target) return std::nullopt;
        if (target == XCB_ATOM_STRING) {
            text->bytes = latin1_to_utf8(text->bytes);
            if (text->bytes.size() > options.max_bytes) {
                text->bytes.resize(options.max_bytes);
                text->cut = true;
            }
        }
        // Cut at the limit, the text ends before the character the cut would split.
        if (text->cut) text->bytes.resize(complete_utf8_length(text->bytes));
        return std::move(text->bytes);
    }

    void run() {
        for (;;) {
            while (XcbEvent event = owned(xcb_poll_for_event(connection)))
                if (is_selection_change(*event)) note_change(*event);
            if (xcb_connection_has_error(connection) || stopping) break;
            if (due && Clock::now() >= *due) {
                due.reset();
                const std::uint32_t sequence = changes;
                if (reader.wanted()) {
                    std::optional<std::string> text = read_text();
                    if (stopping) break;
                    if (text) reader.on_text(sequence, std::move(*text));
                }
                continue;
            }
            if (!wait_readable(due) && stopping) break;
        }
        alive = false;
    }
};

ClipboardListener::ClipboardListener(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<ClipboardListener> ClipboardListener::start(ClipboardReader& reader, std::string& error,
                                                            ClipboardListenerOptions options) {
    auto state = std::make_unique<State>(reader);
    state->options = options;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        error = "no display";
        return nullptr;
    }
    int screen_number = 0;
    state->connection = xcb_connect(display, &screen_number);
    xcb_connection_t* c = state->connection;
    if (xcb_connection_has_error(c)) {
        error = std::string("cannot connect to display ") + display;
        return nullptr;
    }
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!xfixes || !xfixes->present) {
        error = "the display has no XFixes";
        return nullptr;
    }
    state->xfixes_event_base = xfixes->first_event;
    owned(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));

    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) {
        error = "the display has no screen";
        return nullptr;
    }
    const xcb_screen_t* screen = screens.data;
    state->root = screen->root;
    state->visual = screen->root_visual;
    state->window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, state->window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
    state->clipboard = intern_atom(c, "CLIPBOARD");
    state->targets = intern_atom(c, "TARGETS");
    state->utf8_string = intern_atom(c, "UTF8_STRING");
    state->utf8_plain = intern_atom(c, "text/plain;charset=utf-8");
    state->incr = intern_atom(c, "INCR");
    state->secret_hint = intern_atom(c, "x-kde-passwordManagerHint");
    state->property = intern_atom(c, "CORVANE_CLIPBOARD");
    xcb_xfixes_select_selection_input(c, state->window, state->clipboard,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    // A round trip, so that every change after start() returns is seen.
    owned(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (xcb_connection_has_error(c)) {
        error = "the display closed the connection";
        return nullptr;
    }
    state->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state->wake) {
        error = "eventfd failed";
        return nullptr;
    }
    try {
        state->thread = std::thread([s = state.get()] { s->run(); });
    } catch (const std::system_error& e) {
        error = e.what();
        return nullptr;
    }
    return std::unique_ptr<ClipboardListener>(new ClipboardListener(std::move(state)));
}

ClipboardListener::~ClipboardListener() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(state_->wake.get(), &one, sizeof one);
    if (state_->thread.joinable()) state_->thread.join();
}

bool ClipboardListener::running() const { return state_->alive.load(); }

}  // namespace platform
