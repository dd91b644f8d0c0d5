#pragma once
// Voice input as a service of the server: it comes up right after the IPA resources, in probe
// mode too, and the server runs on without it when it cannot start.

#include "app/service.h"

namespace voice {

app::Service declare_voice_service();

}  // namespace voice
