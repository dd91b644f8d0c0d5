#include "platform/clipboard_owner.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/xcb_reply.h"

namespace platform {

struct ClipboardOwner::State {
    xcb_connection_t* c = nullptr;
    xcb_window_t window = 0;
    xcb_atom_t clipboard = 0, targets_atom = 0, incr = 0;
    int wake = -1;
    std::thread thread;

    std::mutex mutex;
    std::vector<std::pair<xcb_atom_t, std::string>> offered;
    Options options;
    // INCR transfers under way: (requestor, property) -> what is left, and its type.
    struct Transfer {
        xcb_atom_t type;
        std::string rest;
    };
    std::map<std::pair<xcb_window_t, xcb_atom_t>, Transfer> transfers;

    void answer(const xcb_selection_request_event_t& request) {
        std::lock_guard lock(mutex);
        if (options.silent) return;
        const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
        if (request.target == targets_atom) {
            std::vector<xcb_atom_t> list{targets_atom};
            for (const auto& [target, bytes] : offered) list.push_back(target);
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                                static_cast<std::uint32_t>(list.size()), list.data());
            notify_selection(c, request, property);
            return;
        }
        for (const auto& [target, bytes] : offered) {
            if (target != request.target) continue;
            if (bytes.size() > options.incr_above) {
                const std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
                const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
                xcb_change_window_attributes(c, request.requestor, XCB_CW_EVENT_MASK, &mask);
                transfers[{request.requestor, property}] = {target, bytes};
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, incr, 32, 1, &size);
            } else {
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, target, 8,
                                    static_cast<std::uint32_t>(bytes.size()), bytes.data());
            }
            notify_selection(c, request, property);
            return;
        }
        notify_selection(c, request, XCB_ATOM_NONE);
    }

    // The requestor deleted the property: the next piece, the empty one last.
    void next_piece(const xcb_property_notify_event_t& event) {
        std::unique_lock lock(mutex);
        const auto it = transfers.find({event.window, event.atom});
        if (it == transfers.end() || event.state != XCB_PROPERTY_DELETE) return;
        if (options.piece_delay.count() > 0) {
            lock.unlock();
            std::this_thread::sleep_for(options.piece_delay);
            lock.lock();
        }
        Transfer& t = it->second;
        const std::size_t n = std::min(t.rest.size(), options.piece);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, event.window, event.atom, t.type, 8,
                            static_cast<std::uint32_t>(n), t.rest.data());
        if (n == 0) transfers.erase(it);
        else t.rest.erase(0, n);
    }

    void run() {
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                const int type = event->response_type & 0x7F;
                if (type == XCB_SELECTION_REQUEST)
                    answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
                else if (type == XCB_PROPERTY_NOTIFY)
                    next_piece(*reinterpret_cast<xcb_property_notify_event_t*>(event));
                std::free(event);
            }
            xcb_flush(c);
            if (xcb_connection_has_error(c)) return;
            pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents != 0) return;
        }
    }
};

ClipboardOwner::ClipboardOwner(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<ClipboardOwner> ClipboardOwner::open(const std::string& display) {
    auto s = std::make_unique<State>();
    s->c = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
    if (xcb_connection_has_error(s->c)) {
        xcb_disconnect(s->c);
        return nullptr;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(s->c)).data;
    s->window = xcb_generate_id(s->c);
    xcb_create_window(s->c, XCB_COPY_FROM_PARENT, s->window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      screen->root_visual, 0, nullptr);
    s->clipboard = intern_atom(s->c, "CLIPBOARD");
    s->targets_atom = intern_atom(s->c, "TARGETS");
    s->incr = intern_atom(s->c, "INCR");
    s->wake = ::eventfd(0, EFD_CLOEXEC);
    if (s->wake < 0) {
        xcb_disconnect(s->c);
        return nullptr;
    }
    State& state = *s;
    s->thread = std::thread([&state] { state.run(); });
    return std::unique_ptr<ClipboardOwner>(new ClipboardOwner(std::move(s)));
}

ClipboardOwner::~ClipboardOwner() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(state_->wake, &one, sizeof one);
    state_->thread.join();
    ::close(state_->wake);
    xcb_disconnect(state_->c);
}

bool ClipboardOwner::copy(std::vector<std::pair<std::string, std::string>> targets, Options options) {
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        s.offered.clear();
        // Pieces of the old content must not land in a requestor's property meanwhile reused for
        // the new one.
        s.transfers.clear();
        for (auto& [name, bytes] : targets) s.offered.emplace_back(intern_atom(s.c, name), std::move(bytes));
        s.options = options;
    }
    xcb_set_selection_owner(s.c, s.window, s.clipboard, XCB_CURRENT_TIME);
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(s.c, xcb_get_selection_owner(s.c, s.clipboard), nullptr);
    const bool owned = reply != nullptr && reply->owner == s.window;
    std::free(reply);
    return owned;
}

}  // namespace platform
