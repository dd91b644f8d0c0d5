#include "platform/desktop/x11_desktop.h"

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/desktop/remote_messages.h"
#include "platform/desktop/x11_monitors.h"
#include "platform/xcb_reply.h"
#include "platform/process.h"
#include "platform/window_messages.h"

namespace platform::desktop {
namespace {

// An X resource id as the log lines write it ("0x400003").
std::string x_id(std::uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "%#x", id);
    return text;
}

constexpr const char* kAtomNames[] = {
    "_CORVANE_WM",
    "_NET_WM_PID",
    "_NET_WM_NAME",
    "UTF8_STRING",
    "_NET_ACTIVE_WINDOW",
    "_NET_WORKAREA",
    "_NET_CURRENT_DESKTOP",
    "_NET_WM_STATE",
    "_NET_WM_STATE_FULLSCREEN",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_BYPASS_COMPOSITOR",
    "_NET_WM_STRUT",
    "_NET_WM_STRUT_PARTIAL",
    "_NET_FRAME_EXTENTS",
    "WM_STATE",
    "Corvane.RuleChanged.v1",
};
enum AtomIndex {
    kCorvaneWm,
    kNetWmPid,
    kNetWmName,
    kUtf8String,
    kNetActiveWindow,
    kNetWorkarea,
    kNetCurrentDesktop,
    kNetWmState,
    kNetWmStateFullscreen,
    kNetWmStateHidden,
    kNetWmStateAbove,
    kNetWmWindowType,
    kNetWmWindowTypeDesktop,
    kNetWmWindowTypeDock,
    kNetWmBypassCompositor,
    kNetWmStrut,
    kNetWmStrutPartial,
    kNetFrameExtents,
    kWmState,
    kRuleChangedName,
    kAtomCount,
};
static_assert(std::size(kAtomNames) == kAtomCount);

// The longest property this desktop reads, in 32-bit units; hostile windows may set anything.
constexpr std::uint32_t kPropertyLimit = 4096;

// X positions windows with 16-bit coordinates: a larger one would wrap round onto the screen
// (a window parked at y = -100000 would come back at 31072), so it stops at the range's end.
std::int16_t x_coordinate(std::int32_t value) {
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(value, INT16_MIN, INT16_MAX));
}

Rect intersect(const Rect& a, const Rect& b) {
    Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    return r.empty() ? Rect{} : r;
}

// The core protocol's error names, by code.
constexpr const char* kErrorNames[] = {"",       "Request", "Value",    "Window", "Pixmap", "Atom",
                                       "Cursor", "Font",    "Match",    "Drawable", "Access", "Alloc",
                                       "Colormap", "GContext", "IDChoice", "Name", "Length", "Implementation"};

}  // namespace

struct X11Desktop::State {
    xcb_connection_t* connection = nullptr;
    std::string display;
    std::atomic<bool> loss_told{false};
    xcb_screen_t* screen = nullptr;
    int screen_number = 0;
    xcb_window_t root = 0;
    std::uint8_t depth = 0;
    xcb_visualid_t visual = 0;
    xcb_colormap_t colormap = 0;
    xcb_atom_t atoms[kAtomCount] = {};
    // The selection a compositing manager holds, _NET_WM_CM_S<screen>.
    xcb_atom_t compositor_selection = XCB_NONE;
    bool shape = false;
    bool randr = false;
    bool xfixes = false;
    std::uint8_t randr_event_base = 0;
    std::uint8_t xfixes_event_base = 0;
    std::uint8_t shm_event_base = 0;
    // The extensions' request numbers, to name the request an error answers.
    std::pair<std::uint8_t, const char*> extensions[4] = {};

    // Errors of requests whose answer nobody waits for come as events: each is logged, at most
    // kXErrorLinesPerMinute of them. Under event_mutex.
    static constexpr std::uint64_t kErrorPeriodMs = 60000;
    std::uint64_t error_period_start = 0;
    int error_lines = 0;
    std::uint64_t errors_unlogged = 0;

    struct Own {
        bool topmost = true;
        bool click_through = false;
        bool mapped = false;
        bool cloaked = false;
        std::optional<std::vector<Rect>> region{};
        // The last frame: a cloaked window shows nothing of what is put, and a window uncovered
        // without a compositor has lost what it showed, so it is put again.
        std::optional<Frame> frame{};
        // The card of the last frame (card_parts): the only part that takes clicks, and without
        // a compositor (`cut`) the only part shown.
        std::optional<std::vector<Rect>> opaque{};
        bool cut = false;
        std::uint16_t put_sequence = 0;  // of the request that put the frame last
        // Of the request that mapped it last: an unmap the server did before it is past.
        std::uint32_t map_sequence = 0;
        std::optional<Cursor> cursor{};  // none set: the root's
        Point at{};  // where the program placed it last, on the root
    };
    mutable std::mutex own_mutex;
    std::map<xcb_window_t, Own> own;
    // The cursors made from the server's cursor font, by Cursor; under own_mutex.
    xcb_font_t cursor_font = 0;
    std::map<Cursor, xcb_cursor_t> cursors;

    // The desktop's answers, kept until the server tells of a change. Under cache_mutex.
    mutable std::mutex cache_mutex;
    std::optional<std::vector<Monitor>> monitors;
    std::optional<float> scale;
    bool compositing = false;

    // Events read off the connection, waiting for the loop in the order they came. Whoever reads
    // events holds event_mutex, so that they are taken in order.
    std::mutex event_mutex;
    std::deque<XcbReply<xcb_generic_event_t>> events;
    // A compositing manager came or went since the loop last looked: every window's frame goes
    // up again, shown whole or cut to its opaque part.
    std::atomic<bool> composition_changed{false};

    // The frames' way to the server: a graphics context, and shared memory segments (MIT-SHM)
    // where the server offers them. A segment is free again once the server says it copied it
    // (a completion event), so presenting never waits for the server unless every segment is
    // still being read. Under frame_mutex (taken after own_mutex when both are).
    std::mutex frame_mutex;
    xcb_gcontext_t frame_gc = 0;  // made with the first frame; serves every window of ours
    bool shm = false;
    struct Segment {
        xcb_shm_seg_t id = 0;
        void* data = nullptr;
        std::size_t size = 0;
        std::atomic<bool> busy{false};  // a put from it is not yet known to be copied
    };
    static constexpr int kSegments = 3;
    Segment segments[kSegments];

    ~State() {
        for (Segment& segment : segments) release_segment(segment);
        if (connection != nullptr) xcb_disconnect(connection);
    }

    void release_segment(Segment& segment) {
        if (segment.data == nullptr) return;
        if (connection != nullptr) xcb_shm_detach(connection, segment.id);
        shmdt(segment.data);
        segment.id = 0;
        segment.data = nullptr;
        segment.size = 0;
        segment.busy = false;
    }

    // False when no segment of that size can be shared with the server (a remote one cannot). A
    // segment is made (with a round trip) with room for twice the frame, or twice what it held, so
    // that a growing window seldom needs a new one; its pages are written once at once, so that
    // no frame waits for them to be found.
    bool ensure_segment(Segment& segment, std::size_t bytes) {
        if (segment.size >= bytes) return true;
        bytes = std::max(bytes * 2, segment.size * 2);
        release_segment(segment);
        const int shm_id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (shm_id < 0) return false;
        void* data = shmat(shm_id, nullptr, 0);
        const xcb_shm_seg_t id = xcb_generate_id(connection);
        xcb_generic_error_t* error =
            data == reinterpret_cast<void*>(-1)
                ? nullptr
                : xcb_request_check(connection, xcb_shm_attach_checked(connection, id, static_cast<std::uint32_t>(shm_id), 0));
        shmctl(shm_id, IPC_RMID, nullptr);  // gone once both sides detach
        if (data == reinterpret_cast<void*>(-1)) return false;
        if (error != nullptr) {
            std::free(error);
            shmdt(data);
            return false;
        }
        std::memset(data, 0, bytes);
        segment.id = id;
        segment.data = data;
        segment.size = bytes;
        return true;
    }

    // The server copied what a segment held.
    void segment_done(xcb_shm_seg_t id) {
        for (Segment& segment : segments)
            if (segment.data != nullptr && segment.id == id) segment.busy = false;
    }

    xcb_atom_t atom(AtomIndex index) const { return atoms[index]; }

