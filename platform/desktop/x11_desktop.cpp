#include "platform/desktop/x11_desktop.h"

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>

#include "platform/desktop/remote_messages.h"
#include "platform/xcb_reply.h"
#include "platform/process.h"
#include "platform/window_messages.h"

namespace platform::desktop {
namespace {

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

}  // namespace

struct X11Desktop::State {
    xcb_connection_t* connection = nullptr;
    xcb_screen_t* screen = nullptr;
    xcb_window_t root = 0;
    std::uint8_t depth = 0;
    xcb_visualid_t visual = 0;
    xcb_colormap_t colormap = 0;
    xcb_atom_t atoms[kAtomCount] = {};
    bool shape = false;
    bool randr = false;

    struct Own {
        bool topmost = true;
        bool click_through = false;
        bool mapped = false;
        bool cloaked = false;
        std::optional<std::vector<Rect>> region{};
        // The last frame: a cloaked window shows nothing of what is put, so uncloaking puts it again.
        std::shared_ptr<const Frame> frame{};
    };
    mutable std::mutex own_mutex;
    std::map<xcb_window_t, Own> own;
    xcb_gcontext_t frame_gc = 0;  // made with the first frame; serves every window of ours

    ~State() {
        release_segment();
        if (connection != nullptr) xcb_disconnect(connection);
    }

    // Frames through a shared memory segment (MIT-SHM) when the server offers it and it works;
    // the segment grows to the largest frame and is kept.
    bool shm = false;
    struct Segment {
        xcb_shm_seg_t id = 0;
        void* data = nullptr;
        std::size_t size = 0;
    } segment;

    void release_segment() {
        if (segment.data == nullptr) return;
        if (connection != nullptr) xcb_shm_detach(connection, segment.id);
        shmdt(segment.data);
        segment = {};
    }

    // False when no segment of that size can be shared with the server (a remote one cannot).
    bool ensure_segment(std::size_t bytes) {
        if (segment.size >= bytes) return true;
        release_segment();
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
        segment = {id, data, bytes};
        return true;
    }

    xcb_atom_t atom(AtomIndex index) const { return atoms[index]; }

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

    // Puts the frame on the window from its top-left, in bands of whole rows that fit one request
    // (whose length counts 4-byte units).
    void put_pixels(xcb_window_t window, const Frame& frame) {
        if (frame.width == 0 || frame.height == 0) return;
        if (frame_gc == 0) {
            frame_gc = xcb_generate_id(connection);
            xcb_create_gc(connection, frame_gc, window, 0, nullptr);
        }
        const std::uint8_t bits = depth == 32 ? 32 : screen->root_depth;
        const std::size_t bytes = std::size_t{frame.width} * frame.height * 4;
        if (shm && ensure_segment(bytes)) {
            std::memcpy(segment.data, frame.pixels.data(), bytes);
            xcb_shm_put_image(connection, window, frame_gc, static_cast<std::uint16_t>(frame.width),
                              static_cast<std::uint16_t>(frame.height), 0, 0, static_cast<std::uint16_t>(frame.width),
                              static_cast<std::uint16_t>(frame.height), 0, 0, bits, XCB_IMAGE_FORMAT_Z_PIXMAP, 0,
                              segment.id, 0);
            // The server has read the segment once it answers: the next frame may overwrite it.
            std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
            return;
        }
        shm = false;  // not again
        const std::size_t request_bytes = std::size_t{xcb_get_maximum_request_length(connection)} * 4;
        const std::size_t row_bytes = std::size_t{frame.width} * 4;
        const auto band = static_cast<std::uint32_t>(std::max<std::size_t>(1, (request_bytes - 64) / row_bytes));
        for (std::uint32_t top = 0; top < frame.height; top += band) {
            const std::uint32_t rows = std::min(band, frame.height - top);
            xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, frame_gc,
                          static_cast<std::uint16_t>(frame.width), static_cast<std::uint16_t>(rows), 0,
                          static_cast<std::int16_t>(top), 0, bits, static_cast<std::uint32_t>(rows * row_bytes),
                          reinterpret_cast<const std::uint8_t*>(frame.pixels.data() + std::size_t{top} * frame.width));
        }
        xcb_flush(connection);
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
        w.cloaked = w.mapped && is_cloaked(window);
        {
            std::lock_guard lock(own_mutex);
            const auto own_it = own.find(window);
            w.topmost = own_it != own.end() && own_it->second.topmost;
            w.click_through = own_it != own.end() && own_it->second.click_through;
        }
        return w;
    }

