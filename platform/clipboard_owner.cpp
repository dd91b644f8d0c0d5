#include "platform/clipboard_owner.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/utf16.h"
#include "platform/xcb_reply.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long copy() waits for the server's time to take the selection with.
constexpr std::chrono::seconds kTimeWait{2};
// How long the end waits for the server to have read the owner's last answers.
constexpr std::chrono::seconds kEndWait{1};

xcb_window_t selection_owner(xcb_connection_t* c, xcb_atom_t selection) {
    const XcbReply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    return reply ? reply->owner : XCB_NONE;
}

// Reading what the clipboard held, to give it back: each answer may take this long to come (a
// program encodes an image on request), each piece of a value sent in pieces this long after the
// one before, and all of it this long; one value larger than the limit is not kept.
constexpr std::chrono::seconds kKeepAnswerWait{2};
constexpr std::chrono::seconds kKeepPieceWait{1};
constexpr std::chrono::seconds kKeepWait{5};
constexpr std::size_t kKeepLimit = std::size_t{32} << 20;

using Offer = std::vector<std::pair<xcb_atom_t, std::string>>;

// The targets kept of what the clipboard held: its text as programs ask for it (formatted, and
// copied files, are text too), and of its images one type, PNG when offered. A program offering an
// image offers it in a dozen conversions of megabytes each, which nobody would be given back.
constexpr const char* kKeptTextTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "STRING",
                                            "COMPOUND_TEXT", "text/plain", "text/html",
                                            "text/uri-list", "x-special/gnome-copied-files"};
constexpr std::string_view kImagePrefix = "image/";
constexpr std::string_view kPreferredImage = "image/png";

// What the owner of a selection offers, read on a connection of its own as any program reads it,
// as far as it is given back (kKeptTextTargets and one image type): each target served as 8-bit
// data of its own type. Targets refused or answered in another type are left out.
class OfferReader {
public:
    OfferReader(const std::string& display, xcb_atom_t selection) : selection_(selection) {
        c_ = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
        if (xcb_connection_has_error(c_)) return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = create_property_window(c_, screen->root, screen->root_visual);
        property_ = intern_atom(c_, "CORVANE_CLIPBOARD_KEPT");
        incr_ = intern_atom(c_, "INCR");
    }
    ~OfferReader() { xcb_disconnect(c_); }
    OfferReader(const OfferReader&) = delete;
    OfferReader& operator=(const OfferReader&) = delete;

    struct Read {
        Offer offer;
        bool whole = true;  // false: a target kept could not be read, and those after it were not asked
    };
    // Nullopt when the owner did not answer at all in time.
    std::optional<Read> read() {
        if (xcb_connection_has_error(c_)) return std::nullopt;
        until_ = Clock::now() + kKeepWait;
        std::optional<Value> list = convert(intern_atom(c_, "TARGETS"));
        if (broken_) return std::nullopt;
        std::vector<xcb_atom_t> listed;
        if (list && list->format == 32) {
            listed.resize(list->bytes.size() / sizeof(xcb_atom_t));
            std::memcpy(listed.data(), list->bytes.data(), listed.size() * sizeof(xcb_atom_t));
        } else {
            // An owner that does not list its targets is asked for text as old programs offer it.
            for (const char* name : {"UTF8_STRING", "STRING", "COMPOUND_TEXT"}) listed.push_back(intern_atom(c_, name));
        }
        Read read;
        std::size_t total = 0;
        for (const xcb_atom_t target : kept_of(listed)) {
            std::optional<Value> value = convert(target);
            // An owner that stopped answering, or a value too large: what is left is not asked.
            if (broken_) {
                read.whole = false;
                break;
            }
            if (!value || value->type != target || value->format != 8) continue;
            total += value->bytes.size();
            if (total > kKeepLimit) {
                read.whole = false;
                break;
            }
            read.offer.emplace_back(target, std::move(value->bytes));
        }
        if (read.offer.empty() && !read.whole) return std::nullopt;
        return read;
    }

private:
    struct Value {
        xcb_atom_t type = XCB_ATOM_NONE;
        int format = 0;
        std::string bytes;
    };

