#include "platform/desktop/message_box.h"

#include <cairo-xcb.h>
#include <pango/pangocairo.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "platform/desktop/x11_desktop.h"
#include "platform/desktop/x11_monitors.h"
#include "platform/desktop_input.h"
#include "platform/unique_fd.h"
#include "platform/utf16.h"
#include "platform/xcb_reply.h"

namespace platform::desktop {
namespace {

constexpr std::uint32_t kReturn = 0xff0d;
constexpr std::uint32_t kEscape = 0xff1b;

xcb_visualtype_t* root_visual(xcb_screen_t* screen) {
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem > 0; xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0; xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id == screen->root_visual) return visuals.data;
        }
    }
    return nullptr;
}

// The smallest box, the size of one that holds a line or four; a longer text makes it taller,
// and one too tall for the monitor wider, up to kBoxMaxWidth.
constexpr int kBoxWidth = 360;
constexpr int kBoxHeight = 150;
constexpr int kBoxMaxWidth = 640;
constexpr std::string_view kBoxClass = kMessageBoxClass;
constexpr int kButtonWidth = 88;
constexpr int kButtonHeight = 30;
// The text's top, its right margin, and the room under it that holds the button.
constexpr int kTextTop = 20;
constexpr int kTextRight = 20;
constexpr int kTextBelow = 70;
constexpr std::uint32_t kKeypadEnter = 0xff8d;

// The icon's disc: its left edge and top, and its diameter.
constexpr double kIconLeft = 20;
constexpr double kIconTop = 20;
constexpr double kIconSize = 32;

// Room kept for a window manager's frame that does not say how large it is: a title bar above and
// a border around.
constexpr int kFrameMarginTop = 40;
constexpr int kFrameMargin = 8;
// How long a window manager is given to say how large its frame is.
constexpr std::chrono::milliseconds kFrameWait{1000};

// The sizes above are for 96 dpi; the box follows Xft.dpi as the other windows do.
int scaled(double size, double scale) { return static_cast<int>(std::lround(size * scale)); }

int box_text_left(MessageBoxIcon icon, double scale) {
    // The text starts right of the icon when there is one.
    return scaled(icon == MessageBoxIcon::none ? 20 : kIconLeft + kIconSize + 14, scale);
}

// The OK button's rectangle in a box of that size: its bottom right corner.
Rect box_button(int width, int height, double scale) {
    const int left = width - scaled(20 + kButtonWidth, scale);
    const int top = height - scaled(16 + kButtonHeight, scale);
    return {left, top, left + scaled(kButtonWidth, scale), top + scaled(kButtonHeight, scale)};
}

// A disc with a white mark, as the desktop's message boxes draw theirs: blue with an "i" for
// information, red with a cross for an error.
void draw_icon(cairo_t* cr, MessageBoxIcon icon, double scale) {
    if (icon == MessageBoxIcon::none) return;
    cairo_save(cr);
    cairo_scale(cr, scale, scale);
    const double r = kIconSize / 2;
    const double cx = kIconLeft + r;
    const double cy = kIconTop + r;
    if (icon == MessageBoxIcon::error) cairo_set_source_rgb(cr, 0.82, 0.13, 0.15);
    else cairo_set_source_rgb(cr, 0.10, 0.40, 0.80);
    cairo_arc(cr, cx, cy, r, 0, 2 * 3.14159265358979);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 3);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    if (icon == MessageBoxIcon::error) {
        cairo_move_to(cr, cx - 6, cy - 6);
        cairo_line_to(cr, cx + 6, cy + 6);
        cairo_move_to(cr, cx + 6, cy - 6);
        cairo_line_to(cr, cx - 6, cy + 6);
        cairo_stroke(cr);
    } else {
        cairo_arc(cr, cx, cy - 8, 2, 0, 2 * 3.14159265358979);
        cairo_fill(cr);
        cairo_move_to(cr, cx, cy - 2);
        cairo_line_to(cr, cx, cy + 8);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

// The box's text in its font, wrapped to `width` pixels: by word, and by character where a word
// (a long path) is wider than a line, with no hyphen added that the text does not hold.
PangoLayout* box_text_layout(cairo_t* cr, int width, double scale) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Sans");
    pango_font_description_set_size(font, scaled(11 * PANGO_SCALE, scale));
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_width(layout, width * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_insert_hyphens_new(FALSE));
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
    return layout;
}

