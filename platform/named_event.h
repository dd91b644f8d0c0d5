#pragma once
// Named auto-reset events shared between the processes of one user. Every event is a 32-bit
// futex word in one shared table in the runtime folder: set stores 1 and wakes one waiter;
// wait sleeps while the word is 0 and takes the 1 away when it returns.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class SharedSection;

class NamedEvent {
public:
    // Opens the event of that name, creating it (not set) when no process has it yet.
    // nullopt with `error` set when the table cannot be used, the name is longer than 59 bytes
    // or the table is full.
    static std::optional<NamedEvent> open(std::string_view name, std::string& error);

    void set();
    // True when the event was set (it is reset again); false after `timeout`.
    bool wait(std::chrono::milliseconds timeout);

private:
    NamedEvent(std::shared_ptr<SharedSection> table, std::uint32_t* word) : table_(std::move(table)), word_(word) {}

    std::shared_ptr<SharedSection> table_;
    std::uint32_t* word_;
};

}  // namespace platform
