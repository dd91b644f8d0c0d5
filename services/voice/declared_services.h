#pragma once
// Voice input as a service of the server: it comes up right after the IPA resources, in probe
// mode too, and the server runs on without it when it cannot start.

#include <memory>

#include "app/service.h"

namespace voice {

class VoiceService;

// The service runs `voice`, which the windows and the key path reach too.
app::Service declare_voice_service(const std::shared_ptr<VoiceService>& voice);

}  // namespace voice
