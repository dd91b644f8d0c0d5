#pragma once
// The background workers whose results come back through the lifecycle queue, declared as
// services of the server: the cloud candidates, the reranker, the English words and glosses and
// the mixed candidates. Each posts its results as the queue's records.

#include "app/service.h"

namespace lifecycle {

app::Service declare_cloud_service();
// The reranker lives until the process ends; nothing may post for it after the queue stops.
app::Service declare_reranker_service();
app::Service declare_english_service();
app::Service declare_mixed_service();

}  // namespace lifecycle
