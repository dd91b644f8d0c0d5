#pragma once
// Another program reading a selection, as Xlib programs do: it asks the owner for a target into
// a property of its own window and waits, bounded, for the owner's answer. Header-only, so that
// only the binaries that need X link it.

#include <xcb/xcb.h>

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xcb_reply.h"

namespace testsupport {

class SelectionReader {
public:
    explicit SelectionReader(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = platform::create_property_window(c_, screen->root, screen->root_visual);
        property_ = atom("READER_VALUE");
    }
    ~SelectionReader() { xcb_disconnect(c_); }
    SelectionReader(const SelectionReader&) = delete;
    SelectionReader& operator=(const SelectionReader&) = delete;

    xcb_atom_t atom(std::string_view name) { return platform::intern_atom(c_, name); }
    std::string name(xcb_atom_t atom) {
        const platform::XcbReply<xcb_get_atom_name_reply_t> reply(
            xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, atom), nullptr));
        return reply ? std::string(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()))
                     : std::string();
    }

    struct Value {
        std::string type;  // the name of the property's type ("INCR" for a value sent in pieces)
        int format = 0;
        std::string bytes;
    };
    // The owner's answer for `target` within `limit`; nullopt when it refused, there was no
    // owner, or no answer came.
    std::optional<Value> read(std::string_view selection, std::string_view target,
                              std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const xcb_atom_t wanted = atom(target);
        xcb_delete_property(c_, window_, property_);
        xcb_convert_selection(c_, window_, atom(selection), wanted, property_, XCB_CURRENT_TIME);
        xcb_flush(c_);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
                const platform::XcbReply<xcb_generic_event_t> owned(event);
                if ((event->response_type & 0x7F) != XCB_SELECTION_NOTIFY) continue;
                const auto& n = *reinterpret_cast<const xcb_selection_notify_event_t*>(event);
                if (n.target != wanted) continue;
                if (n.property == XCB_ATOM_NONE) return std::nullopt;
                Value value = property();
                if (value.type == "INCR") return pieces(deadline);
                return value;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || xcb_connection_has_error(c_)) return std::nullopt;
            pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(left.count()));
        }
    }
    // The names of the targets the owner lists; empty when it did not answer.
    std::vector<std::string> targets(std::string_view selection) {
        std::vector<std::string> names;
        const std::optional<Value> list = read(selection, "TARGETS");
        if (!list || list->format != 32) return names;
        for (std::size_t at = 0; at + 4 <= list->bytes.size(); at += 4) {
            std::uint32_t a = 0;
            std::memcpy(&a, list->bytes.data() + at, 4);
            names.push_back(name(a));
        }
        return names;
    }
    // The server's time now, as a property change tells it.
    xcb_timestamp_t server_time() {
        const xcb_atom_t stamp = atom("READER_TIME");
        xcb_change_property(c_, XCB_PROP_MODE_APPEND, window_, stamp, XCB_ATOM_INTEGER, 8, 0, nullptr);
        xcb_flush(c_);
        while (xcb_generic_event_t* event = xcb_wait_for_event(c_)) {
            const platform::XcbReply<xcb_generic_event_t> owned(event);
            const auto* n = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY && n->atom == stamp) return n->time;
        }
        return XCB_CURRENT_TIME;
    }

    // Shows the reader's window and gives it the keyboard focus, as the program a paste goes to.
    void take_focus() {
        xcb_map_window(c_, window_);
        xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
        platform::XcbReply<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }

    // Whether the selection has an owner.
    bool owned(std::string_view selection) { return owner(selection) != XCB_NONE; }
    // The selection owner's window; XCB_NONE for none.
    xcb_window_t owner(std::string_view selection) {
        const platform::XcbReply<xcb_get_selection_owner_reply_t> reply(
            xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, atom(selection)), nullptr));
        return reply ? reply->owner : XCB_NONE;
    }

private:
    // A value sent in pieces: each a new value of the property, read and deleted; the empty one
    // ends it.
    std::optional<Value> pieces(std::chrono::steady_clock::time_point deadline) {
        Value whole;
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
                const platform::XcbReply<xcb_generic_event_t> owned(event);
                const auto* n = reinterpret_cast<const xcb_property_notify_event_t*>(event);
                if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY || n->atom != property_ ||
                    n->state != XCB_PROPERTY_NEW_VALUE)
                    continue;
                Value part = property();
                if (part.bytes.empty()) return whole;
                whole.type = part.type;
                whole.format = part.format;
                whole.bytes += part.bytes;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || xcb_connection_has_error(c_)) return std::nullopt;
            pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(left.count()));
        }
    }

    Value property() {
        const platform::XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            c_, xcb_get_property(c_, 1, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr));
        Value v;
        if (!reply) return v;
        v.type = name(reply->type);
        v.format = reply->format;
        v.bytes.assign(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
        return v;
    }

    xcb_connection_t* c_;
    xcb_window_t window_ = 0;
    xcb_atom_t property_ = 0;
};

}  // namespace testsupport