    // The cursor font's glyph for the shape, black on white as X's own font cursors are; made at
    // the first use. Under own_mutex.
    xcb_cursor_t font_cursor(Cursor shape) {
        if (const auto it = cursors.find(shape); it != cursors.end()) return it->second;
        if (cursor_font == 0) {
            cursor_font = xcb_generate_id(connection);
            xcb_open_font(connection, cursor_font, 6, "cursor");
        }
        // left_ptr, hand2, xterm, fleur; each glyph's mask is the one after it.
        std::uint16_t glyph = 68;
        if (shape == Cursor::hand) glyph = 60;
        if (shape == Cursor::text) glyph = 152;
        if (shape == Cursor::move) glyph = 52;
        const xcb_cursor_t cursor = xcb_generate_id(connection);
        xcb_create_glyph_cursor(connection, cursor, cursor_font, cursor_font, glyph,
                                static_cast<std::uint16_t>(glyph + 1), 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF);
        cursors[shape] = cursor;
        return cursor;
    }

    // A property's 32-bit values (empty when absent or of another format).
    std::vector<std::uint32_t> cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const {
        XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, property, type, 0, kPropertyLimit), nullptr));
        if (!reply || reply->format != 32) return {};
        const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
        const int count = xcb_get_property_value_length(reply.get()) / 4;
        return std::vector<std::uint32_t>(values, values + std::max(count, 0));
    }

    std::string text(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const {
        XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, property, type, 0, kPropertyLimit), nullptr));
        if (!reply || reply->format != 8) return {};
        const char* value = static_cast<const char*>(xcb_get_property_value(reply.get()));
        return std::string(value, static_cast<std::size_t>(std::max(xcb_get_property_value_length(reply.get()), 0)));
    }

    void set_text(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::string_view value) const {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, type, 8,
                            static_cast<std::uint32_t>(value.size()), value.data());
    }

    // What events told of, settled once they are all read.
    struct Changes {
        bool monitors = false;
        bool scale = false;
        bool compositing = false;
    };
    // Logs an error the server sent for a request no one waited on; a flood is cut short.
    void log_error(const xcb_generic_error_t& error, std::uint64_t now, const LogSink& log) {
        if (error_lines == 0 || now - error_period_start >= kErrorPeriodMs) {
            error_period_start = now;
            error_lines = 0;
        }
        if (error_lines >= kXErrorLinesPerMinute || !log) {
            ++errors_unlogged;
            return;
        }
        ++error_lines;
        std::string request = "core request " + std::to_string(error.major_code);
        for (const auto& [major, name] : extensions)
            if (major != 0 && major == error.major_code)
                request = std::string(name) + " request " + std::to_string(error.minor_code);
        const std::string resource = x_id(error.resource_id);
        std::string line = "desktop: X error " + std::to_string(error.error_code);
        if (error.error_code != 0 && error.error_code < std::size(kErrorNames))
            line += std::string(" (Bad") + kErrorNames[error.error_code] + ")";
        line += " on " + request + ", resource " + resource + ", sequence " + std::to_string(error.full_sequence);
        if (errors_unlogged != 0)
            line += "; " + std::to_string(std::exchange(errors_unlogged, 0)) + " more before it not logged";
        log(line);
    }

    // Takes an event that changes the desktop's answers (or frees a segment); false for the rest.
    bool note_change(const xcb_generic_event_t& event, Changes& changes);

    // What the server says now, without the cache.
    std::vector<Monitor> query_monitors() const;
    float query_scale() const { return read_scale(connection, root); }
    bool query_compositing() const {
        if (compositor_selection == XCB_NONE) return false;
        XcbReply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
            connection, xcb_get_selection_owner(connection, compositor_selection), nullptr));
        return owner && owner->owner != XCB_NONE;
    }

    // Puts the frame on the window from its top-left: through a free shared memory segment, else
    // in bands of whole rows that fit one request (whose length counts 4-byte units). Before
    // waiting for a segment it reads what the server said: `read_events` takes the completions.
    // The sequence number of the request that put it.
    template <typename ReadEvents>
    std::uint16_t put_pixels(xcb_window_t window, const Frame& frame, const ReadEvents& read_events) {
        if (frame.width == 0 || frame.height == 0) return 0;
        std::lock_guard lock(frame_mutex);
        if (frame_gc == 0) {
            frame_gc = xcb_generate_id(connection);
            xcb_create_gc(connection, frame_gc, window, 0, nullptr);
        }
        const std::uint8_t bits = depth == 32 ? 32 : screen->root_depth;
        const std::size_t bytes = std::size_t{frame.width} * frame.height * 4;
        if (shm) {
            Segment* segment = free_segment();
            if (segment == nullptr) segment = first_copied(read_events);
            if (segment == nullptr) {
                // No completion came (a put the server refused sends none): once the server
                // answers, it has copied every segment.
                std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
                for (Segment& s : segments) s.busy = false;
                read_events();
                segment = free_segment();
            }
            if (segment != nullptr && ensure_segment(*segment, bytes)) {
                std::memcpy(segment->data, frame.pixels.data(), bytes);
                segment->busy = true;
                const xcb_void_cookie_t put = xcb_shm_put_image(connection, window, frame_gc, static_cast<std::uint16_t>(frame.width),
                                  static_cast<std::uint16_t>(frame.height), 0, 0, static_cast<std::uint16_t>(frame.width),
                                  static_cast<std::uint16_t>(frame.height), 0, 0, bits, XCB_IMAGE_FORMAT_Z_PIXMAP, 1,
                                  segment->id, 0);
                xcb_flush(connection);
                return static_cast<std::uint16_t>(put.sequence);
            }
            shm = false;  // not again
        }
        const std::size_t request_bytes = std::size_t{xcb_get_maximum_request_length(connection)} * 4;
        const std::size_t row_bytes = std::size_t{frame.width} * 4;
        const auto band = static_cast<std::uint32_t>(std::max<std::size_t>(1, (request_bytes - 64) / row_bytes));
        xcb_void_cookie_t put{};
        for (std::uint32_t top = 0; top < frame.height; top += band) {
            const std::uint32_t rows = std::min(band, frame.height - top);
            put = xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, frame_gc,
                          static_cast<std::uint16_t>(frame.width), static_cast<std::uint16_t>(rows), 0,
                          static_cast<std::int16_t>(top), 0, bits, static_cast<std::uint32_t>(rows * row_bytes),
                          reinterpret_cast<const std::uint8_t*>(frame.pixels.data() + std::size_t{top} * frame.width));
        }
        xcb_flush(connection);
        return static_cast<std::uint16_t>(put.sequence);
    }

    // Every segment is still being read: waits for the server to say it copied one, which is
    // sooner than an answer to a request sent after them all. Nothing when no completion comes
    // within a while. Under frame_mutex.
    template <typename ReadEvents>
    Segment* first_copied(const ReadEvents& read_events) {
        constexpr int kWaitMs = 100;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        for (;;) {
            read_events();
            if (Segment* segment = free_segment()) return segment;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
            if (left <= 0 || xcb_connection_has_error(connection)) return nullptr;
            // Short waits: another thread may read the completion off the connection meanwhile.
            pollfd fd{.fd = xcb_get_file_descriptor(connection), .events = POLLIN, .revents = 0};
            ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 2)));
        }
    }

    // A segment the server is done with, the one already large enough first; under frame_mutex.
    Segment* free_segment() {
        Segment* found = nullptr;
        for (Segment& segment : segments) {
            if (segment.busy) continue;
            if (found == nullptr || (segment.data != nullptr && found->data == nullptr)) found = &segment;
        }
        return found;
    }

    bool has_wm_class(xcb_window_t window) const {
        XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 1), nullptr));
        return reply && reply->type != XCB_NONE;
    }

    // The root's children, bottom first; a window manager's frame stands for the client inside.
    std::vector<xcb_window_t> clients() const {
        std::vector<xcb_window_t> out;
        XcbReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr));
        if (!tree) return out;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        for (int i = 0; i < count; ++i) {
            const xcb_window_t child = children[i];
            if (has_wm_class(child)) {
                out.push_back(child);
                continue;
            }
            XcbReply<xcb_query_tree_reply_t> inner(
                xcb_query_tree_reply(connection, xcb_query_tree(connection, child), nullptr));
            xcb_window_t found = child;
            if (inner) {
                const xcb_window_t* grandchildren = xcb_query_tree_children(inner.get());
                const int n = xcb_query_tree_children_length(inner.get());
                for (int j = 0; j < n; ++j) {
                    if (has_wm_class(grandchildren[j])) {
                        found = grandchildren[j];
                        break;
                    }
                }
            }
            out.push_back(found);
        }
        return out;
    }

    // Whether the program shows a window of ours (mapped by it), whatever the server did since.
    bool shown_by_program(xcb_window_t window) const {
        std::lock_guard lock(own_mutex);
        const auto it = own.find(window);
        return it != own.end() && it->second.mapped;
    }

    bool is_cloaked(xcb_window_t window) const {
        if (!shape) return false;
        XcbReply<xcb_shape_query_extents_reply_t> extents(
            xcb_shape_query_extents_reply(connection, xcb_shape_query_extents(connection, window), nullptr));
        return extents && extents->bounding_shaped &&
               (extents->bounding_shape_extents_width == 0 || extents->bounding_shape_extents_height == 0);
    }

    std::optional<WindowInfo> info(xcb_window_t window) const {
        const auto attributes_cookie = xcb_get_window_attributes(connection, window);
        const auto geometry_cookie = xcb_get_geometry(connection, window);
        XcbReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(connection, attributes_cookie, nullptr));
        XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(connection, geometry_cookie, nullptr));
        if (!attributes || !geometry) return std::nullopt;
        WindowInfo w;
        w.id = window;
        w.override_redirect = attributes->override_redirect != 0;
        w.mapped = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        XcbReply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
            connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr));
        const std::int32_t x = origin ? origin->dst_x : geometry->x;
        const std::int32_t y = origin ? origin->dst_y : geometry->y;
        w.rect = {x, y, x + geometry->width, y + geometry->height};

        const std::string wm_class = text(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
        if (const std::size_t split = wm_class.find('\0'); split != std::string::npos) {
            const std::string rest = wm_class.substr(split + 1);
            w.class_name = rest.substr(0, rest.find('\0'));
        }
        w.name = text(window, atom(kNetWmName), atom(kUtf8String));
        if (w.name.empty()) w.name = text(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
        if (const auto pid = cardinals(window, atom(kNetWmPid), XCB_ATOM_CARDINAL); !pid.empty())
            w.pid = static_cast<int>(pid[0]);
        const auto states = cardinals(window, atom(kNetWmState), XCB_ATOM_ATOM);
        const auto has_state = [&](AtomIndex a) { return std::find(states.begin(), states.end(), atom(a)) != states.end(); };
        w.full_screen = has_state(kNetWmStateFullscreen);
        const auto wm_state = cardinals(window, atom(kWmState), atom(kWmState));
        w.minimized = has_state(kNetWmStateHidden) || (!wm_state.empty() && wm_state[0] == 3);
        const auto types = cardinals(window, atom(kNetWmWindowType), XCB_ATOM_ATOM);
        w.shell = std::any_of(types.begin(), types.end(), [&](std::uint32_t t) {
            return t == atom(kNetWmWindowTypeDesktop) || t == atom(kNetWmWindowTypeDock);
        });
        const auto bypass = cardinals(window, atom(kNetWmBypassCompositor), XCB_ATOM_CARDINAL);
        w.bypass_compositor = !bypass.empty() && bypass[0] == 1;
        const auto frame = cardinals(window, atom(kNetFrameExtents), XCB_ATOM_CARDINAL);
        w.captioned = frame.size() >= 3 && frame[2] > 0;
        bool ours = false;
        {
            std::lock_guard lock(own_mutex);
            const auto own_it = own.find(window);
            ours = own_it != own.end();
            w.topmost = ours && own_it->second.topmost;
            w.click_through = ours && own_it->second.click_through;
            // Ours says itself, shown or not: cut to its opaque part, an empty frame leaves no
            // shape either.
            if (ours) w.cloaked = own_it->second.cloaked;
        }
        if (!ours) w.cloaked = w.mapped && is_cloaked(window);
        return w;
    }

    void empty_shape(xcb_window_t window, xcb_shape_kind_t kind) const {
        xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, kind, XCB_CLIP_ORDERING_UNSORTED, window, 0, 0, 0, nullptr);
    }
    void full_shape(xcb_window_t window, xcb_shape_kind_t kind) const {
        xcb_shape_mask(connection, XCB_SHAPE_SO_SET, kind, window, 0, 0, XCB_NONE);
    }
    void rectangles_shape(xcb_window_t window, xcb_shape_kind_t kind, xcb_shape_op_t op,
                          const std::vector<Rect>& rects) const {
        std::vector<xcb_rectangle_t> rectangles;
        for (const Rect& r : rects) {
            if (r.empty()) continue;
            rectangles.push_back({static_cast<std::int16_t>(r.left), static_cast<std::int16_t>(r.top),
                                  static_cast<std::uint16_t>(std::min(r.width(), 32767)),
                                  static_cast<std::uint16_t>(std::min(r.height(), 32767))});
        }
        xcb_shape_rectangles(connection, op, kind, XCB_CLIP_ORDERING_UNSORTED, window, 0, 0,
                             static_cast<std::uint32_t>(rectangles.size()), rectangles.data());
    }
    // The window's own region, else its whole area.
    void region_shape(xcb_window_t window, xcb_shape_kind_t kind, const std::optional<std::vector<Rect>>& region) const {
        if (region)
            rectangles_shape(window, kind, XCB_SHAPE_SO_SET, *region);
        else
            full_shape(window, kind);
    }
    // The card of the window's frame within its region, else the region.
    void card_shape(xcb_window_t window, xcb_shape_kind_t kind, const Own& own) const {
        if (!own.opaque) return region_shape(window, kind, own.region);
        rectangles_shape(window, kind, XCB_SHAPE_SO_SET, *own.opaque);
        if (own.region) rectangles_shape(window, kind, XCB_SHAPE_SO_INTERSECT, *own.region);
    }
    // What the window shows and where it takes clicks: nothing while cloaked; else its region,
    // cut to the card of its frame where no compositor shows the rest. Clicks reach only the card,
    // compositor or not: its soft shadow, faint as far as the window's edges, takes none. Where it
    // takes clicks goes first, so that once anyone sees the window shown, it takes them.
    void apply_shapes(xcb_window_t window, const Own& own) const {
        if (own.cloaked) {
            empty_shape(window, XCB_SHAPE_SK_INPUT);
            empty_shape(window, XCB_SHAPE_SK_BOUNDING);
            return;
        }
        if (own.click_through)
            empty_shape(window, XCB_SHAPE_SK_INPUT);
        else
            card_shape(window, XCB_SHAPE_SK_INPUT, own);
        if (own.cut)
            card_shape(window, XCB_SHAPE_SK_BOUNDING, own);
        else
            region_shape(window, XCB_SHAPE_SK_BOUNDING, own.region);
    }
    // What shows where a window has not drawn: nothing of its own without a compositor, so what
    // lay on the screen there stays (never black); clear pixels for a compositor to blend.
    void set_background(xcb_window_t window, bool composited) const {
        const std::uint32_t none_or_clear = composited ? 0 : XCB_BACK_PIXMAP_NONE;
        xcb_change_window_attributes(connection, window, composited ? XCB_CW_BACK_PIXEL : XCB_CW_BACK_PIXMAP,
                                     &none_or_clear);
    }
    void raise(xcb_window_t window) const {
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    }

    // Another program's window came up: the topmost windows of ours go back above it, in the
    // order they stood in, so that one raised over another (the candidate window over the
    // toolbar) stays over it. Called with own_mutex held.
    void raise_topmost_in_order() const {
        std::vector<xcb_window_t> order;
        XcbReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr));
        if (tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            const int count = xcb_query_tree_children_length(tree.get());
            for (int i = 0; i < count; ++i) {
                const auto it = own.find(children[i]);
                if (it != own.end() && it->second.topmost && it->second.mapped) order.push_back(children[i]);
            }
        } else {
            for (const auto& [window, o] : own)
                if (o.topmost && o.mapped) order.push_back(window);
        }
        for (const xcb_window_t window : order) raise(window);
    }
};