// The text's layout in a box `width` pixels wide, with the box's text in it.
PangoLayout* box_text(cairo_t* cr, const std::string& text, int width, MessageBoxIcon icon, double scale) {
    PangoLayout* layout =
        box_text_layout(cr, width - scaled(kTextRight, scale) - box_text_left(icon, scale), scale);
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    return layout;
}

void draw_box(cairo_t* cr, const MessageBoxLayout& box, MessageBoxIcon icon) {
    const double scale = box.scale;
    cairo_set_source_rgb(cr, 0.97, 0.97, 0.97);
    cairo_paint(cr);
    draw_icon(cr, icon, scale);
    PangoLayout* layout = box_text(cr, box.text, box.width, icon, scale);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_move_to(cr, box_text_left(icon, scale), scaled(kTextTop, scale));
    pango_cairo_show_layout(cr, layout);
    const Rect button = box_button(box.width, box.height, scale);
    cairo_set_source_rgb(cr, 0.85, 0.87, 0.9);
    cairo_rectangle(cr, button.left, button.top, button.width(), button.height());
    cairo_fill(cr);
    pango_layout_set_width(layout, button.width() * PANGO_SCALE);
    pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    pango_layout_set_text(layout, "确定", -1);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_move_to(cr, button.left, button.top + scaled(6, scale));
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

// Where the box goes: the work area of the monitor that holds the pointer, which is where the
// user is looking (a box on the primary monitor may be on a screen that nobody watches); the
// primary monitor's when the pointer is on none, the screen's without RandR's monitors.
Rect box_monitor_area(xcb_connection_t* c, xcb_screen_t* screen) {
    bool randr_monitors = false;
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (randr != nullptr && randr->present != 0) {
        XcbReply<xcb_randr_query_version_reply_t> version(
            xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
        randr_monitors = version && (version->major_version > 1 || version->minor_version >= 5);
    }
    const std::vector<Monitor> monitors = read_monitors(c, *screen, randr_monitors);
    const auto primary = std::find_if(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.primary; });
    Rect chosen = primary->work_area;
    XcbReply<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(c, xcb_query_pointer(c, screen->root), nullptr));
    if (pointer && pointer->same_screen != 0) {
        for (const Monitor& m : monitors) {
            if (pointer->root_x >= m.bounds.left && pointer->root_x < m.bounds.right && pointer->root_y >= m.bounds.top &&
                pointer->root_y < m.bounds.bottom) {
                chosen = m.work_area;
                break;
            }
        }
    }
    return chosen;
}

bool window_manager_runs(xcb_connection_t* c, xcb_atom_t selection) {
    XcbReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    return owner && owner->owner != XCB_NONE;
}

struct BoxAtoms {
    xcb_atom_t protocols = XCB_NONE;
    xcb_atom_t delete_window = XCB_NONE;
};

// What a window manager reads of the box: its title and class, that it takes its close button as
// a message instead of being killed with its connection, and that its size is fixed (a maximised
// box would show its drawing in a corner of an empty window).
BoxAtoms describe_box(xcb_connection_t* c, xcb_window_t box, const std::string& title, const Rect& place) {
    const int width = place.width();
    const int height = place.height();
    const BoxAtoms atoms{intern_atom(c, "WM_PROTOCOLS"), intern_atom(c, "WM_DELETE_WINDOW")};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, box, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    // Its instance and class names, each ending with a NUL.
    std::string wm_class;
    for (int i = 0; i < 2; ++i) wm_class.append(kBoxClass).push_back('\0');
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, box, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(wm_class.size()), wm_class.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, box, atoms.protocols, XCB_ATOM_ATOM, 32, 1,
                        &atoms.delete_window);
    // WM_SIZE_HINTS: flags (program position and size, minimum and maximum size), then the
    // position, the size, the minimum and the maximum size; the rest unused.
    constexpr std::uint32_t kPosition = 4, kSize = 8, kMinSize = 16, kMaxSize = 32;
    std::uint32_t hints[18] = {kPosition | kSize | kMinSize | kMaxSize};
    hints[1] = static_cast<std::uint32_t>(place.left);
    hints[2] = static_cast<std::uint32_t>(place.top);
    hints[3] = hints[5] = hints[7] = static_cast<std::uint32_t>(width);
    hints[4] = hints[6] = hints[8] = static_cast<std::uint32_t>(height);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, box, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    return atoms;
}