    // Of the targets listed, those kept, in the order listed, each once.
    std::vector<xcb_atom_t> kept_of(const std::vector<xcb_atom_t>& listed) {
        std::vector<xcb_atom_t> texts;
        for (const char* name : kKeptTextTargets) texts.push_back(intern_atom(c_, name));
        std::vector<xcb_get_atom_name_cookie_t> asked;
        for (const xcb_atom_t target : listed) asked.push_back(xcb_get_atom_name(c_, target));
        std::vector<xcb_atom_t> kept;
        std::optional<xcb_atom_t> image;
        bool preferred = false;
        for (std::size_t i = 0; i < listed.size(); ++i) {
            const XcbReply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c_, asked[i], nullptr));
            const std::string_view name = reply ? std::string_view(xcb_get_atom_name_name(reply.get()),
                                                                   xcb_get_atom_name_name_length(reply.get()))
                                                : std::string_view();
            const xcb_atom_t target = listed[i];
            if (std::find(texts.begin(), texts.end(), target) != texts.end()) {
                if (std::find(kept.begin(), kept.end(), target) == kept.end()) kept.push_back(target);
            } else if (name.starts_with(kImagePrefix) && !preferred) {
                preferred = name == kPreferredImage;
                if (!image || preferred) image = target;
            }
        }
        if (image) kept.push_back(*image);
        return kept;
    }

    // The next event `match` accepts before `deadline`; none (and broken_) when it did not come.
    template <typename Match>
    XcbReply<xcb_generic_event_t> next(Clock::time_point deadline, Match match) {
        deadline = std::min(deadline, until_);
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
                XcbReply<xcb_generic_event_t> owned(event);
                if (match(*event)) return owned;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 || xcb_connection_has_error(c_)) {
                broken_ = true;
                return nullptr;
            }
            pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(left));
        }
    }

    std::optional<Value> take_property() {
        const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            c_, xcb_get_property(c_, 1, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, kKeepLimit / 4 + 1),
            nullptr));
        if (!reply || reply->bytes_after != 0) return std::nullopt;
        Value v;
        v.type = reply->type;
        v.format = reply->format;
        v.bytes.assign(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
        return v;
    }

    // The selection as `target`; nullopt when refused, too large or not answered in time.
    std::optional<Value> convert(xcb_atom_t target) {
        xcb_delete_property(c_, window_, property_);
        xcb_convert_selection(c_, window_, selection_, target, property_, XCB_CURRENT_TIME);
        xcb_flush(c_);
        const auto answer = next(Clock::now() + kKeepAnswerWait, [&](const xcb_generic_event_t& e) {
            if ((e.response_type & 0x7F) != XCB_SELECTION_NOTIFY) return false;
            return reinterpret_cast<const xcb_selection_notify_event_t&>(e).target == target;
        });
        if (!answer || reinterpret_cast<const xcb_selection_notify_event_t&>(*answer).property == XCB_ATOM_NONE)
            return std::nullopt;
        std::optional<Value> value = take_property();
        if (!value || value->type != incr_) return value;
        // Deleting the INCR property asked for the first piece; the empty one ends the value.
        Value whole;
        for (;;) {
            const auto piece = next(Clock::now() + kKeepPieceWait, [&](const xcb_generic_event_t& e) {
                if ((e.response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
                const auto& n = reinterpret_cast<const xcb_property_notify_event_t&>(e);
                return n.window == window_ && n.atom == property_ && n.state == XCB_PROPERTY_NEW_VALUE;
            });
            if (!piece) return std::nullopt;
            std::optional<Value> part = take_property();
            if (!part) return std::nullopt;
            if (part->bytes.empty()) return whole;
            whole.type = part->type;
            whole.format = part->format;
            whole.bytes += part->bytes;
            if (whole.bytes.size() > kKeepLimit) {
                broken_ = true;
                return std::nullopt;
            }
        }
    }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t window_ = 0;
    xcb_atom_t selection_ = 0, property_ = 0, incr_ = 0;
    Clock::time_point until_;  // the end of the whole read
    bool broken_ = false;      // the owner stopped answering, or a value was too large
};

}  // namespace