namespace {

// Hidden by the program: nothing more is sent to the window, no pixels, shapes or restacking,
// until it is mapped again, when what it was given meanwhile goes up with it. A compositing
// manager that has not seen a window mapped yet (xcompmgr, started after it was hidden) may take
// a restack of it for one of a window without an alpha channel, and give it a shadow that it
// keeps drawing where the window was once it is hidden again.
bool hidden(const X11Desktop::State::Own& own) { return !own.mapped; }

}  // namespace

float scale_from_resources(std::string_view resources) {
    constexpr std::string_view key = "Xft.dpi:";
    std::size_t at = 0;
    while (at < resources.size()) {
        const std::size_t end = std::min(resources.find('\n', at), resources.size());
        std::string_view line = resources.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(key)) continue;
        line.remove_prefix(key.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        double dpi = 0;
        const auto [ptr, error] = std::from_chars(line.data(), line.data() + line.size(), dpi);
        if (error != std::errc() || !(dpi >= 24 && dpi <= 960)) return 1.0F;
        return static_cast<float>(dpi / 96.0);
    }
    return 1.0F;
}

float read_scale(xcb_connection_t* connection, xcb_window_t root) {
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, kPropertyLimit),
        nullptr));
    if (!reply || reply->format != 8) return 1.0F;
    const char* value = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return scale_from_resources(
        std::string_view(value, static_cast<std::size_t>(std::max(xcb_get_property_value_length(reply.get()), 0))));
}