// The box's answer to one event, when the event answers it.
std::optional<int> box_answer(xcb_connection_t* c, xcb_window_t box, const BoxAtoms& atoms, const Rect& button,
                              const xcb_generic_event_t* event) {
    switch (event->response_type & 0x7F) {
        case XCB_CLIENT_MESSAGE: {
            // The window manager's close button: the one button the box has.
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
            if (message->type == atoms.protocols && message->format == 32 &&
                message->data.data32[0] == atoms.delete_window)
                return 1;
            return std::nullopt;
        }
        case XCB_MAP_NOTIFY:
            xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, box, XCB_CURRENT_TIME);
            xcb_flush(c);
            return std::nullopt;
        case XCB_BUTTON_PRESS: {
            // The left button only: the wheel and the other buttons click nothing.
            const auto* press = reinterpret_cast<const xcb_button_press_event_t*>(event);
            if (press->detail == XCB_BUTTON_INDEX_1 && press->event_x >= button.left && press->event_x < button.right &&
                press->event_y >= button.top && press->event_y < button.bottom)
                return 1;
            return std::nullopt;
        }
        case XCB_KEY_PRESS: {
            const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
            XcbReply<xcb_get_keyboard_mapping_reply_t> map(
                xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, press->detail, 1), nullptr));
            const xcb_keysym_t sym = map ? xcb_get_keyboard_mapping_keysyms(map.get())[0] : 0;
            if (sym == kReturn || sym == kKeypadEnter || sym == kEscape || sym == ' ') return 1;
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

// A cairo surface on a window of a connection that ends after it. Cairo keeps a device for each
// connection, found by the connection's address, until the device is finished: one left behind
// would be taken for a later connection that malloc puts at the same address.
class ConnectionSurface {
public:
    ConnectionSurface(xcb_connection_t* c, xcb_window_t window, xcb_visualtype_t* visual, int width, int height)
        : surface_(cairo_xcb_surface_create(c, window, visual, width, height)) {}
    ~ConnectionSurface() {
        cairo_device_t* device = cairo_device_reference(cairo_surface_get_device(surface_));
        cairo_surface_destroy(surface_);
        cairo_device_finish(device);
        cairo_device_destroy(device);
    }
    ConnectionSurface(const ConnectionSurface&) = delete;
    ConnectionSurface& operator=(const ConnectionSurface&) = delete;

    cairo_surface_t* get() const { return surface_; }

private:
    cairo_surface_t* surface_;
};

// The frame a window manager puts around the box: as it says when asked, else the margins kept
// for one; none without a window manager.
struct FrameExtents {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
};

