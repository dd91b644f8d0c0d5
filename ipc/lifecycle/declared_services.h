#pragma once
// The background workers whose results come back through the lifecycle queue, declared as
// services of the server: the cloud candidates, the reranker, the English words and glosses and
// the mixed candidates. Each posts its results as the queue's records; the server owns the
// workers and hands each to its declaration.

#include <memory>

#include "app/service.h"

namespace cloud_candidates {
class CloudWorker;
}
namespace english_ime {
class EnglishWorker;
}
namespace Global {
class MixedCandidates;
}

namespace lifecycle {

app::Service declare_cloud_service(std::shared_ptr<cloud_candidates::CloudWorker> worker);
// The reranker lives until the process ends; nothing may post for it after the queue stops.
app::Service declare_reranker_service();
app::Service declare_english_service(std::shared_ptr<english_ime::EnglishWorker> worker);
app::Service declare_mixed_service(std::shared_ptr<Global::MixedCandidates> worker);

}  // namespace lifecycle