std::vector<Rect> opaque_parts(const Frame& frame, std::uint32_t alpha) {
    // Runs of shown pixels row by row; a row like the one above widens that row's rectangles.
    std::vector<Rect> out;
    std::vector<std::pair<std::int32_t, std::int32_t>> runs, above;
    std::size_t band = 0;  // where the rectangles of the rows above start in `out`
    for (std::uint32_t y = 0; y < frame.height; ++y) {
        runs.clear();
        const std::uint32_t* row = frame.pixels.data() + std::size_t{y} * frame.width;
        for (std::uint32_t x = 0; x < frame.width;) {
            if ((row[x] >> 24) < alpha) {
                ++x;
                continue;
            }
            const std::uint32_t start = x;
            while (x < frame.width && (row[x] >> 24) >= alpha) ++x;
            runs.emplace_back(static_cast<std::int32_t>(start), static_cast<std::int32_t>(x));
        }
        if (y > 0 && runs == above) {
            for (std::size_t i = band; i < out.size(); ++i) ++out[i].bottom;
            continue;
        }
        band = out.size();
        for (const auto& [left, right] : runs)
            out.push_back({left, static_cast<std::int32_t>(y), right, static_cast<std::int32_t>(y) + 1});
        std::swap(runs, above);
    }
    return out;
}

std::uint32_t card_alpha(const Frame& frame) {
    std::uint32_t most = 0;
    for (const std::uint32_t pixel : frame.pixels) most = std::max(most, pixel >> 24);
    return std::max<std::uint32_t>(1, most * kOpaqueAlpha / 0xFF);
}

namespace {

// The card of a frame: what takes clicks, and without a compositor (`cut`) all that shows.
std::vector<Rect> card_parts(const Frame& frame, bool cut) {
    return opaque_parts(frame, cut ? kOpaqueAlpha : card_alpha(frame));
}

}  // namespace