// Asks the window manager the frame it will give the box, which is not mapped yet, and waits a
// while for the answer in the box's _NET_FRAME_EXTENTS; the box takes property events. A frame of
// nothing counts only when no other answer follows: a window manager that is late to forget an
// earlier box whose window had the same id clears that window's frame.
FrameExtents frame_extents(xcb_connection_t* c, xcb_window_t root, xcb_window_t box, double scale) {
    const xcb_atom_t extents = intern_atom(c, "_NET_FRAME_EXTENTS");
    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = box;
    request.type = intern_atom(c, "_NET_REQUEST_FRAME_EXTENTS");
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&request));
    xcb_flush(c);
    std::optional<FrameExtents> none;  // an answer of no frame
    const auto deadline = std::chrono::steady_clock::now() + kFrameWait;
    for (;;) {
        while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
            const XcbReply<xcb_generic_event_t> event(raw);
            const auto* changed = reinterpret_cast<const xcb_property_notify_event_t*>(raw);
            if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY || changed->window != box ||
                changed->atom != extents)
                continue;
            XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
                c, xcb_get_property(c, 0, box, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr));
            if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16) continue;
            const auto* sizes = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
            const auto size = [](std::uint32_t value) { return static_cast<int>(std::min<std::uint32_t>(value, 4096)); };
            const FrameExtents frame{size(sizes[0]), size(sizes[1]), size(sizes[2]), size(sizes[3])};
            if (frame.left + frame.right + frame.top + frame.bottom > 0) return frame;
            none = frame;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || xcb_connection_has_error(c)) break;
        pollfd ready{xcb_get_file_descriptor(c), POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    }
    if (none) return *none;
    return {scaled(kFrameMargin, scale), scaled(kFrameMargin, scale), scaled(kFrameMarginTop, scale),
            scaled(kFrameMargin, scale)};
}

// The display DISPLAY names, on a connection of the box's own.
struct BoxDisplay {
    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> connection{nullptr, &xcb_disconnect};
    int screen_number = 0;
    xcb_screen_t* screen = nullptr;
    xcb_visualtype_t* visual = nullptr;
};

std::optional<BoxDisplay> open_box_display() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr) return std::nullopt;
    BoxDisplay display;
    display.connection.reset(xcb_connect(name, &display.screen_number));
    xcb_connection_t* c = display.connection.get();
    if (xcb_connection_has_error(c)) return std::nullopt;
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < display.screen_number && roots.rem > 1; ++i) xcb_screen_next(&roots);
    display.screen = roots.data;
    display.visual = root_visual(display.screen);
    if (display.visual == nullptr) return std::nullopt;
    return display;
}

// Where the box goes: centred with its frame on one monitor, and as large as its text needs
// within that monitor less the frame. The place is the frame's top left corner, where a window
// manager puts it (and the box's own without one), and the box's size.
Rect place_box(const MessageBoxLayout& layout, const Rect& area, const FrameExtents& frame) {
    const int width = layout.width + frame.left + frame.right;
    const int height = layout.height + frame.top + frame.bottom;
    const int left = area.left + std::max(0, (area.width() - width) / 2);
    const int top = area.top + std::max(0, (area.height() - height) / 2);
    return {left, top, left + layout.width, top + layout.height};
}

// The box drawn once, apart from the window, to be only painted there: text drawn on a connection
// keeps its glyphs in fonts that every connection shares, and finishing one connection frees the
// glyphs of the others, whose lists of glyphs to free cairo then loses once they fill.
std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> draw_picture(const MessageBoxLayout& layout,
                                                                         MessageBoxIcon icon) {
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> picture(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, layout.width, layout.height), &cairo_surface_destroy);
    cairo_t* drawing = cairo_create(picture.get());
    draw_box(drawing, layout, icon);
    cairo_destroy(drawing);
    cairo_surface_flush(picture.get());
    return picture;
}

void paint(xcb_connection_t* c, cairo_surface_t* window, cairo_surface_t* picture) {
    cairo_t* cr = cairo_create(window);
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(window);
    xcb_flush(c);
}

// A shown box and what its wait reads.
struct ShownBox {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = XCB_NONE;
    xcb_window_t window = XCB_NONE;
    xcb_atom_t window_manager = XCB_NONE;  // the selection a window manager holds
    BoxAtoms atoms;
    Rect button;
    cairo_surface_t* picture = nullptr;
    cairo_surface_t* surface = nullptr;
};

