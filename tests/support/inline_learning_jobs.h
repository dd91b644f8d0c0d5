#pragma once
// Learning jobs taken on the test's thread: counted, run when the test wants them run, and
// guarded on a clock the test sets.

#include <cstdint>
#include <functional>

#include "session/editing/learning_jobs.h"

namespace testsupport {

class InlineLearningJobs final : public lifecycle::LearningJobQueue {
public:
    explicit InlineLearningJobs(lifecycle::MaintenanceRequests* requests = nullptr) : LearningJobQueue(requests) {}

    std::uint64_t now_ms() const override { return now; }
    void run(std::function<void()> job) override {
        ++taken;
        if (run_jobs) job();
    }

    std::uint64_t now = 10000;
    int taken = 0;
    bool run_jobs = true;
};

}  // namespace testsupport