std::vector<std::pair<std::string, std::string>> ClipboardOwner::text_targets(const std::string& utf8) {
    std::vector<std::pair<std::string, std::string>> targets{{"UTF8_STRING", utf8},
                                                             {"text/plain;charset=utf-8", utf8}};
    const std::u16string units = utf8_to_utf16(utf8);
    std::string latin1;
    bool ascii = true;
    for (const char16_t unit : units) {
        if (unit > 0xFF) return targets;
        ascii = ascii && unit < 0x80;
        latin1 += static_cast<char>(unit);
    }
    // Latin-1 is also compound text as it stands: its initial state is ASCII and Latin-1's upper half.
    targets.emplace_back("STRING", latin1);
    targets.emplace_back("COMPOUND_TEXT", latin1);
    if (ascii) targets.emplace_back("text/plain", latin1);
    return targets;
}

struct ClipboardOwner::State {
    xcb_connection_t* c = nullptr;
    xcb_window_t window = 0;
    xcb_atom_t clipboard = 0, targets_atom = 0, incr = 0, timestamp = 0, text = 0, utf8_string = 0,
               manager_selection = 0, save_targets = 0, multiple = 0, atom_pair = 0, time_property = 0, save_property = 0;
    int wake = -1;
    std::atomic<bool> quit{false};
    std::thread thread;

    mutable std::mutex mutex;
    std::condition_variable changed;
    Offer offered;
    Options options;
    std::string display;
    // What the clipboard held before a text put there for now, as far as it could be read (none:
    // nothing to give back), whether it had an owner, and how much of it was read.
    std::optional<Offer> kept;
    bool kept_had_owner = false;
    Earlier kept_earlier = Earlier::kept;
    std::mutex taking;  // one taking of the selection at a time
    // INCR transfers under way: (requestor, property) -> what is left, and its type.
    struct Transfer {
        xcb_atom_t type;
        std::string rest;
    };
    std::map<std::pair<xcb_window_t, xcb_atom_t>, Transfer> transfers;
    std::optional<xcb_timestamp_t> server_time;  // the last time the server told
    xcb_timestamp_t taken_time = XCB_CURRENT_TIME;
    Clock::time_point taken_at;
    bool owned = false;
    int reads = 0;  // of the content, whole, since it was taken; the manager's not counted
    bool read_awaited = false;  // a paste that its program is still to read
    std::uint32_t paste_client = 0;  // that program (client_of), 0 when not known
    // A paste for now awaits its program's read: what the clipboard held is given back once it
    // is read; by this time unread, the text stays and `unread` is told.
    bool paste_pending = false;
    Clock::time_point read_by;
    std::function<void()> unread;
    std::uint64_t takes = 0;  // of the selection, each one counted
    bool giver_quit = false;
    std::thread giver;  // settles each paste give_back_once_read awaits
    xcb_window_t manager = XCB_NONE;
    enum class Save { none, asked, saved, refused } save = Save::none;
    bool ended = false;

    const std::string* value_of(xcb_atom_t target) const {
        for (const auto& [atom, bytes] : offered)
            if (atom == target) return &bytes;
        return nullptr;
    }
    // The value TEXT stands for, with its type: STRING when offered, else UTF8_STRING.
    const std::string* text_value(xcb_atom_t& type) const {
        for (const xcb_atom_t t : {xcb_atom_t{XCB_ATOM_STRING}, utf8_string}) {
            if (const std::string* v = value_of(t)) {
                type = t;
                return v;
            }
        }
        return nullptr;
    }

    std::vector<xcb_atom_t> listed_targets() const {
        std::vector<xcb_atom_t> list{targets_atom, timestamp, multiple};
        xcb_atom_t type = XCB_ATOM_NONE;
        if (!value_of(text) && text_value(type)) list.push_back(text);
        for (const auto& [target, bytes] : offered) list.push_back(target);
        return list;
    }

    // The client a window belongs to: its resource base.
    std::uint32_t client_of(xcb_window_t w) const { return w & ~xcb_get_setup(c)->resource_id_mask; }