// Without a window manager nobody else gives the focus on: a box still showing takes it when the
// focus falls to nobody, so that the keys answer it rather than whatever is under the pointer.
void take_fallen_focus(const ShownBox& box, const xcb_focus_in_event_t& focus) {
    if (focus.event != box.root ||
        (focus.detail != XCB_NOTIFY_DETAIL_POINTER_ROOT && focus.detail != XCB_NOTIFY_DETAIL_NONE) ||
        window_manager_runs(box.connection, box.window_manager))
        return;
    xcb_set_input_focus(box.connection, XCB_INPUT_FOCUS_POINTER_ROOT, box.window, XCB_CURRENT_TIME);
    xcb_flush(box.connection);
}

// Reads the box's events until it is answered, closed or destroyed, or `stop` comes: its result,
// and whether another program destroyed it.
std::pair<std::optional<int>, bool> wait_for_answer(const ShownBox& box, std::stop_token stop) {
    xcb_connection_t* c = box.connection;
    // The wait watches the connection and the stop request together.
    const UniqueFd stopped(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    const std::stop_callback wake_on_stop(stop, [&stopped] {
        const std::uint64_t one = 1;
        (void)!::write(stopped.get(), &one, sizeof one);
    });
    bool shown = false;
    for (;;) {
        xcb_generic_event_t* raw = xcb_poll_for_event(c);
        if (raw == nullptr) {
            // The display went away, or a program closed the connection of the box it showed.
            if (xcb_connection_has_error(c)) return {shown ? std::optional<int>(0) : std::nullopt, false};
            if (stop.stop_requested()) return {0, false};
            pollfd ready[] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {stopped.get(), POLLIN, 0}};
            if (::poll(ready, stopped ? 2 : 1, -1) < 0 && errno != EINTR) return {std::nullopt, false};
            continue;
        }
        const XcbReply<xcb_generic_event_t> event(raw);
        switch (event->response_type & 0x7F) {
            case XCB_DESTROY_NOTIFY:
                // Another program destroyed the box: nobody can answer it any more.
                if (reinterpret_cast<const xcb_destroy_notify_event_t*>(raw)->window == box.window) return {0, true};
                continue;
            case XCB_FOCUS_IN:
                if (shown) take_fallen_focus(box, *reinterpret_cast<const xcb_focus_in_event_t*>(raw));
                continue;
            case XCB_EXPOSE:
                paint(c, box.surface, box.picture);
                continue;
            case XCB_MAP_NOTIFY:
                shown = true;
                break;
            default:
                break;
        }
        if (const std::optional<int> answer = box_answer(c, box.window, box.atoms, box.button, raw)) return {answer, false};
    }
}

// Makes the box's window, not mapped yet, as large as its text needs and placed with room for a
// window manager's frame, and tells the window manager what it is: its layout.
MessageBoxLayout create_box(ShownBox& box, const BoxDisplay& display, const std::u16string& text,
                            const std::u16string& caption, MessageBoxIcon icon) {
    xcb_connection_t* c = display.connection.get();
    xcb_screen_t* screen = display.screen;
    box.connection = c;
    box.root = screen->root;
    box.window = xcb_generate_id(c);
    box.window_manager = intern_atom(c, "WM_S" + std::to_string(display.screen_number));
    const std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS |
                                                             XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                                             XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, box.window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    const double scale = read_scale(c, screen->root);
    const FrameExtents frame =
        window_manager_runs(c, box.window_manager) ? frame_extents(c, screen->root, box.window, scale) : FrameExtents{};
    const Rect area = box_monitor_area(c, screen);
    const Rect room{area.left + frame.left, area.top + frame.top, area.right - frame.right, area.bottom - frame.bottom};
    const MessageBoxLayout layout = message_box_layout(text, icon, room, scale);
    const Rect place = place_box(layout, area, frame);
    const std::uint32_t geometry[] = {static_cast<std::uint32_t>(place.left), static_cast<std::uint32_t>(place.top),
                                      static_cast<std::uint32_t>(place.width()),
                                      static_cast<std::uint32_t>(place.height())};
    xcb_configure_window(c, box.window,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         geometry);
    box.atoms = describe_box(c, box.window, utf16_to_utf8(caption), place);
    box.button = box_button(layout.width, layout.height, scale);
    return layout;
}

}  // namespace