std::shared_ptr<X11Desktop> X11Desktop::open(const std::string& display, LogSink log) {
    auto state = std::make_unique<State>();
    int screen_number = 0;
    state->connection = xcb_connect(display.c_str(), &screen_number);
    if (xcb_connection_has_error(state->connection)) return nullptr;
    state->display = display;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(state->connection));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) return nullptr;
    state->screen = screens.data;
    state->screen_number = screen_number;
    state->root = state->screen->root;

    xcb_intern_atom_cookie_t cookies[kAtomCount];
    for (int i = 0; i < kAtomCount; ++i)
        cookies[i] = xcb_intern_atom(state->connection, 0, static_cast<std::uint16_t>(std::strlen(kAtomNames[i])), kAtomNames[i]);
    for (int i = 0; i < kAtomCount; ++i) {
        XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(state->connection, cookies[i], nullptr));
        if (!reply) return nullptr;
        state->atoms[i] = reply->atom;
    }
    xcb_connection_t* c = state->connection;
    state->shape = xcb_get_extension_data(c, &xcb_shape_id)->present != 0;
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    state->randr = randr->present != 0;
    state->randr_event_base = randr->first_event;
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
    state->shm = shm->present != 0;
    state->shm_event_base = shm->first_event;
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    state->xfixes = xfixes->present != 0;
    state->xfixes_event_base = xfixes->first_event;
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
    state->extensions[0] = {shape->present != 0 ? shape->major_opcode : 0, "SHAPE"};
    state->extensions[1] = {state->randr ? randr->major_opcode : 0, "RANDR"};
    state->extensions[2] = {state->shm ? shm->major_opcode : 0, "MIT-SHM"};
    state->extensions[3] = {state->xfixes ? xfixes->major_opcode : 0, "XFIXES"};

    // A 32-bit TrueColor visual gives the windows an alpha channel; without one they take the root's.
    state->depth = XCB_COPY_FROM_PARENT;
    state->visual = state->screen->root_visual;
    for (auto depths = xcb_screen_allowed_depths_iterator(state->screen); depths.rem > 0; xcb_depth_next(&depths)) {
        if (depths.data->depth != 32) continue;
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0; xcb_visualtype_next(&visuals)) {
            if (visuals.data->_class != XCB_VISUAL_CLASS_TRUE_COLOR) continue;
            state->depth = 32;
            state->visual = visuals.data->visual_id;
            break;
        }
        if (state->depth == 32) break;
    }
    if (state->depth == 32) {
        state->colormap = xcb_generate_id(state->connection);
        xcb_create_colormap(state->connection, XCB_COLORMAP_ALLOC_NONE, state->colormap, state->root, state->visual);
    }
    // Other programs' windows appearing, so that topmost windows stay above them; the screen's
    // size, the resources (Xft.dpi) and the work area changing.
    const std::uint32_t root_events =
        XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, state->root, XCB_CW_EVENT_MASK, &root_events);
    // Monitors added, removed or changed.
    if (state->randr) {
        std::free(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
        xcb_randr_select_input(c, state->root,
                               XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                   XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    }
    // A compositing manager starting or stopping: it owns the selection while it runs.
    if (state->xfixes) {
        std::free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
        state->compositor_selection = intern_atom(c, "_NET_WM_CM_S" + std::to_string(screen_number));
        if (state->compositor_selection != XCB_NONE)
            xcb_xfixes_select_selection_input(c, state->root, state->compositor_selection,
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    }
    // Asked once here, after the events that tell of their changes were chosen.
    state->monitors = state->query_monitors();
    state->scale = state->query_scale();
    state->compositing = state->query_compositing();
    xcb_flush(c);
    if (log) log("desktop: X display " + display);
    return std::shared_ptr<X11Desktop>(new X11Desktop(std::move(state), std::move(log)));
}

X11Desktop::X11Desktop(std::unique_ptr<State> state, LogSink log)
    : QueuedDesktop(steady_clock_ms()), state_(std::move(state)), log_(std::move(log)) {}

X11Desktop::~X11Desktop() = default;

WindowHandle X11Desktop::create_window(const WindowOptions& options, WindowProcedure procedure) {
    State& s = *state_;
    const xcb_window_t window = xcb_generate_id(s.connection);
    const std::uint32_t events = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                 XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                 XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_LEAVE_WINDOW;
    bool composited = false;
    {
        std::lock_guard cache(s.cache_mutex);
        composited = s.compositing;
    }
    // The background as set_background chooses it: clear, or none at all.
    std::uint32_t mask = (composited ? XCB_CW_BACK_PIXEL : XCB_CW_BACK_PIXMAP) | XCB_CW_BORDER_PIXEL |
                         XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK;
    std::vector<std::uint32_t> values{0, 0, 1, events};
    if (s.depth == 32) {
        mask |= XCB_CW_COLORMAP;
        values.push_back(s.colormap);
    }
    const auto width = static_cast<std::uint16_t>(std::clamp(options.rect.width(), 1, 32767));
    const auto height = static_cast<std::uint16_t>(std::clamp(options.rect.height(), 1, 32767));
    const xcb_void_cookie_t made = xcb_create_window_checked(
        s.connection, s.depth, window, s.root, x_coordinate(options.rect.left), x_coordinate(options.rect.top),
        width, height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, s.visual, mask,
        values.data());
    if (xcb_generic_error_t* error = xcb_request_check(s.connection, made)) {
        std::free(error);
        return 0;
    }
    std::string wm_class = options.class_name;
    wm_class += '\0';
    wm_class += options.class_name;
    wm_class += '\0';
    s.set_text(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, wm_class);
    s.set_text(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, options.name);
    s.set_text(window, s.atom(kNetWmName), s.atom(kUtf8String), options.name);
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) s.set_text(window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, host);
    const auto pid = static_cast<std::uint32_t>(current_process_id());
    xcb_change_property(s.connection, XCB_PROP_MODE_REPLACE, window, s.atom(kNetWmPid), XCB_ATOM_CARDINAL, 32, 1, &pid);
    if (options.topmost) {
        const xcb_atom_t above = s.atom(kNetWmStateAbove);
        xcb_change_property(s.connection, XCB_PROP_MODE_REPLACE, window, s.atom(kNetWmState), XCB_ATOM_ATOM, 32, 1, &above);
    }
    if (options.click_through && s.shape) s.empty_shape(window, XCB_SHAPE_SK_INPUT);
    xcb_flush(s.connection);
    {
        std::lock_guard lock(s.own_mutex);
        s.own[window] = State::Own{.topmost = options.topmost, .click_through = options.click_through, .mapped = false};
        s.own[window].at = {options.rect.left, options.rect.top};
    }
    add_window(window, std::move(procedure));
    return window;
}

void X11Desktop::destroy_window(WindowHandle handle) {
    if (!is_window(handle)) return;
    const auto window = static_cast<xcb_window_t>(handle);
    deliver(handle, wm::destroy, 0, 0);
    remove_window(handle);
    {
        std::lock_guard lock(state_->own_mutex);
        state_->own.erase(window);
    }
    xcb_destroy_window(state_->connection, window);
    xcb_flush(state_->connection);
}

bool X11Desktop::show_window(WindowHandle handle, bool shown) {
    if (!is_window(handle)) return false;
    // As the system tells a window that it is about to show or hide, when the call changes that.
    if (shown != state_->shown_by_program(static_cast<xcb_window_t>(handle)))
        deliver(handle, wm::show_window, shown ? 1 : 0, 0);
    // An unmapped window loses the grab, so its move ends here.
    if (!shown) end_move_of(handle, true);
    State& s = *state_;
    const auto window = static_cast<xcb_window_t>(handle);
    {
        std::lock_guard lock(s.own_mutex);
        State::Own& own = s.own[window];
        const bool was_shown = std::exchange(own.mapped, shown);
        if (shown) {
            // Its shapes as they stand now: nothing reached it while it was hidden. Its last frame
            // goes up at the exposure that follows the map.
            if (!was_shown && s.shape) s.apply_shapes(window, own);
            own.map_sequence = xcb_map_window(s.connection, window).sequence;
            if (own.topmost) s.raise(window);
        } else {
            xcb_unmap_window(s.connection, window);
        }
    }
    xcb_flush(s.connection);
    return true;
}

bool X11Desktop::set_topmost(WindowHandle handle, bool topmost) {
    if (!is_window(handle)) return false;
    State& s = *state_;
    const auto window = static_cast<xcb_window_t>(handle);
    bool mapped = false;
    {
        std::lock_guard lock(s.own_mutex);
        State::Own& own = s.own[window];
        own.topmost = topmost;
        mapped = own.mapped;
    }
    if (topmost && mapped) {
        s.raise(window);
        xcb_flush(s.connection);
    }
    return true;
}

bool X11Desktop::set_cloaked(WindowHandle handle, bool cloaked) {
    if (!is_window(handle) || !state_->shape) return false;
    State& s = *state_;
    const auto window = static_cast<xcb_window_t>(handle);
    std::lock_guard lock(s.own_mutex);
    State::Own& own = s.own[window];
    const bool was_cloaked = own.cloaked;
    own.cloaked = cloaked;
    // A hidden window keeps it for its next map (see hidden).
    if (hidden(own)) return true;
    s.apply_shapes(window, own);
    if (!cloaked && was_cloaked && own.frame) own.put_sequence = s.put_pixels(window, *own.frame, [this] { take_events(false); });
    xcb_flush(s.connection);
    return true;
}

bool X11Desktop::set_click_through(WindowHandle handle, bool click_through) {
    if (!is_window(handle) || !state_->shape) return false;
    State& s = *state_;
    const auto window = static_cast<xcb_window_t>(handle);
    std::lock_guard lock(s.own_mutex);
    State::Own& own = s.own[window];
    own.click_through = click_through;
    if (hidden(own)) return true;
    s.apply_shapes(window, own);
    xcb_flush(s.connection);
    return true;
}

bool X11Desktop::set_window_region(WindowHandle handle, const std::optional<std::vector<Rect>>& region) {
    if (!is_window(handle) || !state_->shape) return false;
    State& s = *state_;
    const auto window = static_cast<xcb_window_t>(handle);
    std::lock_guard lock(s.own_mutex);
    State::Own& own = s.own[window];
    own.region = region;
    if (hidden(own)) return true;
    s.apply_shapes(window, own);
    xcb_flush(s.connection);
    return true;
}

std::optional<std::vector<Rect>> X11Desktop::window_region(WindowHandle handle) {
    std::lock_guard lock(state_->own_mutex);
    const auto it = state_->own.find(static_cast<xcb_window_t>(handle));
    return it == state_->own.end() ? std::nullopt : it->second.region;
}

std::optional<std::vector<Rect>> X11Desktop::visible_shape(WindowHandle handle) {
    std::lock_guard lock(state_->own_mutex);
    const auto it = state_->own.find(static_cast<xcb_window_t>(handle));
    if (it == state_->own.end()) return std::nullopt;
    const State::Own& own = it->second;
    if (own.cloaked) return std::vector<Rect>{};
    if (!own.opaque) return own.region;
    if (!own.region) return own.opaque;
    // As the server makes the input shape: the card within the region.
    std::vector<Rect> shown;
    for (const Rect& part : *own.opaque)
        for (const Rect& allowed : *own.region)
            if (const Rect both = intersect(part, allowed); !both.empty()) shown.push_back(both);
    return shown;
}

bool X11Desktop::put_frame(WindowHandle handle, Frame frame, Frame* spare) {
    if (!is_window(handle) || frame.pixels.size() != std::size_t{frame.width} * frame.height) return false;
    if (frame.width > 32767 || frame.height > 32767) return false;
    State& s = *state_;
    const auto window = static_cast<xcb_window_t>(handle);
    std::lock_guard lock(s.own_mutex);
    State::Own& own = s.own[window];
    std::optional<Frame> before = std::exchange(own.frame, std::move(frame));
    const Frame& kept = *own.frame;
    // Only the card takes clicks, and without a compositor only it is shown; the shapes change
    // before the pixels land, so that nothing black shows in between.
    std::optional<std::vector<Rect>> opaque;
    bool composited = false;
    {
        std::lock_guard cache(s.cache_mutex);
        composited = s.compositing;
    }
    if (s.shape) opaque = card_parts(kept, !composited);
    const bool shapes_changed = opaque != own.opaque || own.cut == composited;
    own.opaque = std::move(opaque);
    own.cut = !composited;
    // Kept for the next map: a frame of a hidden window (an animation's last step, drawn after
    // the hide) goes up with it.
    if (!hidden(own)) {
        if (shapes_changed) s.apply_shapes(window, own);
        own.put_sequence = s.put_pixels(window, kept, [this] { take_events(false); });
    }
    if (spare != nullptr) *spare = before ? std::move(*before) : Frame{};
    return true;
}

void X11Desktop::set_shared_memory_frames(bool on) {
    std::lock_guard lock(state_->frame_mutex);
    state_->shm = on;
}

std::optional<Frame> X11Desktop::window_frame(WindowHandle handle) {
    if (!is_window(handle)) return std::nullopt;
    State& s = *state_;
    const auto window = static_cast<xcb_window_t>(handle);
    XcbReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(s.connection, xcb_get_geometry(s.connection, window), nullptr));
    if (!geometry || geometry->width == 0 || geometry->height == 0) return std::nullopt;
    XcbReply<xcb_get_image_reply_t> image(xcb_get_image_reply(
        s.connection,
        xcb_get_image(s.connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, geometry->width, geometry->height, ~0U),
        nullptr));
    Frame frame{geometry->width, geometry->height, {}};
    const std::size_t count = std::size_t{frame.width} * frame.height;
    if (!image || static_cast<std::size_t>(xcb_get_image_data_length(image.get())) < count * 4) return std::nullopt;
    frame.pixels.resize(count);
    std::memcpy(frame.pixels.data(), xcb_get_image_data(image.get()), count * 4);
    if (s.depth != 32)
        for (std::uint32_t& pixel : frame.pixels) pixel |= 0xFF000000u;  // no alpha channel: opaque
    return frame;
}

