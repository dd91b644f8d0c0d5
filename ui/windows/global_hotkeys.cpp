#include "ui/windows/global_hotkeys.h"

namespace global_hotkeys {

namespace {

char32_t upper(char32_t key) { return key >= U'a' && key <= U'z' ? key - U'a' + U'A' : key; }

bool has(std::uint32_t modifiers, std::uint32_t bits) { return (modifiers & bits) == bits; }

}  // namespace

KeyDecision DecideKeyDown(char32_t key, std::uint32_t modifiers, bool candidate_shown) {
    key = upper(key);
    if (!has(modifiers, kCtrl | kShift)) return {};
    const bool alt = has(modifiers, kAlt);
    if (alt && key == U'T') return {HotkeyAction::exit_server, 0, false};
    if (alt && key == U'R') return {HotkeyAction::restart_server, 0, false};
    if (!alt && has(modifiers, kSuper) && key == U'K') return {HotkeyAction::keyboard_panel, 0, true};
    if (alt && candidate_shown && key >= U'1' && key <= U'8')
        return {HotkeyAction::delete_candidate, static_cast<int>(key - U'0'), true};
    if (alt && key == U'C') return {HotkeyAction::maintenance, 0, false};
    return {};
}

bool CapsLockLatch::press() {
    if (held_) return false;
    held_ = true;
    return true;
}

std::vector<GrabbedKey> SwallowableKeys() {
    std::vector<GrabbedKey> keys;
    for (char32_t digit = U'1'; digit <= U'8'; ++digit) {
        keys.push_back({digit, kCtrl | kShift | kAlt});
        keys.push_back({digit, kCtrl | kShift | kAlt | kSuper});
    }
    keys.push_back({U'K', kCtrl | kShift | kSuper});
    return keys;
}

std::vector<std::uint32_t> LockVariants(std::uint32_t lock_mask, std::uint32_t numlock_mask) {
    return {0, lock_mask, numlock_mask, lock_mask | numlock_mask};
}

}  // namespace global_hotkeys
