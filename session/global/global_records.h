#pragma once
// The records behind global_state.h as values: everyone else goes through that header's
// functions. A default-constructed `Records` is the lifecycle worker's records in a fresh process.

#include <memory>
#include <mutex>
#include <string>

#include "session/global/global_state.h"

namespace Global {

// The lifecycle worker's records.
struct Records {
    std::shared_ptr<session::IInputSession> session;
    std::shared_ptr<session::IInputSession> r_mode_saved;
    std::shared_ptr<session::IInputSession> spare;
    CompositionState composition;
    CandidateListState list;
    std::int32_t reply_kind = platform::kReplyCommitText;
    SubstituteLists substitutes;
    PronunciationPage pronunciation;
    AcceptedLateCandidate accepted_cloud;
    AcceptedLateCandidate accepted_ai;
    bool english_query_pending = false;
    bool uiless_requested = false;
    bool uiless_inferred = false;
    std::string commit_history;
    bool history_suppressed = false;
    ClientEpoch commit_context{0, 0};
};

// The one process-wide record: the lifecycle worker's records, and beside them what other
// threads read under their own guard.
struct State {
    Records worker;
    std::mutex candidate_client_mutex;
    ClientEpoch candidate_client{0, 0};
};

// Built on first use.
State& state();

}  // namespace Global
