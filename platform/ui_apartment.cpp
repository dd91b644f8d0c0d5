#include "platform/ui_apartment.h"

#include <atomic>

namespace platform {
namespace {

std::atomic<bool>& apartment_fails() {
    static std::atomic<bool> fails{false};
    return fails;
}

}  // namespace

void make_dpi_aware() {}

bool enter_ui_apartment() {
    return !apartment_fails().load();
}

void leave_ui_apartment() {}

void inject_apartment_failure_for_testing(bool fail) {
    apartment_fails().store(fail);
}

}  // namespace platform