    void empty_shape(xcb_window_t window, xcb_shape_kind_t kind) const {
        xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, kind, XCB_CLIP_ORDERING_UNSORTED, window, 0, 0, 0, nullptr);
    }
    void full_shape(xcb_window_t window, xcb_shape_kind_t kind) const {
        xcb_shape_mask(connection, XCB_SHAPE_SO_SET, kind, window, 0, 0, XCB_NONE);
    }
    // The window's own region, else its whole area.
    void region_shape(xcb_window_t window, xcb_shape_kind_t kind, const std::optional<std::vector<Rect>>& region) const {
        if (!region) {
            full_shape(window, kind);
            return;
        }
        std::vector<xcb_rectangle_t> rectangles;
        for (const Rect& r : *region) {
            if (r.empty()) continue;
            rectangles.push_back({static_cast<std::int16_t>(r.left), static_cast<std::int16_t>(r.top),
                                  static_cast<std::uint16_t>(std::min(r.width(), 32767)),
                                  static_cast<std::uint16_t>(std::min(r.height(), 32767))});
        }
        xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, kind, XCB_CLIP_ORDERING_UNSORTED, window, 0, 0,
                             static_cast<std::uint32_t>(rectangles.size()), rectangles.data());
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

std::shared_ptr<X11Desktop> X11Desktop::open(const std::string& display, LogSink log) {
    auto state = std::make_unique<State>();
    int screen_number = 0;
    state->connection = xcb_connect(display.c_str(), &screen_number);
    if (xcb_connection_has_error(state->connection)) return nullptr;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(state->connection));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) return nullptr;
    state->screen = screens.data;
    state->root = state->screen->root;

    xcb_intern_atom_cookie_t cookies[kAtomCount];
    for (int i = 0; i < kAtomCount; ++i)
        cookies[i] = xcb_intern_atom(state->connection, 0, static_cast<std::uint16_t>(std::strlen(kAtomNames[i])), kAtomNames[i]);
    for (int i = 0; i < kAtomCount; ++i) {
        XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(state->connection, cookies[i], nullptr));
        if (!reply) return nullptr;
        state->atoms[i] = reply->atom;
    }
    state->shape = xcb_get_extension_data(state->connection, &xcb_shape_id)->present != 0;
    state->randr = xcb_get_extension_data(state->connection, &xcb_randr_id)->present != 0;
    state->shm = xcb_get_extension_data(state->connection, &xcb_shm_id)->present != 0;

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
    // Other programs' windows appearing, so that topmost windows stay above them.
    const std::uint32_t root_events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(state->connection, state->root, XCB_CW_EVENT_MASK, &root_events);
    xcb_flush(state->connection);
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
    std::uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK;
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
    // An unmapped window loses the grab, so its move ends here.
    if (!shown) end_move_of(handle, true);
    State& s = *state_;
    const auto window = static_cast<xcb_window_t>(handle);
    bool topmost = false;
    {
        std::lock_guard lock(s.own_mutex);
        State::Own& own = s.own[window];
        own.mapped = shown;
        topmost = own.topmost;
    }
    if (shown) {
        xcb_map_window(s.connection, window);
        if (topmost) s.raise(window);
    } else {
        xcb_unmap_window(s.connection, window);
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
    if (cloaked) {
        s.empty_shape(window, XCB_SHAPE_SK_BOUNDING);
        s.empty_shape(window, XCB_SHAPE_SK_INPUT);
    } else {
        s.region_shape(window, XCB_SHAPE_SK_BOUNDING, own.region);
        if (own.click_through) {
            s.empty_shape(window, XCB_SHAPE_SK_INPUT);
        } else {
            s.region_shape(window, XCB_SHAPE_SK_INPUT, own.region);
        }
        if (was_cloaked && own.frame) s.put_pixels(window, *own.frame);
    }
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
    if (!own.cloaked) {
        if (click_through) {
            s.empty_shape(window, XCB_SHAPE_SK_INPUT);
        } else {
            s.region_shape(window, XCB_SHAPE_SK_INPUT, own.region);
        }
    }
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
    if (!own.cloaked) {
        s.region_shape(window, XCB_SHAPE_SK_BOUNDING, own.region);
        if (!own.click_through) s.region_shape(window, XCB_SHAPE_SK_INPUT, own.region);
    }
    xcb_flush(s.connection);
    return true;
}

