#pragma once
// The one-way channel by which engine code asks the UI thread's windows for something: a
// message posted to a window of this process, with the Win32 numbers and argument packing.
// The desktop that owns the windows plugs in through set_window_channel; until one does,
// every post fails and no window exists. Message records passed by address in lParam never
// leave the process.

#include <cstdint>
#include <memory>
#include <string_view>

namespace platform {

// A window of this process; 0 names none.
using WindowHandle = std::uintptr_t;

class WindowChannel {
public:
    virtual ~WindowChannel() = default;
    // Queues the message for the window's thread and returns at once. False when the window
    // is gone or the queue refuses it: then the message is not delivered and the caller still
    // owns whatever lParam points to. Callable from any thread.
    virtual bool post(WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                      std::intptr_t lparam) = 0;
    // Whether the handle names a live window. Callable from any thread.
    virtual bool is_window(WindowHandle window) const = 0;
};

// Installs the channel (nullptr: none). Returns the one it replaces.
std::shared_ptr<WindowChannel> set_window_channel(std::shared_ptr<WindowChannel> channel);

// False for handle 0 and without a channel.
bool post_window_message(WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                         std::intptr_t lparam);
// False for handle 0 and without a channel.
bool is_window(WindowHandle window);

// The process-wide number of a named message, as registered window messages are numbered:
// 0xC000 and up, the same number for the same name (compared exactly) for the life of the
// process. 0 when the name is empty or the range is used up.
std::uint32_t register_window_message(std::string_view name);

// Frees the record that a message of this number carries in lParam (window_messages.h names the
// records). A queue that drops a message it never delivers (its window is gone, the desktop
// closes) hands the lParam here, so that a record is freed on every path. Nothing for a message
// without a record or for lParam 0.
void dispose_message_record(std::uint32_t message, std::intptr_t lparam);

}  // namespace platform
