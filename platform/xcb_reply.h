#pragma once
// Owning pointers for what xcb hands out with malloc (replies and events), and the small requests
// several X clients of ours share.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace platform {

struct FreeXcb {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeXcb>;

// The atom of that name, made when missing; XCB_NONE when the server does not answer.
inline xcb_atom_t intern_atom(xcb_connection_t* connection, std::string_view name) {
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    return reply ? reply->atom : XCB_NONE;
}

// A 1x1 input-only window on `root` that is told of changes to its properties: where a selection
// is converted to, or what owns one.
inline xcb_window_t create_property_window(xcb_connection_t* connection, xcb_window_t root, xcb_visualid_t visual) {
    const xcb_window_t window = xcb_generate_id(connection);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, visual,
                      XCB_CW_EVENT_MASK, &events);
    return window;
}

// Tells `request`'s requestor that its conversion is done: the value is in `property`, or there
// is none (XCB_ATOM_NONE).
inline void notify_selection(xcb_connection_t* connection, const xcb_selection_request_event_t& request,
                             xcb_atom_t property) {
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = request.time;
    n.requestor = request.requestor;
    n.selection = request.selection;
    n.target = request.target;
    n.property = property;
    xcb_send_event(connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
}

}  // namespace platform
