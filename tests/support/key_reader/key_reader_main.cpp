// An X client that reads keys as Xlib programs do: each key press looked up through Xlib's own
// input method in the event's state (group, Shift, Caps Lock), its text appended to a file. With a
// delay, each event is looked up only that long after it arrived, as a busy program does. A key
// that moves the focus or sends (Tab, Return) is written as its name in angle brackets. Ctrl+V
// pastes the clipboard's text. "fresh" makes it a program whose first lookup is of the first key
// typed into it, as one just started reads its keyboard only then, with Xlib's default input method.
//
// corvane-key-reader OUT [LATE_MS [fresh]]: OUT.ready appears once the window has the focus.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

void append(const std::string& path, const char* bytes, std::size_t n) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return;
    for (std::size_t done = 0; done < n;) {
        const ssize_t w = write(fd, bytes + done, n - done);
        if (w <= 0) break;
        done += static_cast<std::size_t>(w);
    }
    close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string out = argv[1];
    const auto late = std::chrono::milliseconds(argc > 2 ? std::atoi(argv[2]) : 0);
    const bool fresh = argc > 3 && std::strcmp(argv[3], "fresh") == 0;
    std::setlocale(LC_ALL, "C.UTF-8");
    // Fresh, it keeps Xlib's own input method, as a program started with no XMODIFIERS does.
    if (fresh) unsetenv("XMODIFIERS");
    XSetLocaleModifiers(fresh ? "" : "@im=none");
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 1;
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
    XSelectInput(display, window, KeyPressMask | KeyReleaseMask | StructureNotifyMask | FocusChangeMask);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom pasted = XInternAtom(display, "CORVANE_PASTED", False);
    XStoreName(display, window, "key reader");
    XMapWindow(display, window);
    XIM im = XOpenIM(display, nullptr, nullptr, nullptr);
    XIC ic = im != nullptr ? XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, window,
                                       XNFocusWindow, window, nullptr)
                           : nullptr;
    if (ic == nullptr) return 1;
    std::deque<std::pair<Clock::time_point, XEvent>> queued;
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            queued.emplace_back(Clock::now(), event);
        }
        if (queued.empty() || queued.front().first + late > Clock::now()) {
            pollfd p{ConnectionNumber(display), POLLIN, 0};
            poll(&p, 1, 5);
            continue;
        }
        XEvent event = queued.front().second;
        queued.pop_front();
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
        } else if (event.type == MapNotify) {
            XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
        } else if (event.type == FocusIn) {
            XSetICFocus(ic);
            // Xlib reads the keyboard on its first lookup; a toolkit has read it by the time it
            // shows a window, so this client does so too unless it is to be fresh.
            if (!fresh) {
                XKeyEvent probe{};
                probe.type = KeyPress;
                probe.display = display;
                probe.window = window;
                probe.keycode = XKeysymToKeycode(display, XK_space);
                char ignored[8];
                XLookupString(&probe, ignored, sizeof ignored, nullptr, nullptr);
            }
            append(out + ".ready", "", 0);
        } else if (event.type == SelectionNotify) {
            if (event.xselection.property == None) continue;
            Atom type = None;
            int format = 0;
            unsigned long n = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display, window, pasted, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n,
                                   &after, &data) == Success &&
                data != nullptr) {
                if (type == utf8 && format == 8) append(out, reinterpret_cast<const char*>(data), n);
                XFree(data);
            }
        } else if (event.type == KeyPress && !XFilterEvent(&event, None)) {
            char text[64];
            KeySym keysym = NoSymbol;
            Status status = 0;
            const int n = Xutf8LookupString(ic, &event.xkey, text, sizeof text, &keysym, &status);
            if ((event.xkey.state & ControlMask) != 0 && (keysym == XK_v || keysym == XK_V)) {
                XConvertSelection(display, clipboard, utf8, pasted, window, event.xkey.time);
            } else if (keysym == XK_Tab || keysym == XK_ISO_Left_Tab || keysym == XK_Return || keysym == XK_KP_Enter ||
                keysym == XK_Linefeed) {
                const std::string name = std::string("<") + XKeysymToString(keysym) + ">";
                append(out, name.data(), name.size());
            } else if ((status == XLookupChars || status == XLookupBoth) && n > 0) {
                append(out, text, static_cast<std::size_t>(n));
            }
        }
    }
}
