/*
 * Wraps the voice service in a service record whose start and stop callbacks share ownership of
 * it, so it lives as long as they do.
 */
#include "services/voice/declared_services.h"

#include "app/diagnostic_log.h"
#include "services/voice/voice_service.h"

namespace voice {

app::Service declare_voice_service(const std::shared_ptr<VoiceService>& voice) {
    return app::Service{.name = "voice",
                        .stage = app::ServiceStage::after_ipa_resources,
                        .start_step = "voice input",
                        .start =
                            [voice](const app::DataPaths& data, app::ServerEnd&) {
                                // A failed initialize is only logged; nothing is reported to the
                                // caller of start.
                                if (!voice->initialize(data)) diagnostic_log::log("voice: input not available");
                            },
                        .stop_step = "shut voice input down",
                        .stop = [voice] { voice->shutdown(); }};
}

}  // namespace voice
