#include "platform/ui_apartment.h"

namespace platform {

void make_dpi_aware() {}

bool enter_ui_apartment() { return true; }

void leave_ui_apartment() {}

}  // namespace platform