    // The client whose window has the keyboard focus (the program a paste goes to): with the
    // focus on a root or following the pointer, the window under the pointer; 0 when the focus
    // is on no window of a client.
    std::uint32_t focused_client() const {
        const XcbReply<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (!reply || reply->focus == XCB_NONE) return 0;
        xcb_window_t root = reply->focus == XCB_INPUT_FOCUS_POINTER_ROOT
                                ? xcb_setup_roots_iterator(xcb_get_setup(c)).data->root
                                : XCB_NONE;
        for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(c)); screens.rem > 0; xcb_screen_next(&screens))
            if (screens.data->root == reply->focus) root = reply->focus;
        if (root == XCB_NONE) return client_of(reply->focus);
        const XcbReply<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr));
        return pointer && pointer->child != XCB_NONE ? client_of(pointer->child) : 0;
    }

    // A read that the paste waits for: by the program that had the focus when the text was
    // taken, or by any but the manager when that is not known. A clipboard history reading every
    // copy at once is not the program pasting.
    void count_read(xcb_window_t requestor) {
        if (requestor == manager) return;
        if (paste_client != 0 && client_of(requestor) != paste_client) return;
        ++reads;
        changed.notify_all();
    }

    // Puts the selection as `target` into the requestor's property; false when refused.
    bool serve(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property) {
        if (target == targets_atom) {
            const std::vector<xcb_atom_t> list = listed_targets();
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                                static_cast<std::uint32_t>(list.size()), list.data());
            return true;
        }
        if (target == timestamp) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1, &taken_time);
            return true;
        }
        xcb_atom_t type = target;
        const std::string* bytes = value_of(target);
        if (!bytes && target == text) bytes = text_value(type);
        if (!bytes) return false;
        if (bytes->size() > options.incr_above) {
            const std::uint32_t size = static_cast<std::uint32_t>(bytes->size());
            const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &mask);
            transfers[{requestor, property}] = {type, *bytes};
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, incr, 32, 1, &size);
        } else {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, type, 8,
                                static_cast<std::uint32_t>(bytes->size()), bytes->data());
            count_read(requestor);
        }
        return true;
    }

    // The (target, property) pairs of a MULTIPLE request, as the requestor left them.
    std::vector<xcb_atom_t> pairs_of(const xcb_selection_request_event_t& request) const {
        const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            c, xcb_get_property(c, 0, request.requestor, request.property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
            nullptr));
        if (!reply || reply->format != 32) return {};
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        std::vector<xcb_atom_t> pairs(atoms, atoms + xcb_get_property_value_length(reply.get()) / 4);
        pairs.resize(pairs.size() / 2 * 2);
        return pairs;
    }

    void answer(const xcb_selection_request_event_t& request) {
        // Clipboard managers ask for several targets at once.
        std::vector<xcb_atom_t> pairs;
        if (request.target == multiple && request.property != XCB_ATOM_NONE) pairs = pairs_of(request);
        std::lock_guard lock(mutex);
        if (options.silent) return;
        if (request.selection != clipboard || !owned) {
            notify_selection(c, request, XCB_ATOM_NONE);
            return;
        }
        if (request.target == multiple) {
            if (pairs.empty()) {
                notify_selection(c, request, XCB_ATOM_NONE);
                return;
            }
            // A conversion refused has its property named None, as toolkits read it.
            for (std::size_t i = 0; i < pairs.size(); i += 2)
                if (pairs[i] == multiple || !serve(request.requestor, pairs[i], pairs[i + 1])) pairs[i + 1] = XCB_ATOM_NONE;
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, request.property, atom_pair, 32,
                                static_cast<std::uint32_t>(pairs.size()), pairs.data());
            notify_selection(c, request, request.property);
            return;
        }
        const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
        notify_selection(c, request, serve(request.requestor, request.target, property) ? property : xcb_atom_t{XCB_ATOM_NONE});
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
        if (n == 0) {
            transfers.erase(it);
            count_read(event.window);
        } else {
            t.rest.erase(0, n);
        }
    }

    void own_property_changed(const xcb_property_notify_event_t& event) {
        if (event.atom != time_property) return;
        std::lock_guard lock(mutex);
        server_time = event.time;
        changed.notify_all();
    }

    // Another owner took the selection, or we took it anew ourselves: the server knows which.
    void selection_cleared() {
        const bool still = selection_owner(c, clipboard) == window;
        std::lock_guard lock(mutex);
        owned = owned && still;
        changed.notify_all();
    }

    void manager_answered(const xcb_selection_notify_event_t& event) {
        if (event.requestor != window || event.selection != manager_selection) return;
        std::lock_guard lock(mutex);
        if (save != Save::asked) return;
        save = event.property == XCB_ATOM_NONE ? Save::refused : Save::saved;
        changed.notify_all();
    }

    void run() {
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                const int type = event->response_type & 0x7F;
                if (type == XCB_SELECTION_REQUEST) {
                    answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
                } else if (type == XCB_PROPERTY_NOTIFY) {
                    const auto& notify = *reinterpret_cast<xcb_property_notify_event_t*>(event);
                    if (notify.window == window) own_property_changed(notify);
                    else next_piece(notify);
                } else if (type == XCB_SELECTION_CLEAR) {
                    selection_cleared();
                } else if (type == XCB_SELECTION_NOTIFY) {
                    manager_answered(*reinterpret_cast<xcb_selection_notify_event_t*>(event));
                }
                std::free(event);
            }
            xcb_flush(c);
            if (xcb_connection_has_error(c) || quit) break;
            pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t n = ::read(wake, &count, sizeof count);
            }
        }
        std::lock_guard lock(mutex);
        ended = true;
        changed.notify_all();
    }

    // Takes the selection with this offer; `awaited`: a paste that its program is still to read.
    bool take(Offer offer, Options taken_options, bool awaited) {
        const xcb_timestamp_t time = now_on_server();
        const std::uint32_t focused = awaited ? focused_client() : 0;
        {
            std::lock_guard lock(mutex);
            paste_client = focused;
            offered = std::move(offer);
            // Pieces of the old content must not land in a requestor's property meanwhile reused
            // for the new one.
            transfers.clear();
            options = taken_options;
            taken_time = time;
            taken_at = Clock::now();
            reads = 0;
            read_awaited = awaited;
            ++takes;
            save = Save::none;
            owned = true;
        }
        xcb_set_selection_owner(c, window, clipboard, time);
        const bool now_owned = selection_owner(c, clipboard) == window;
        {
            std::lock_guard lock(mutex);
            owned = now_owned;
        }
        poke();
        return now_owned;
    }

    // Whether the paste awaited has been read by its program. With that program not known, any
    // read might be a clipboard history's, and the paste counts as unread.
    bool paste_read() const { return paste_client != 0 && reads > 0; }

    // Offers again what the clipboard held before the text put there for now; with `pending`,
    // only when a give-back is still asked for the text of that take. The caller holds `taking`.
    bool give_back(std::optional<std::uint64_t> pending) {
        std::optional<Offer> before;
        bool had_owner = false;
        {
            std::lock_guard lock(mutex);
            if (pending && (!paste_pending || takes != *pending)) return false;
            paste_pending = false;
            unread = nullptr;
            if (!kept || !owned) return false;
            before = std::exchange(kept, std::nullopt);
            had_owner = kept_had_owner;
        }
        if (!had_owner) {
            // The clipboard had no owner: it has none again.
            xcb_set_selection_owner(c, XCB_NONE, clipboard, now_on_server());
            const bool released = selection_owner(c, clipboard) == XCB_NONE;
            std::lock_guard lock(mutex);
            owned = !released;
            read_awaited = false;
            poke();
            return released;
        }
        return take(std::move(*before), Options(), false);
    }

    // The paste of the take `take`, when it is still awaited and its time has come: read, what the
    // clipboard held is given back; unread while still ours, the text stays, and what to tell is
    // returned; taken by another program, nothing is left to do. The caller holds `taking`.
    std::function<void()> settle_paste(std::uint64_t take) {
        {
            std::lock_guard lock(mutex);
            if (!paste_pending || takes != take) return nullptr;
            if (!paste_read() || !owned) {
                paste_pending = false;
                kept.reset();
                std::function<void()> told = std::exchange(unread, nullptr);
                return owned && !ended ? told : nullptr;
            }
        }
        give_back(take);
        return nullptr;
    }

    // The giver's thread: each paste awaited, once it was read or its time came.
    void give_back_when_read() {
        std::unique_lock lock(mutex);
        const auto due = [&] { return paste_read() || !owned || ended || Clock::now() >= read_by; };
        for (;;) {
            changed.wait(lock, [&] { return giver_quit || paste_pending; });
            if (giver_quit) return;
            if (!due()) {
                // A paste taken meanwhile moves the time: it is looked at anew.
                changed.wait_until(lock, read_by, [&] { return giver_quit || !paste_pending || due(); });
                continue;
            }
            const std::uint64_t take = takes;
            lock.unlock();
            std::function<void()> told;
            {
                std::lock_guard taking_lock(taking);
                told = settle_paste(take);
            }
            if (told) told();
            lock.lock();
        }
    }

    // Another thread's round trip may have taken events off the socket into xcb's queue, where
    // the poll above would not see them.
    void poke() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake, &one, sizeof one);
    }

    // The server's time now, told through a property change of our window (X owners never take
    // a selection at CurrentTime); CurrentTime when it does not come.
    xcb_timestamp_t now_on_server() {
        {
            std::lock_guard lock(mutex);
            server_time.reset();
        }
        xcb_change_property(c, XCB_PROP_MODE_APPEND, window, time_property, XCB_ATOM_INTEGER, 8, 0, nullptr);
        xcb_flush(c);
        std::unique_lock lock(mutex);
        changed.wait_for(lock, kTimeWait, [&] { return server_time.has_value() || ended; });
        return server_time.value_or(XCB_CURRENT_TIME);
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
    s->window = create_property_window(s->c, screen->root, screen->root_visual);
    s->clipboard = intern_atom(s->c, "CLIPBOARD");
    s->targets_atom = intern_atom(s->c, "TARGETS");
    s->incr = intern_atom(s->c, "INCR");
    s->timestamp = intern_atom(s->c, "TIMESTAMP");
    s->text = intern_atom(s->c, "TEXT");
    s->utf8_string = intern_atom(s->c, "UTF8_STRING");
    s->manager_selection = intern_atom(s->c, "CLIPBOARD_MANAGER");
    s->save_targets = intern_atom(s->c, "SAVE_TARGETS");
    s->multiple = intern_atom(s->c, "MULTIPLE");
    s->atom_pair = intern_atom(s->c, "ATOM_PAIR");
    s->time_property = intern_atom(s->c, "CORVANE_CLIPBOARD_TIME");
    s->save_property = intern_atom(s->c, "CORVANE_CLIPBOARD_SAVE");
    s->display = display;
    s->wake = ::eventfd(0, EFD_CLOEXEC);
    if (s->wake < 0) {
        xcb_disconnect(s->c);
        return nullptr;
    }
    State& state = *s;
    s->thread = std::thread([&state] { state.run(); });
    s->giver = std::thread([&state] { state.give_back_when_read(); });
    return std::unique_ptr<ClipboardOwner>(new ClipboardOwner(std::move(s)));
}