std::optional<std::vector<Rect>> X11Desktop::window_region(WindowHandle handle) {
    std::lock_guard lock(state_->own_mutex);
    const auto it = state_->own.find(static_cast<xcb_window_t>(handle));
    return it == state_->own.end() ? std::nullopt : it->second.region;
}

bool X11Desktop::put_frame(WindowHandle handle, const Frame& frame) {
    if (!is_window(handle) || frame.pixels.size() != std::size_t{frame.width} * frame.height) return false;
    if (frame.width > 32767 || frame.height > 32767) return false;
    State& s = *state_;
    const auto window = static_cast<xcb_window_t>(handle);
    std::lock_guard lock(s.own_mutex);
    auto kept = std::make_shared<const Frame>(frame);
    s.own[window].frame = kept;
    s.put_pixels(window, *kept);
    return true;
}

void X11Desktop::set_shared_memory_frames(bool on) {
    std::lock_guard lock(state_->own_mutex);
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

bool X11Desktop::move_window(WindowHandle handle, const Rect& rect) {
    if (!is_window(handle)) return false;
    // The value list carries each coordinate in 32 bits, of which the server reads the low 16.
    const std::uint32_t values[] = {static_cast<std::uint32_t>(static_cast<std::int32_t>(x_coordinate(rect.left))),
                                    static_cast<std::uint32_t>(static_cast<std::int32_t>(x_coordinate(rect.top))),
                                    static_cast<std::uint32_t>(std::clamp(rect.width(), 1, 32767)),
                                    static_cast<std::uint32_t>(std::clamp(rect.height(), 1, 32767))};
    xcb_configure_window(state_->connection, static_cast<xcb_window_t>(handle),
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    xcb_flush(state_->connection);
    return true;
}

bool X11Desktop::raise_window(WindowHandle handle) {
    if (!is_window(handle)) return false;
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

std::vector<Monitor> X11Desktop::monitors() {
    State& s = *state_;
    std::vector<Monitor> out;
    if (s.randr) {
        XcbReply<xcb_randr_get_monitors_reply_t> reply(
            xcb_randr_get_monitors_reply(s.connection, xcb_randr_get_monitors(s.connection, s.root, 1), nullptr));
        if (reply) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
                 xcb_randr_monitor_info_next(&it)) {
                const xcb_randr_monitor_info_t& m = *it.data;
                if (m.width == 0 || m.height == 0) continue;
                const Rect bounds{m.x, m.y, m.x + m.width, m.y + m.height};
                out.push_back({bounds, bounds, m.primary != 0});
            }
        }
    }
    if (out.empty()) {
        const Rect bounds{0, 0, s.screen->width_in_pixels, s.screen->height_in_pixels};
        out.push_back({bounds, bounds, true});
    }
    if (std::none_of(out.begin(), out.end(), [](const Monitor& m) { return m.primary; })) out.front().primary = true;
    // The work area of the current virtual desktop, cut to each monitor.
    const auto current = s.cardinals(s.root, s.atom(kNetCurrentDesktop), XCB_ATOM_CARDINAL);
    const auto areas = s.cardinals(s.root, s.atom(kNetWorkarea), XCB_ATOM_CARDINAL);
    const std::size_t index = current.empty() ? 0 : current[0];
    if (index < areas.size() / 4) {
        const auto* a = &areas[index * 4];
        const Rect area{static_cast<std::int32_t>(a[0]), static_cast<std::int32_t>(a[1]),
                        static_cast<std::int32_t>(a[0] + a[2]), static_cast<std::int32_t>(a[1] + a[3])};
        for (Monitor& m : out) {
            const Rect work = intersect(m.bounds, area);
            if (!work.empty()) m.work_area = work;
        }
    }
    return out;
}

float X11Desktop::scale() {
    return scale_from_resources(state_->text(state_->root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING));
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

bool X11Desktop::wait_for_events(int wake_fd, int timeout_ms) {
    State& s = *state_;
    xcb_flush(s.connection);
    if (xcb_connection_has_error(s.connection)) return false;
    pollfd fds[2] = {{.fd = xcb_get_file_descriptor(s.connection), .events = POLLIN, .revents = 0},
                     {.fd = wake_fd, .events = POLLIN, .revents = 0}};
    ::poll(fds, 2, timeout_ms);
    while (xcb_generic_event_t* raw = xcb_poll_for_event(s.connection)) {
        XcbReply<xcb_generic_event_t> event(raw);
        const std::uint8_t type = event->response_type & 0x7F;
        if (type == XCB_CLIENT_MESSAGE) {
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
            if (message->type != s.atom(kCorvaneWm) || message->format != 32 || !is_window(message->window)) continue;
            const std::uint32_t number = message->data.data32[kRemoteNumberSlot];
            std::string name;
            if (number == 0) {
                const xcb_atom_t atom = message->data.data32[kRemoteNameSlot];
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
                post(message->window, *accepted, message->data.data32[kRemoteWparamSlot], 0);
        } else if ((type == XCB_MOTION_NOTIFY || type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) &&
                   moved_window() != 0) {
            // The pointer is grabbed for a move: its events move the window, nothing else. Another
            // press means the grab was lost on the way (or the user gave up): the move ends.
            if (type == XCB_MOTION_NOTIFY) {
                const auto* motion = reinterpret_cast<const xcb_motion_notify_event_t*>(event.get());
                move_pointer_to(motion->root_x, motion->root_y, (motion->state & XCB_BUTTON_MASK_1) != 0);
            } else if (type == XCB_BUTTON_PRESS ||
                       reinterpret_cast<const xcb_button_release_event_t*>(event.get())->detail == 1) {
                release_move();
            }
        } else if (type == XCB_UNMAP_NOTIFY || type == XCB_DESTROY_NOTIFY) {
            // Taken off the screen by anyone, the window loses the grab: its move ends. Both
            // events name the window at the same place.
            end_move_of(reinterpret_cast<const xcb_unmap_notify_event_t*>(event.get())->window, true);
        } else if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE || type == XCB_MOTION_NOTIFY ||
                   type == XCB_LEAVE_NOTIFY) {
            if (const auto pointer = pointer_message(*event); pointer && is_window(pointer->window))
                post(pointer->window, pointer->message, pointer->wparam, pointer->lparam);
        } else if (type == XCB_MAP_NOTIFY) {
            const auto* mapped = reinterpret_cast<const xcb_map_notify_event_t*>(event.get());
            if (is_window(mapped->window)) continue;
            std::lock_guard lock(s.own_mutex);
            s.raise_topmost_in_order();
        }
    }
    xcb_flush(s.connection);
    return xcb_connection_has_error(s.connection) == 0;
}

}  // namespace platform::desktop