bool X11Desktop::place_window(WindowHandle handle, const Rect& rect) {
    if (!is_window(handle)) return false;
    // The value list carries each coordinate in 32 bits, of which the server reads the low 16.
    const std::uint32_t values[] = {static_cast<std::uint32_t>(static_cast<std::int32_t>(x_coordinate(rect.left))),
                                    static_cast<std::uint32_t>(static_cast<std::int32_t>(x_coordinate(rect.top))),
                                    static_cast<std::uint32_t>(std::clamp(rect.width(), 1, 32767)),
                                    static_cast<std::uint32_t>(std::clamp(rect.height(), 1, 32767))};
    State& s = *state_;
    const auto window = static_cast<xcb_window_t>(handle);
    std::lock_guard lock(s.own_mutex);
    xcb_configure_window(s.connection, window,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    // A window cut to the opaque part of a frame of another size is whole again until its next
    // frame: what it is about to draw (a submenu opening beside the menu) takes clicks from the start.
    // Resized, it has lost its pixels and has no background, so what lay on the screen stays.
    if (const auto it = s.own.find(window); it != s.own.end()) {
        State::Own& own = it->second;
        own.at = {rect.left, rect.top};
        if (own.opaque && own.frame &&
            (values[2] != own.frame->width || values[3] != own.frame->height)) {
            own.opaque.reset();
            s.apply_shapes(window, own);
        }
    }
    xcb_flush(s.connection);
    return true;
}

bool X11Desktop::set_cursor(WindowHandle handle, Cursor cursor) {
    if (!is_window(handle)) return false;
    State& s = *state_;
    const auto window = static_cast<xcb_window_t>(handle);
    std::lock_guard lock(s.own_mutex);
    State::Own& own = s.own[window];
    // Asked at every pointer motion: only a change goes to the server.
    if (own.cursor == cursor) return true;
    const xcb_cursor_t shape = s.font_cursor(cursor);
    xcb_change_window_attributes(s.connection, window, XCB_CW_CURSOR, &shape);
    xcb_flush(s.connection);
    own.cursor = cursor;
    return true;
}

bool X11Desktop::raise_window(WindowHandle handle) {
    if (!is_window(handle)) return false;
    // A hidden window is raised when it is mapped again, if it is kept above others; a restack
    // would only reach it while it is off the screen.
    if (!state_->shown_by_program(static_cast<xcb_window_t>(handle))) return true;
    state_->raise(static_cast<xcb_window_t>(handle));
    xcb_flush(state_->connection);
    return true;
}

bool X11Desktop::stack_below(WindowHandle handle, WindowHandle sibling) {
    if (!is_window(handle) || sibling == 0 || sibling > 0xFFFFFFFFu || sibling == handle) return false;
    const std::uint32_t values[] = {static_cast<std::uint32_t>(sibling), XCB_STACK_MODE_BELOW};
    xcb_generic_error_t* error = xcb_request_check(
        state_->connection,
        xcb_configure_window_checked(state_->connection, static_cast<xcb_window_t>(handle),
                                     XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values));
    std::free(error);
    return error == nullptr;
}

bool X11Desktop::grab_pointer(WindowHandle handle) {
    State& s = *state_;
    const auto window = static_cast<xcb_window_t>(handle);
    // A press handled late: the button is up already and no release would end the move.
    XcbReply<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(s.connection, xcb_query_pointer(s.connection, window), nullptr));
    if (!pointer || (pointer->mask & XCB_BUTTON_MASK_1) == 0) return false;
    const auto events = static_cast<std::uint16_t>(XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                                   XCB_EVENT_MASK_POINTER_MOTION);
    XcbReply<xcb_grab_pointer_reply_t> grab(xcb_grab_pointer_reply(
        s.connection,
        xcb_grab_pointer(s.connection, 0, window, events, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE,
                         XCB_CURRENT_TIME),
        nullptr));
    return grab && grab->status == XCB_GRAB_STATUS_SUCCESS;
}

void X11Desktop::release_pointer() {
    xcb_ungrab_pointer(state_->connection, XCB_CURRENT_TIME);
    xcb_flush(state_->connection);
}

std::vector<Monitor> X11Desktop::State::query_monitors() const {
    return read_monitors(connection, *screen, randr);
}

std::vector<Monitor> X11Desktop::monitors() {
    take_events(true);
    State& s = *state_;
    std::lock_guard lock(s.cache_mutex);
    if (!s.monitors) s.monitors = s.query_monitors();
    return *s.monitors;
}

float X11Desktop::scale() {
    take_events(true);
    State& s = *state_;
    std::lock_guard lock(s.cache_mutex);
    if (!s.scale) s.scale = s.query_scale();
    return *s.scale;
}

bool X11Desktop::compositing() {
    take_events(true);
    std::lock_guard lock(state_->cache_mutex);
    return state_->compositing;
}

std::optional<Point> X11Desktop::cursor_position() {
    State& s = *state_;
    XcbReply<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(s.connection, xcb_query_pointer(s.connection, s.root), nullptr));
    if (!pointer || pointer->same_screen == 0) return std::nullopt;
    return Point{pointer->root_x, pointer->root_y};
}

Taskbar X11Desktop::taskbar() {
    State& s = *state_;
    const std::vector<Monitor> all = monitors();
    const Monitor primary = *std::find_if(all.begin(), all.end(), [](const Monitor& m) { return m.primary; });
    const std::int32_t screen_w = s.screen->width_in_pixels;
    const std::int32_t screen_h = s.screen->height_in_pixels;
    Taskbar widest;
    for (const xcb_window_t window : s.clients()) {
        auto strut = s.cardinals(window, s.atom(kNetWmStrutPartial), XCB_ATOM_CARDINAL);
        if (strut.size() < 12) {
            strut = s.cardinals(window, s.atom(kNetWmStrut), XCB_ATOM_CARDINAL);
            if (strut.size() < 4) continue;
            // Without the partial form a strut spans its whole edge.
            strut.resize(12, 0);
            strut[5] = strut[7] = static_cast<std::uint32_t>(screen_h);
            strut[9] = strut[11] = static_cast<std::uint32_t>(screen_w);
        }
        const auto overlaps = [](std::int64_t from, std::int64_t to, std::int64_t a, std::int64_t b) {
            return from < b && to >= a;
        };
        const std::int64_t thickness[] = {
            overlaps(strut[4], strut[5], primary.bounds.top, primary.bounds.bottom) ? std::int64_t{strut[0]} - primary.bounds.left : 0,
            overlaps(strut[8], strut[9], primary.bounds.left, primary.bounds.right) ? std::int64_t{strut[2]} - primary.bounds.top : 0,
            overlaps(strut[6], strut[7], primary.bounds.top, primary.bounds.bottom) ? std::int64_t{strut[1]} - (screen_w - primary.bounds.right) : 0,
            overlaps(strut[10], strut[11], primary.bounds.left, primary.bounds.right) ? std::int64_t{strut[3]} - (screen_h - primary.bounds.bottom) : 0,
        };
        constexpr Edge edges[] = {Edge::left, Edge::top, Edge::right, Edge::bottom};
        for (int i = 0; i < 4; ++i) {
            if (thickness[i] > widest.thickness && thickness[i] < 32768)
                widest = {edges[i], static_cast<std::int32_t>(thickness[i])};
        }
    }
    return widest;
}

WindowHandle X11Desktop::foreground_window() {
    const auto active = state_->cardinals(state_->root, state_->atom(kNetActiveWindow), XCB_ATOM_WINDOW);
    return active.empty() ? 0 : active[0];
}

std::optional<WindowInfo> X11Desktop::window_info(WindowHandle window) {
    if (window == 0 || window > 0xFFFFFFFFu) return std::nullopt;
    return state_->info(static_cast<xcb_window_t>(window));
}

std::vector<WindowInfo> X11Desktop::top_level_windows() {
    std::vector<WindowInfo> out;
    for (const xcb_window_t window : state_->clients()) {
        if (auto info = state_->info(window)) out.push_back(std::move(*info));
    }
    return out;
}

NotificationState X11Desktop::notification_state() {
    return notification_state_of(window_info(foreground_window()));
}

WindowHandle X11Desktop::find_window(std::string_view class_name) {
    const std::vector<xcb_window_t> clients = state_->clients();
    for (auto it = clients.rbegin(); it != clients.rend(); ++it) {
        const std::string wm_class = state_->text(*it, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
        const std::size_t split = wm_class.find('\0');
        if (split == std::string::npos) continue;
        const std::string rest = wm_class.substr(split + 1);
        if (rest.substr(0, rest.find('\0')) == class_name) return *it;
    }
    return 0;
}

bool X11Desktop::activate_window(WindowHandle handle) {
    State& s = *state_;
    const auto window = static_cast<xcb_window_t>(handle);
    if (!window_info(handle)) return false;
    xcb_map_window(s.connection, window);
    s.raise(window);
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = s.atom(kNetActiveWindow);
    event.data.data32[0] = 2;  // from a pager: the window manager obeys it
    event.data.data32[1] = XCB_CURRENT_TIME;
    const xcb_void_cookie_t sent = xcb_send_event_checked(
        s.connection, 0, s.root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&event));
    if (xcb_generic_error_t* error = xcb_request_check(s.connection, sent)) {
        std::free(error);
        return false;
    }
    return true;
}

namespace {

bool send_remote(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t type, std::uint32_t number,
                 std::uintptr_t wparam, xcb_atom_t name) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    event.data.data32[kRemoteNumberSlot] = number;
    event.data.data32[kRemoteWparamSlot] = static_cast<std::uint32_t>(wparam);
    event.data.data32[kRemoteNameSlot] = name;
    const xcb_void_cookie_t sent =
        xcb_send_event_checked(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    if (xcb_generic_error_t* error = xcb_request_check(connection, sent)) {
        std::free(error);
        return false;
    }
    return true;
}

}  // namespace