ClipboardOwner::~ClipboardOwner() {
    {
        std::lock_guard lock(state_->mutex);
        state_->giver_quit = true;
        state_->changed.notify_all();
    }
    state_->giver.join();
    state_->quit = true;
    state_->poke();
    state_->thread.join();
    ::close(state_->wake);
    // Xorg drops what a client sent last when it sees the connection close first, and under load
    // it often does: the answer to a paste read just now would never reach its program. A round
    // trip, bounded for a server that stopped answering, makes sure it got there.
    State& s = *state_;
    const unsigned int sequence = xcb_get_input_focus(s.c).sequence;
    xcb_flush(s.c);
    const Clock::time_point until = Clock::now() + kEndWait;
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(s.c, sequence, &reply, &error) != 0 || xcb_connection_has_error(s.c)) {
            std::free(reply);
            std::free(error);
            break;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) break;
        pollfd fd{xcb_get_file_descriptor(s.c), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(left));
    }
    xcb_disconnect(s.c);
}

bool ClipboardOwner::copy(std::vector<std::pair<std::string, std::string>> targets, Options options) {
    Offer offered;
    for (auto& [name, bytes] : targets) offered.emplace_back(intern_atom(state_->c, name), std::move(bytes));
    std::lock_guard lock(state_->taking);
    {
        std::lock_guard state_lock(state_->mutex);
        state_->kept.reset();
        state_->paste_pending = false;
        state_->unread = nullptr;
    }
    return state_->take(std::move(offered), options, true);
}

