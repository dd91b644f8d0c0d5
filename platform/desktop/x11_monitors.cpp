/*
 * Asks the X server for its monitors through RandR, falls back to one monitor the size of the root
 * window, and then narrows each monitor's work area by root window properties. Every monitor
 * starts with its work area equal to its bounds, so a missing or unusable property leaves it
 * whole. The list returned has at least one entry, and at least one is primary.
 */
#include "platform/desktop/x11_monitors.h"

#include <xcb/randr.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "platform/xcb_reply.h"

namespace platform::desktop {
namespace {

// An empty result stands for a failed request, an absent property or one not in 32-bit units. The
// request's length of 1024 counts 4-byte units, while the reply's length is in bytes, hence the
// division by 4.
std::vector<std::uint32_t> root_cardinals(xcb_connection_t* c, xcb_window_t root, std::string_view name) {
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, intern_atom(c, name), XCB_ATOM_CARDINAL, 0, 1024), nullptr));
    if (!reply || reply->format != 32) return {};
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    return {values, values + xcb_get_property_value_length(reply.get()) / 4};
}

}  // namespace

std::vector<Monitor> read_monitors(xcb_connection_t* c, const xcb_screen_t& screen, bool randr_monitors) {
    std::vector<Monitor> out;
    if (randr_monitors) {
        XcbReply<xcb_randr_get_monitors_reply_t> reply(
            xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, screen.root, 1), nullptr));
        if (reply) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
                 xcb_randr_monitor_info_next(&it)) {
                const xcb_randr_monitor_info_t& m = *it.data;
                // A monitor without area is skipped; if that empties the list, the root window
                // steps in below.
                if (m.width == 0 || m.height == 0) continue;
                // Right and bottom are sums, not sizes: x 1920 with width 1280 spans 1920 to 3200.
                const Rect bounds{m.x, m.y, m.x + m.width, m.y + m.height};
                out.push_back({bounds, bounds, m.primary != 0});
            }
        }
    }
    if (out.empty()) {
        // The root's size now: the connection's setup tells only the size it had then.
        XcbReply<xcb_get_geometry_reply_t> root_geometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, screen.root), nullptr));
        const Rect bounds{0, 0, root_geometry ? root_geometry->width : screen.width_in_pixels,
                          root_geometry ? root_geometry->height : screen.height_in_pixels};
        out.push_back({bounds, bounds, true});
    }
    if (std::none_of(out.begin(), out.end(), [](const Monitor& m) { return m.primary; })) out.front().primary = true;
    // The work area of the current virtual desktop, cut to each monitor.
    const std::vector<std::uint32_t> current = root_cardinals(c, screen.root, "_NET_CURRENT_DESKTOP");
    const std::vector<std::uint32_t> areas = root_cardinals(c, screen.root, "_NET_WORKAREA");
    const std::size_t index = current.empty() ? 0 : current[0];
    // Each desktop takes four numbers: left, top, width and height. With 8 numbers and desktop 1,
    // 1 < 2 holds and its area starts at areas[4]; an index past the list leaves the work areas as
    // they are.
    if (index < areas.size() / 4) {
        const std::uint32_t* a = &areas[index * 4];
        // Any window may write the property: its values are taken as far as a coordinate goes.
        const auto coordinate = [](std::int64_t v) {
            return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, INT32_MAX));
        };
        // The sums are made in 64 bits, so that a huge width is cut to INT32_MAX instead of
        // wrapping round to a small number.
        const Rect area{coordinate(a[0]), coordinate(a[1]), coordinate(std::int64_t{a[0]} + a[2]),
                        coordinate(std::int64_t{a[1]} + a[3])};
        for (Monitor& m : out) {
            const Rect work{std::max(m.bounds.left, area.left), std::max(m.bounds.top, area.top),
                            std::min(m.bounds.right, area.right), std::min(m.bounds.bottom, area.bottom)};
            // An area that misses this monitor gives an empty cut, and the monitor keeps its full
            // bounds.
            if (!work.empty()) m.work_area = work;
        }
    }
    return out;
}

}  // namespace platform::desktop
