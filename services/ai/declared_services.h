#pragma once
// The AI candidate worker and the translation worker as services of the server; their results
// reach the lifecycle worker's queue.

#include <memory>

#include "app/service.h"

namespace ai_candidates {
class CandidateService;
// Starts and stops the server's one candidate service, which the key path also asks.
app::Service declare_ai_service(std::shared_ptr<CandidateService> service);
}  // namespace ai_candidates

namespace translation {
class TranslationService;
// Starts and stops the server's one translation service, which the key path also asks.
app::Service declare_translation_service(std::shared_ptr<TranslationService> service);
}  // namespace translation