bool X11Desktop::post_to_program(WindowHandle window, std::uint32_t message, std::uintptr_t wparam) {
    if (window == 0 || window > 0xFFFFFFFFu || message == 0) return false;
    return send_remote(state_->connection, static_cast<xcb_window_t>(window), state_->atom(kCorvaneWm), message, wparam,
                       XCB_NONE);
}

bool X11Desktop::post_name_to_program(WindowHandle window, std::string_view name) {
    if (window == 0 || window > 0xFFFFFFFFu || name.empty() || name.size() > 255) return false;
    const xcb_atom_t atom = intern_atom(state_->connection, name);
    if (atom == XCB_NONE) return false;
    return send_remote(state_->connection, static_cast<xcb_window_t>(window), state_->atom(kCorvaneWm), 0, 0, atom);
}

namespace {

// A point packed the way the window messages carry it: x in the low word, y in the high word.
std::intptr_t pointer_param(std::int16_t x, std::int16_t y) {
    return static_cast<std::intptr_t>(static_cast<std::uint16_t>(x) |
                                      (static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16));
}

// The button-state flags of the mouse messages (MK_LBUTTON, MK_RBUTTON).
std::uintptr_t pointer_keys(std::uint16_t state) {
    return ((state & XCB_BUTTON_MASK_1) ? 0x0001U : 0U) | ((state & XCB_BUTTON_MASK_3) ? 0x0002U : 0U);
}

// The window message a pointer event on one of our windows stands for, if any.
struct PointerMessage {
    xcb_window_t window;
    std::uint32_t message;
    std::uintptr_t wparam;
    std::intptr_t lparam;
};

std::optional<PointerMessage> pointer_message(const xcb_generic_event_t& event) {
    const std::uint8_t type = event.response_type & 0x7F;
    if (type == XCB_LEAVE_NOTIFY) {
        const auto& leave = reinterpret_cast<const xcb_leave_notify_event_t&>(event);
        // Grab crossings are not the pointer leaving, and over a child it is still inside.
        if (leave.mode != XCB_NOTIFY_MODE_NORMAL || leave.detail == XCB_NOTIFY_DETAIL_INFERIOR) return std::nullopt;
        return PointerMessage{leave.event, wm::mouse_leave, 0, 0};
    }
    if (type == XCB_MOTION_NOTIFY) {
        const auto& motion = reinterpret_cast<const xcb_motion_notify_event_t&>(event);
        return PointerMessage{motion.event, wm::mouse_move, pointer_keys(motion.state),
                              pointer_param(motion.event_x, motion.event_y)};
    }
    // Press and release share one layout.
    const auto& button = reinterpret_cast<const xcb_button_press_event_t&>(event);
    const bool press = type == XCB_BUTTON_PRESS;
    const std::intptr_t point = pointer_param(button.event_x, button.event_y);
    switch (button.detail) {
        case 1:
            return PointerMessage{button.event, press ? wm::lbutton_down : wm::lbutton_up, pointer_keys(button.state),
                                  point};
        case 3:
            return PointerMessage{button.event, press ? wm::rbutton_down : wm::rbutton_up, pointer_keys(button.state),
                                  point};
        case 4:
        case 5: {
            // One notch per press; the wheel's release carries nothing. The delta sits in the high
            // word and, as the wheel message has it, the point is on the screen.
            if (!press) return std::nullopt;
            const std::int16_t delta = button.detail == 4 ? 120 : -120;
            const std::uintptr_t wparam =
                (static_cast<std::uintptr_t>(static_cast<std::uint16_t>(delta)) << 16) | pointer_keys(button.state);
            return PointerMessage{button.event, wm::mouse_wheel, wparam, pointer_param(button.root_x, button.root_y)};
        }
        default: return std::nullopt;
    }
}

}  // namespace

bool X11Desktop::State::note_change(const xcb_generic_event_t& event, Changes& changes) {
    const std::uint8_t type = event.response_type & 0x7F;
    if (type == XCB_PROPERTY_NOTIFY) {
        const auto& property = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        if (property.window != root) return false;
        if (property.atom == XCB_ATOM_RESOURCE_MANAGER) changes.scale = true;
        if (property.atom == atom(kNetWorkarea) || property.atom == atom(kNetCurrentDesktop)) changes.monitors = true;
        return true;
    }
    if (type == XCB_CONFIGURE_NOTIFY) {
        // The screen's own size; the root's children move all the time.
        if (reinterpret_cast<const xcb_configure_notify_event_t&>(event).window != root) return false;
        changes.monitors = true;
        return true;
    }
    if (randr && (type == randr_event_base + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == randr_event_base + XCB_RANDR_NOTIFY)) {
        changes.monitors = true;
        return true;
    }
    if (xfixes && type == xfixes_event_base + XCB_XFIXES_SELECTION_NOTIFY) {
        const auto& notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event);
        if (notify.selection != compositor_selection) return false;
        changes.compositing = true;
        return true;
    }
    if (type == shm_event_base + XCB_SHM_COMPLETION) {
        segment_done(reinterpret_cast<const xcb_shm_completion_event_t&>(event).shmseg);
        return true;
    }
    return false;
}

void X11Desktop::take_events(bool show_frames) {
    take_events_once();
    // A compositing manager came or went: the frames go up again, whole or cut. Not while a frame
    // is being put, which holds what this takes.
    if (show_frames && state_->composition_changed.exchange(false)) refresh_frames();
}

void X11Desktop::take_events_once() {
    State& s = *state_;
    State::Changes changes;
    std::lock_guard lock(s.event_mutex);
    bool kept = false;
    while (xcb_generic_event_t* raw = xcb_poll_for_event(s.connection)) {
        XcbReply<xcb_generic_event_t> event(raw);
        if (event->response_type == 0) {
            s.log_error(reinterpret_cast<const xcb_generic_error_t&>(*event), now_ms(), log_);
            continue;
        }
        if (s.note_change(*event, changes)) continue;
        s.events.push_back(std::move(event));
        kept = true;
    }
    // Asked again once for a burst of events; told only when the answer changed.
    if (changes.monitors) {
        std::vector<Monitor> now = s.query_monitors();
        bool bounds_changed = false, work_changed = false;
        {
            std::lock_guard cache(s.cache_mutex);
            const std::vector<Monitor> before = s.monitors.value_or(std::vector<Monitor>{});
            bounds_changed = before.size() != now.size();
            for (std::size_t i = 0; !bounds_changed && i < now.size(); ++i) {
                bounds_changed = before[i].bounds != now[i].bounds || before[i].primary != now[i].primary;
                work_changed = work_changed || before[i].work_area != now[i].work_area;
            }
            s.monitors = std::move(now);
        }
        if (bounds_changed) {
            if (log_) log_("desktop: the monitors changed");
            broadcast(wm::display_change, 0, 0);
        } else if (work_changed) {
            broadcast(wm::setting_change, wm::setting_work_area, 0);
        }
    }
    if (changes.scale) {
        const float now = s.query_scale();
        bool changed = false;
        {
            std::lock_guard cache(s.cache_mutex);
            changed = s.scale != now;
            s.scale = now;
        }
        if (changed) {
            const auto dpi = static_cast<std::uint32_t>(std::lround(now * 96));
            if (log_) log_("desktop: the scale is now " + std::to_string(dpi) + " DPI");
            broadcast(wm::dpi_changed, wm::dpi_param(dpi), 0);
        }
    }
    if (changes.compositing) {
        const bool now = s.query_compositing();
        bool changed = false;
        {
            std::lock_guard cache(s.cache_mutex);
            changed = s.compositing != now;
            s.compositing = now;
        }
        if (changed) {
            if (log_) log_(now ? "desktop: a compositing manager runs" : "desktop: no compositing manager runs");
            s.composition_changed = true;
            broadcast(wm::dwm_composition_changed, 0, 0);
        }
    }
    // Read off the connection here, they would no longer wake the loop.
    if (kept) wake_all();
}

void X11Desktop::refresh_frames() {
    State& s = *state_;
    bool composited = false;
    {
        std::lock_guard cache(s.cache_mutex);
        composited = s.compositing;
    }
    std::lock_guard lock(s.own_mutex);
    for (auto& [window, own] : s.own) {
        s.set_background(window, composited);
        own.opaque = own.frame && s.shape ? std::optional(card_parts(*own.frame, !composited)) : std::nullopt;
        own.cut = !composited;
        if (hidden(own)) continue;  // shaped and drawn when it is mapped again
        s.apply_shapes(window, own);
        if (own.frame && !own.cloaked) own.put_sequence = s.put_pixels(window, *own.frame, [this] { take_events(false); });
    }
    xcb_flush(s.connection);
}