std::optional<ClipboardOwner::Earlier> ClipboardOwner::copy_text_for_now(const std::string& utf8) {
    State& s = *state_;
    std::lock_guard lock(s.taking);
    std::optional<Offer> before;
    bool had_owner = false;
    Earlier earlier = Earlier::kept;
    const xcb_window_t owner = selection_owner(s.c, s.clipboard);
    s.poke();
    if (owner == s.window) {
        std::lock_guard state_lock(s.mutex);
        if (s.paste_pending) {
            // The paste before is still awaited: what it took stays what to give back.
            before = s.kept;
            had_owner = s.kept_had_owner;
            earlier = s.kept_earlier;
        } else {
            before = s.offered;
            had_owner = true;
        }
    } else if (owner == XCB_NONE) {
        before.emplace();
    } else {
        // An owner whose offer had nothing we keep still counts as one.
        had_owner = true;
        if (std::optional<OfferReader::Read> read = OfferReader(s.display, s.clipboard).read()) {
            before = std::move(read->offer);
            if (!read->whole) earlier = Earlier::in_part;
        } else {
            earlier = Earlier::lost;
        }
    }
    Offer offered;
    for (auto& [name, bytes] : text_targets(utf8)) offered.emplace_back(intern_atom(s.c, name), std::move(bytes));
    if (!s.take(std::move(offered), Options(), true)) return std::nullopt;
    std::lock_guard state_lock(s.mutex);
    s.paste_pending = false;
    s.unread = nullptr;
    s.kept = std::move(before);
    s.kept_had_owner = had_owner;
    s.kept_earlier = earlier;
    return earlier;
}

