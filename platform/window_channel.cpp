/*
 * Passes posts and window queries on to whichever channel is installed, and gives message names
 * their numbers. Each call takes its own reference to the channel, so a swap only affects calls
 * that load it later. The name table has its own mutex and needs no channel, so names can be
 * registered before one is installed.
 */
#include "platform/window_channel.h"

#include <map>
#include <mutex>
#include <string>

#include "platform/shared_cell.h"
#include "platform/window_messages.h"

namespace platform {
namespace {

// The installed channel, swapped whole.
SharedCell<WindowChannel>& installed() {
    static SharedCell<WindowChannel> channel;
    return channel;
}

std::shared_ptr<WindowChannel> current_channel() { return installed().load(); }

// The numbers handed out for message names, for the life of the process.
struct RegisteredMessages {
    std::mutex mutex;
    std::map<std::string, std::uint32_t, std::less<>> numbers;
};

RegisteredMessages& registered_messages() {
    static RegisteredMessages record;
    return record;
}

}  // namespace

std::shared_ptr<WindowChannel> set_window_channel(std::shared_ptr<WindowChannel> channel) {
    return installed().exchange(std::move(channel));
}

bool post_window_message(WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                         std::intptr_t lparam) {
    if (window == 0) return false;
    // This reference keeps the channel alive until post returns, even if another thread replaces
    // it meanwhile.
    const auto channel = current_channel();
    return channel != nullptr && channel->post(window, message, wparam, lparam);
}

bool is_window(WindowHandle window) {
    if (window == 0) return false;
    const auto channel = current_channel();
    return channel != nullptr && channel->is_window(window);
}

std::uint32_t register_window_message(std::string_view name) {
    if (name.empty()) return 0;
    RegisteredMessages& registered = registered_messages();
    std::lock_guard guard(registered.mutex);
    auto& numbers = registered.numbers;
    if (const auto it = numbers.find(name); it != numbers.end()) return it->second;
    // Entries are never erased, so the size gives the next unused number: with two names stored,
    // the third gets 0xC002. The lock spans lookup and insertion, so two threads cannot take the
    // same one.
    const std::uint32_t next = kFirstRegisteredMessage + static_cast<std::uint32_t>(numbers.size());
    if (next > kLastRegisteredMessage) return 0;
    numbers.emplace(std::string(name), next);
    return next;
}

void dispose_message_record(std::uint32_t message, std::intptr_t lparam) {
    if (lparam == 0) return;
    // The message number alone tells the record's type. Other messages may carry a packed point
    // here, which must not be deleted.
    if (message == kSelectCandidateTextMessage) delete reinterpret_cast<std::u16string*>(lparam);
    if (message == kShowCaretIndicatorMessage)
        delete reinterpret_cast<CaretIndicatorRecord*>(lparam);
}

}  // namespace platform
