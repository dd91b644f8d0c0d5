/*
 * Keeps events in a table of fixed slots in shared memory, found by name. Opening one scans the
 * table under a cross-process lock and either joins the slot of that name or claims the first free
 * one; nothing here frees a slot again. Setting and waiting then use only the slot's word, without
 * the lock: an atomic exchange decides who gets the event, and the futex only puts waiters to
 * sleep and wakes them.
 */
#include "platform/named_event.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/named_lock.h"
#include "platform/shared_section.h"

namespace platform {
namespace {

constexpr std::string_view kTableName = "CorvaneNamedEvents";
constexpr std::size_t kTableSize = 4096;

// One slot of the table: the event's name, NUL-padded, and its word.
struct Slot {
    char name[60];
    std::uint32_t word;
};
static_assert(sizeof(Slot) == 64);
constexpr std::size_t kSlots = kTableSize / sizeof(Slot);

// Each event maps the table for itself: the futex words are keyed by the file's page, so
// events of one name meet whichever mapping they went through.
std::shared_ptr<SharedSection> shared_table(std::string& error) {
    return SharedSection::open(kTableName, kTableSize, error);
}

std::atomic_ref<std::uint32_t> word_of(std::uint32_t* word) { return std::atomic_ref<std::uint32_t>(*word); }

// Callers must not add FUTEX_PRIVATE_FLAG to op: it would limit wake-ups to one process.
long futex(std::uint32_t* word, int op, std::uint32_t value, const timespec* timeout) {
    return ::syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

}  // namespace

std::optional<NamedEvent> NamedEvent::open(std::string_view name, std::string& error) {
    // 59 bytes fit with the closing NUL, 60 do not; an empty name would look like a free slot.
    if (name.empty() || name.size() >= sizeof(Slot::name)) {
        error = "event name too long: " + std::string(name);
        return std::nullopt;
    }
    auto table = shared_table(error);
    if (!table) return std::nullopt;
    // Slots are handed out under a lock shared by every process that opens events.
    const NamedLock lock = NamedLock::acquire(kTableName, std::chrono::seconds(2));
    if (!lock.held()) {
        error = "cannot lock the event table";
        return std::nullopt;
    }
    auto* slots = static_cast<Slot*>(table->data());
    Slot* free_slot = nullptr;
    for (std::size_t i = 0; i < kSlots; ++i) {
        Slot& slot = slots[i];
        const std::size_t length = ::strnlen(slot.name, sizeof slot.name);
        if (length == 0) {
            // Keep scanning: the name may still stand in a later slot.
            if (free_slot == nullptr) free_slot = &slot;
            continue;
        }
        if (std::string_view(slot.name, length) == name) return NamedEvent(table, &slot.word);
    }
    if (free_slot == nullptr) {
        error = "the event table is full";
        return std::nullopt;
    }
    word_of(&free_slot->word).store(0);
    // No NUL is copied, so the bytes after the name must already be zero.
    std::memcpy(free_slot->name, name.data(), name.size());
    return NamedEvent(table, &free_slot->word);
}

void NamedEvent::set() {
    word_of(word_).store(1);
    // Must follow the store, or the woken waiter could find 0 and sleep again.
    futex(word_, FUTEX_WAKE, 1, nullptr);
}

bool NamedEvent::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Of several waiters only one can swap out the 1; sets made before that merge into one.
        if (word_of(word_).exchange(0) == 1) return true;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return false;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        // 1500 ms left gives 1 s and 500000000 ns.
        const timespec relative{static_cast<time_t>(seconds.count()),
                                static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
        // The kernel sleeps only if the word is still 0, so a set since the exchange is not
        // missed; whatever ends the call, the loop checks the word and the time again.
        futex(word_, FUTEX_WAIT, 0, &relative);
    }
}

}  // namespace platform
