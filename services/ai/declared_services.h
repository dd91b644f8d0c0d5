#pragma once
// The AI candidate worker and the translation worker as services of the server; their results
// reach the lifecycle worker's queue.

#include "app/service.h"

namespace ai_candidates {
app::Service declare_ai_service();
}  // namespace ai_candidates

namespace translation {
app::Service declare_translation_service();
}  // namespace translation