namespace {

// Why an xcb connection broke, by its error code.
const char* connection_error_text(int code) {
    switch (code) {
        case XCB_CONN_ERROR: return "the X server closed it or the stream broke";
        case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "an extension it needs is missing";
        case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "out of memory";
        case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "a request was longer than the X server takes";
        case XCB_CONN_CLOSED_PARSE_ERR: return "the display name cannot be read";
        case XCB_CONN_CLOSED_INVALID_SCREEN: return "the display has no such screen";
        case XCB_CONN_CLOSED_FDPASSING_FAILED: return "a descriptor could not be passed";
        default: return "an unknown error";
    }
}

}  // namespace

bool X11Desktop::connected() {
    State& s = *state_;
    const int error = xcb_connection_has_error(s.connection);
    if (error == 0) return true;
    if (log_ && !s.loss_told.exchange(true))
        log_("desktop: the connection to the X display " + s.display + " is lost (error " + std::to_string(error) +
             ": " + connection_error_text(error) + ")");
    return false;
}

void X11Desktop::map_again_if_taken(WindowHandle handle, std::uint32_t sequence) {
    State& s = *state_;
    const auto window = static_cast<xcb_window_t>(handle);
    xcb_void_cookie_t map{};
    {
        std::lock_guard lock(s.own_mutex);
        const auto it = s.own.find(window);
        // Hidden by us, or by a request that our last map came after: as the program wants it.
        if (it == s.own.end() || !it->second.mapped ||
            static_cast<std::int32_t>(sequence - it->second.map_sequence) < 0)
            return;
        // Its frame goes up again at the exposure that follows.
        map = xcb_map_window_checked(s.connection, window);
        it->second.map_sequence = map.sequence;
    }
    // A window that another program destroys is unmapped first: its destruction comes next.
    if (xcb_generic_error_t* error = xcb_request_check(s.connection, map)) {
        std::free(error);
        return;
    }
    if (log_) log_("desktop: window " + x_id(window) + " was unmapped by another program; mapped again");
}

void X11Desktop::handle_program_message(const xcb_client_message_event_t& message) {
    State& s = *state_;
    if (message.type != s.atom(kCorvaneWm) || message.format != 32 || !is_window(message.window)) return;
    const std::uint32_t number = message.data.data32[kRemoteNumberSlot];
    std::string name;
    if (number == 0) {
        const xcb_atom_t atom = message.data.data32[kRemoteNameSlot];
        if (atom == s.atom(kRuleChangedName)) {
            name = kRuleChangedMessageName;
        } else if (atom != XCB_NONE) {
            XcbReply<xcb_get_atom_name_reply_t> reply(
                xcb_get_atom_name_reply(s.connection, xcb_get_atom_name(s.connection, atom), nullptr));
            if (reply)
                name.assign(xcb_get_atom_name_name(reply.get()),
                            static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
        }
    }
    if (const auto accepted = accept_remote_message(number, name, log_))
        post(message.window, *accepted, message.data.data32[kRemoteWparamSlot], 0);
}

void X11Desktop::window_destroyed(WindowHandle handle) {
    // Still ours, so another program destroyed it: it is forgotten and its procedure told. The
    // loop runs on the windows' thread.
    if (!is_window(handle)) return;
    const auto window = static_cast<xcb_window_t>(handle);
    if (log_) log_("desktop: window " + x_id(window) + " was destroyed by another program");
    {
        std::lock_guard lock(state_->own_mutex);
        state_->own.erase(window);
    }
    forget_lost_window(handle);
}

void X11Desktop::take_back_if_reparented(const xcb_reparent_notify_event_t& reparent) {
    State& s = *state_;
    const xcb_window_t window = reparent.window;
    // The window's own copy of the event (the root's would tell it twice), into another window.
    if (reparent.event != window || reparent.parent == s.root) return;
    {
        std::lock_guard lock(s.own_mutex);
        const auto it = s.own.find(window);
        if (it == s.own.end()) return;
        // Inside another program's window ours would be cut to that window and placed within it,
        // so what it shows next would not be seen. The server maps a shown window again after the
        // move, and our map right behind it marks the unmap that comes with the move as ours.
        State::Own& own = it->second;
        xcb_reparent_window(s.connection, window, s.root, x_coordinate(own.at.x), x_coordinate(own.at.y));
        if (own.mapped) own.map_sequence = xcb_map_window(s.connection, window).sequence;
    }
    xcb_flush(s.connection);
    if (log_)
        log_("desktop: window " + x_id(window) + " was put into window " + x_id(reparent.parent) +
             " by another program; taken back to the root");
}

void X11Desktop::show_frame_again(const xcb_expose_event_t& expose) {
    // Without a compositor an uncovered window has lost what it showed: its frame goes up again,
    // unless the frame was put after the exposure came about.
    State& s = *state_;
    if (expose.count != 0) return;
    std::lock_guard lock(s.own_mutex);
    const auto it = s.own.find(expose.window);
    if (it == s.own.end() || !it->second.frame || it->second.cloaked) return;
    if (static_cast<std::int16_t>(static_cast<std::uint16_t>(expose.sequence - it->second.put_sequence)) < 0) return;
    it->second.put_sequence = s.put_pixels(expose.window, *it->second.frame, [this] { take_events(false); });
}

void X11Desktop::handle_waiting_events() {
    State& s = *state_;
    const auto handle = [&](const xcb_generic_event_t& event) {
        const std::uint8_t type = event.response_type & 0x7F;
        const bool pointer = type == XCB_MOTION_NOTIFY || type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE;
        if (type == XCB_CLIENT_MESSAGE) {
            handle_program_message(reinterpret_cast<const xcb_client_message_event_t&>(event));
        } else if (pointer && moved_window() != 0) {
            // The pointer is grabbed for a move: its events move the window, nothing else. Another
            // press means the grab was lost on the way (or the user gave up): the move ends.
            if (type == XCB_MOTION_NOTIFY) {
                const auto& motion = reinterpret_cast<const xcb_motion_notify_event_t&>(event);
                move_pointer_to(motion.root_x, motion.root_y, (motion.state & XCB_BUTTON_MASK_1) != 0);
            } else if (type == XCB_BUTTON_PRESS ||
                       reinterpret_cast<const xcb_button_release_event_t&>(event).detail == 1) {
                release_move();
            }
        } else if (type == XCB_UNMAP_NOTIFY || type == XCB_DESTROY_NOTIFY) {
            // Taken off the screen by anyone, the window loses the grab: its move ends. Both
            // events name the window at the same place.
            const auto& unmap = reinterpret_cast<const xcb_unmap_notify_event_t&>(event);
            end_move_of(unmap.window, true);
            if (type == XCB_DESTROY_NOTIFY) {
                window_destroyed(unmap.window);
            } else if (unmap.event == unmap.window) {
                // The window's own copy of the event; the root's would tell it twice.
                map_again_if_taken(unmap.window, event.full_sequence);
            }
        } else if (pointer || type == XCB_LEAVE_NOTIFY) {
            if (const auto message = pointer_message(event); message && is_window(message->window))
                post(message->window, message->message, message->wparam, message->lparam);
        } else if (type == XCB_MAP_NOTIFY) {
            if (is_window(reinterpret_cast<const xcb_map_notify_event_t&>(event).window)) return;
            std::lock_guard lock(s.own_mutex);
            s.raise_topmost_in_order();
        } else if (type == XCB_REPARENT_NOTIFY) {
            take_back_if_reparented(reinterpret_cast<const xcb_reparent_notify_event_t&>(event));
        } else if (type == XCB_EXPOSE) {
            show_frame_again(reinterpret_cast<const xcb_expose_event_t&>(event));
        }
    };
    for (;;) {
        XcbReply<xcb_generic_event_t> event;
        {
            std::lock_guard lock(s.event_mutex);
            if (s.events.empty()) break;
            event = std::move(s.events.front());
            s.events.pop_front();
        }
        handle(*event);
    }
}

bool X11Desktop::wait_for_events(int wake_fd, int timeout_ms) {
    State& s = *state_;
    xcb_flush(s.connection);
    if (!connected()) return false;
    // What others read off the connection meanwhile no longer wakes the poll.
    take_events(true);
    bool waiting = false;
    {
        std::lock_guard lock(s.event_mutex);
        waiting = !s.events.empty();
    }
    if (!waiting) {
        pollfd fds[2] = {{.fd = xcb_get_file_descriptor(s.connection), .events = POLLIN, .revents = 0},
                         {.fd = wake_fd, .events = POLLIN, .revents = 0}};
        ::poll(fds, 2, timeout_ms);
        take_events(true);
    }
    handle_waiting_events();
    xcb_flush(s.connection);
    return connected();
}

}  // namespace platform::desktop
