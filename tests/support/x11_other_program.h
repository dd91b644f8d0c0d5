#pragma once
// Another program on a private X display, as tests need one: it makes windows and sets what
// window managers, panels, monitor tools and compositing managers set, and reads what the screen
// shows (the pointer is XPointer's). Header-only, so that only the binaries that need X link it.

#include <sys/uio.h>
#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xfixes.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop/desktop.h"
#include "platform/xcb_reply.h"

namespace testsupport {

using platform::desktop::Rect;

// A raw connection of its own.
class OtherXProgram {
public:
    explicit OtherXProgram(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
        if (!connected()) return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        root_ = screen->root;
        screen_ = {0, 0, screen->width_in_pixels, screen->height_in_pixels};
    }
    ~OtherXProgram() { xcb_disconnect(connection_); }
    OtherXProgram(const OtherXProgram&) = delete;
    OtherXProgram& operator=(const OtherXProgram&) = delete;

    bool connected() const { return xcb_connection_has_error(connection_) == 0; }
    xcb_atom_t atom(const char* name) { return platform::intern_atom(connection_, name); }
    xcb_window_t window(const std::string& wm_class, Rect rect) {
        const xcb_window_t w = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, w, root_, static_cast<std::int16_t>(rect.left),
                          static_cast<std::int16_t>(rect.top), static_cast<std::uint16_t>(rect.width()),
                          static_cast<std::uint16_t>(rect.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        const std::string value = wm_class + '\0' + wm_class + '\0';
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(value.size()), value.data());
        xcb_map_window(connection_, w);
        sync();
        return w;
    }
    void cardinals(xcb_window_t w, const char* property, xcb_atom_t type, std::vector<std::uint32_t> values) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, w, atom(property), type, 32,
                            static_cast<std::uint32_t>(values.size()), values.data());
        sync();
    }
    void text(xcb_window_t w, xcb_atom_t property, const std::string& value) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, w, property, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(value.size()), value.data());
        sync();
    }
    void text(xcb_window_t w, const char* property, const std::string& value) { text(w, atom(property), value); }
    void unmap(xcb_window_t w) {
        xcb_unmap_window(connection_, w);
        sync();
    }
    // Any window, another program's too, as a careless program may.
    void destroy(xcb_window_t w) {
        xcb_destroy_window(connection_, w);
        sync();
    }
    // Any window into another at (x, y) in it, as a careless program may.
    void reparent(xcb_window_t w, xcb_window_t parent, std::int16_t x, std::int16_t y) {
        xcb_reparent_window(connection_, w, parent, x, y);
        sync();
    }
    // Asks the window manager to close a window, as its close button or a taskbar does.
    void close_window(xcb_window_t w) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = w;
        event.type = atom("_NET_CLOSE_WINDOW");
        event.data.data32[1] = 2;  // from a pager
        xcb_send_event(connection_, 0, root_,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        sync();
    }
    // The atoms a window's property lists; none when it has none.
    std::vector<xcb_atom_t> atoms_of(xcb_window_t w, const char* property) {
        platform::XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, w, atom(property), XCB_ATOM_ATOM, 0, 1024), nullptr));
        if (!reply || reply->format != 32) return {};
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        return {atoms, atoms + xcb_get_property_value_length(reply.get()) / 4};
    }
    // Closes the connection of the program that made the resource, as xkill does.
    void kill_client(std::uint32_t resource) {
        xcb_kill_client(connection_, resource);
        sync();
    }
    // A monitor of RandR named `name` over the first output (which it takes from the monitor the
    // server made for it), or without an output. The request is written out here: the generated
    // xcb_randr_set_monitor at times leaves the monitor unset and the connection broken.
    void set_monitor(const char* name, Rect rect, bool on_the_output) {
        platform::XcbReply<xcb_randr_get_screen_resources_current_reply_t> resources(
            xcb_randr_get_screen_resources_current_reply(
                connection_, xcb_randr_get_screen_resources_current(connection_, root_), nullptr));
        struct Request {
            std::uint8_t major, minor;
            std::uint16_t length;
            std::uint32_t window;
            std::uint32_t name;
            std::uint8_t primary, automatic;
            std::uint16_t outputs;
            std::int16_t x, y;
            std::uint16_t width, height;
            std::uint32_t width_mm, height_mm;
            std::uint32_t output;
        } request{};
        static_assert(sizeof(Request) == 36);
        request.window = root_;
        request.name = atom(name);
        request.x = static_cast<std::int16_t>(rect.left);
        request.y = static_cast<std::int16_t>(rect.top);
        request.width = static_cast<std::uint16_t>(rect.width());
        request.height = static_cast<std::uint16_t>(rect.height());
        request.width_mm = 300;
        request.height_mm = 200;
        if (on_the_output && resources && resources->num_outputs > 0) {
            request.outputs = 1;
            request.output = xcb_randr_get_screen_resources_current_outputs(resources.get())[0];
        }
        xcb_protocol_request_t protocol{.count = 2, .ext = &xcb_randr_id, .opcode = XCB_RANDR_SET_MONITOR, .isvoid = 1};
        iovec parts[4] = {};
        parts[2].iov_base = &request;
        parts[2].iov_len = request.outputs != 0 ? sizeof request : sizeof request - 4;
        xcb_send_request(connection_, 0, parts + 2, &protocol);
        sync();
    }
    void delete_monitor(const char* name) {
        xcb_randr_delete_monitor(connection_, root_, atom(name));
        sync();
    }
    // Owns a compositing manager's selection from a window of its own, as one does when it starts.
    void own_compositor_selection() {
        compositor_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, compositor_, root_, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(connection_, compositor_, atom("_NET_WM_CM_S0"), XCB_CURRENT_TIME);
        sync();
    }
    // The compositing manager ends: its window goes, and the selection with it.
    void end_compositor() {
        xcb_destroy_window(connection_, compositor_);
        sync();
    }
    // What the screen shows at a point, as 0xRRGGBB.
    std::uint32_t screen_pixel(std::int32_t x, std::int32_t y) {
        platform::XcbReply<xcb_get_image_reply_t> image(xcb_get_image_reply(
            connection_,
            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), 1, 1, ~0U),
            nullptr));
        if (!image || xcb_get_image_data_length(image.get()) < 4) return 0xFFFFFFFFu;
        std::uint32_t pixel = 0;
        std::memcpy(&pixel, xcb_get_image_data(image.get()), 4);
        return pixel & 0xFFFFFFu;
    }
    // What the screen shows over a rectangle, row by row, each 0xRRGGBB; empty when unreadable.
    std::vector<std::uint32_t> screen_pixels(const Rect& r) {
        platform::XcbReply<xcb_get_image_reply_t> image(xcb_get_image_reply(
            connection_,
            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(r.left),
                          static_cast<std::int16_t>(r.top), static_cast<std::uint16_t>(r.width()),
                          static_cast<std::uint16_t>(r.height()), ~0U),
            nullptr));
        const std::size_t count = static_cast<std::size_t>(r.width()) * static_cast<std::size_t>(r.height());
        if (!image || static_cast<std::size_t>(xcb_get_image_data_length(image.get())) < count * 4) return {};
        std::vector<std::uint32_t> pixels(count);
        std::memcpy(pixels.data(), xcb_get_image_data(image.get()), count * 4);
        for (std::uint32_t& pixel : pixels) pixel &= 0xFFFFFFu;
        return pixels;
    }
    // A pixel of a window's own contents as it drew them, alpha included (0xAARRGGBB for a 32-bit
    // window), whatever shows of it; 0 when it cannot be read.
    std::uint32_t window_pixel(xcb_window_t w, std::int32_t x, std::int32_t y) {
        platform::XcbReply<xcb_get_image_reply_t> image(xcb_get_image_reply(
            connection_,
            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), 1, 1, ~0U),
            nullptr));
        if (!image || xcb_get_image_data_length(image.get()) < 4) return 0;
        std::uint32_t pixel = 0;
        std::memcpy(&pixel, xcb_get_image_data(image.get()), 4);
        return pixel;
    }
    // Paints the screen's background in one colour.
    void root_background(std::uint32_t rgb) {
        xcb_change_window_attributes(connection_, root_, XCB_CW_BACK_PIXEL, &rgb);
        xcb_clear_area(connection_, 0, root_, 0, 0, 0, 0);
        sync();
    }
    // A window whose pointer shape is the glyph of X's cursor font (its mask the glyph after it),
    // black on white as X's font cursors are.
    xcb_window_t window_with_font_cursor(Rect rect, std::uint16_t glyph) {
        const xcb_font_t font = xcb_generate_id(connection_);
        xcb_open_font(connection_, font, 6, "cursor");
        const xcb_cursor_t cursor = xcb_generate_id(connection_);
        xcb_create_glyph_cursor(connection_, cursor, font, font, glyph, static_cast<std::uint16_t>(glyph + 1), 0, 0, 0,
                                0xFFFF, 0xFFFF, 0xFFFF);
        const xcb_window_t w = window("cursor-sample", rect);
        xcb_change_window_attributes(connection_, w, XCB_CW_CURSOR, &cursor);
        sync();
        return w;
    }
    // The pointer's image as the screen shows it now.
    struct CursorImage {
        std::uint16_t width = 0, height = 0, x_hot = 0, y_hot = 0;
        std::vector<std::uint32_t> pixels;
        bool operator==(const CursorImage&) const = default;
    };
    std::optional<CursorImage> cursor_image() {
        std::free(xcb_xfixes_query_version_reply(connection_, xcb_xfixes_query_version(connection_, 4, 0), nullptr));
        platform::XcbReply<xcb_xfixes_get_cursor_image_reply_t> image(
            xcb_xfixes_get_cursor_image_reply(connection_, xcb_xfixes_get_cursor_image(connection_), nullptr));
        if (!image) return std::nullopt;
        const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(image.get());
        const int count = xcb_xfixes_get_cursor_image_cursor_image_length(image.get());
        return CursorImage{image->width, image->height, image->xhot, image->yhot,
                           std::vector<std::uint32_t>(pixels, pixels + count)};
    }
    // The rectangles of a window's bounding shape; none when it has no shape of its own.
    std::optional<std::vector<Rect>> bounding_shape(xcb_window_t w) {
        platform::XcbReply<xcb_shape_query_extents_reply_t> extents(
            xcb_shape_query_extents_reply(connection_, xcb_shape_query_extents(connection_, w), nullptr));
        if (!extents || !extents->bounding_shaped) return std::nullopt;
        platform::XcbReply<xcb_shape_get_rectangles_reply_t> shape(xcb_shape_get_rectangles_reply(
            connection_, xcb_shape_get_rectangles(connection_, w, XCB_SHAPE_SK_BOUNDING), nullptr));
        std::vector<Rect> out;
        if (!shape) return out;
        const xcb_rectangle_t* r = xcb_shape_get_rectangles_rectangles(shape.get());
        for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(shape.get()); ++i)
            out.push_back({r[i].x, r[i].y, r[i].x + r[i].width, r[i].y + r[i].height});
        return out;
    }
    // From now on the server tells this program of every window mapped or unmapped on the screen,
    // so that one shown and hidden between two looks is not missed.
    void watch_maps() {
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        sync();
    }
    // Since watch_maps, in order: true for each map of `w`, false for each unmap.
    std::vector<bool> maps_of(xcb_window_t w) {
        sync();
        while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_)) {
            const platform::XcbReply<xcb_generic_event_t> event(raw);
            const std::uint8_t type = event->response_type & 0x7F;
            if (type == XCB_MAP_NOTIFY)
                maps_.emplace_back(reinterpret_cast<const xcb_map_notify_event_t*>(raw)->window, true);
            if (type == XCB_UNMAP_NOTIFY)
                maps_.emplace_back(reinterpret_cast<const xcb_unmap_notify_event_t*>(raw)->window, false);
        }
        std::vector<bool> out;
        for (const auto& [window, mapped] : maps_)
            if (window == w) out.push_back(mapped);
        return out;
    }
    void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }
    xcb_window_t root() const { return root_; }
    // The whole screen, as it was when the connection was made.
    Rect screen_rect() const { return screen_; }

private:
    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    Rect screen_{};
    xcb_window_t compositor_ = 0;
    std::vector<std::pair<xcb_window_t, bool>> maps_;
};

}  // namespace testsupport