MessageBoxLayout message_box_layout(const std::u16string& text, MessageBoxIcon icon, const Rect& area, double scale) {
    const std::string whole = utf16_to_utf8(text);
    const std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1), &cairo_surface_destroy);
    cairo_t* cr = cairo_create(surface.get());
    const int least_width = scaled(kBoxWidth, scale);
    const int least_height = scaled(kBoxHeight, scale);
    // The box's height at that width for that text.
    const auto height_for = [&](int width, const std::string& shown) {
        PangoLayout* layout = box_text(cr, shown, width, icon, scale);
        int text_width = 0;
        int text_height = 0;
        pango_layout_get_pixel_size(layout, &text_width, &text_height);
        g_object_unref(layout);
        return std::max(least_height, scaled(kTextTop, scale) + text_height + scaled(kTextBelow, scale));
    };
    const int most_width = std::max(least_width, std::min(scaled(kBoxMaxWidth, scale), area.width()));
    const int most_height = std::max(least_height, area.height());
    MessageBoxLayout box{least_width, height_for(least_width, whole), whole, {}, scale};
    if (box.height > most_height) {
        box.width = most_width;
        box.height = height_for(most_width, whole);
    }
    if (box.height > most_height) {
        // Even the widest box is too short: it shows as much as fits and an ellipsis after it, so
        // that the cut shows.
        std::vector<std::size_t> starts;  // where each character starts
        for (std::size_t i = 0; i < whole.size(); ++i)
            if ((static_cast<unsigned char>(whole[i]) & 0xC0) != 0x80) starts.push_back(i);
        const auto first = [&](std::size_t characters) {
            std::string shown = whole.substr(0, characters < starts.size() ? starts[characters] : whole.size());
            while (!shown.empty() && std::strchr(" \t\r\n", shown.back()) != nullptr) shown.pop_back();
            return shown + "…";
        };
        std::size_t fits = 0;
        std::size_t too_many = starts.size();
        while (too_many - fits > 1) {
            const std::size_t middle = fits + (too_many - fits) / 2;
            if (height_for(box.width, first(middle)) <= most_height) fits = middle;
            else too_many = middle;
        }
        box.text = first(fits);
        box.height = std::min(most_height, height_for(box.width, box.text));
    }
    PangoLayout* layout = box_text(cr, box.text, box.width, icon, scale);
    for (GSList* line = pango_layout_get_lines_readonly(layout); line != nullptr; line = line->next) {
        const auto* shown = static_cast<const PangoLayoutLine*>(line->data);
        box.lines.push_back(box.text.substr(static_cast<std::size_t>(shown->start_index),
                                            static_cast<std::size_t>(shown->length)));
    }
    g_object_unref(layout);
    cairo_destroy(cr);
    return box;
}

std::optional<int> show_error_box(const std::u16string& text, const std::u16string& caption, std::stop_token stop,
                                  MessageBoxIcon icon) {
    // A box of its own connection, so that typing elsewhere never waits for the click.
    const std::optional<BoxDisplay> display = open_box_display();
    if (!display) return std::nullopt;
    xcb_connection_t* c = display->connection.get();
    ShownBox box;
    const MessageBoxLayout layout = create_box(box, *display, text, caption, icon);
    // The focus falling to nobody, as when another box that had it closes.
    const std::uint32_t root_events = XCB_EVENT_MASK_FOCUS_CHANGE;
    xcb_change_window_attributes(c, box.root, XCB_CW_EVENT_MASK, &root_events);
    auto picture = draw_picture(layout, icon);
    xcb_map_window(c, box.window);
    xcb_flush(c);

    std::optional<ConnectionSurface> surface(std::in_place, c, box.window, display->visual, layout.width,
                                             layout.height);
    box.picture = picture.get();
    box.surface = surface->get();
    const auto [result, destroyed] = wait_for_answer(box, std::move(stop));
    // The picture first: the connection may keep a copy of it.
    picture.reset();
    surface.reset();
    if (!destroyed) xcb_destroy_window(c, box.window);
    xcb_flush(c);
    return result;
}

}  // namespace platform::desktop