bool ClipboardOwner::give_back() {
    std::lock_guard lock(state_->taking);
    return state_->give_back(std::nullopt);
}

void ClipboardOwner::give_back_once_read(std::chrono::milliseconds bound, std::function<void()> unread) {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    if (!s.owned) return;
    s.paste_pending = true;
    s.read_by = s.taken_at + bound;
    s.unread = std::move(unread);
    s.changed.notify_all();
}

void ClipboardOwner::hand_over(std::chrono::milliseconds bound) {
    State& s = *state_;
    const Clock::time_point deadline = Clock::now() + bound;
    std::uint64_t take = 0;
    {
        // A paste awaited: once its program has read it, the clipboard's earlier content is what
        // stays; unread, the text does.
        std::unique_lock lock(s.mutex);
        if (s.paste_pending)
            s.changed.wait_until(lock, std::min(deadline, s.read_by),
                                 [&] { return !s.paste_pending || s.paste_read() || !s.owned || s.ended; });
        take = s.takes;
    }
    {
        std::lock_guard lock(s.taking);
        // Unread, the text stays, untold: the end may come before the paste's time, and the
        // program may read it yet while the text is served below.
        s.settle_paste(take);
    }
    std::vector<xcb_atom_t> saved;
    {
        std::lock_guard lock(s.mutex);
        if (!s.owned || s.ended) return;
        for (const auto& [target, bytes] : s.offered) saved.push_back(target);
    }
    const xcb_window_t manager = selection_owner(s.c, s.manager_selection);
    s.poke();
    std::unique_lock lock(s.mutex);
    if (manager != XCB_NONE && !saved.empty()) {
        s.manager = manager;
        s.save = State::Save::asked;
        xcb_change_property(s.c, XCB_PROP_MODE_REPLACE, s.window, s.save_property, XCB_ATOM_ATOM, 32,
                            static_cast<std::uint32_t>(saved.size()), saved.data());
        xcb_convert_selection(s.c, s.window, s.manager_selection, s.save_targets, s.save_property, s.taken_time);
        xcb_flush(s.c);
        s.changed.wait_until(lock, deadline, [&] { return s.save != State::Save::asked || s.ended; });
    }
    // A paste just made is still to be read by the program it went to.
    const Clock::time_point read_by = std::min(deadline, s.taken_at + bound);
    if (s.read_awaited)
        s.changed.wait_until(lock, read_by, [&] { return s.reads > 0 || !s.owned || s.ended; });
}

bool ClipboardOwner::saved_by_manager() const {
    std::lock_guard lock(state_->mutex);
    return state_->save == State::Save::saved;
}

}  // namespace platform
