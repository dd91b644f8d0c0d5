#pragma once
// Puts the server-wide records of a fresh process in force: the lifecycle worker's records, the
// candidate client, the request tickets, the modes, the page snapshot slot and the windows' state.
// The sides the records tell are each test's own.

#include "session/global/async_requests.h"
#include "session/global/global_records.h"
#include "session/global/page_snapshot.h"
#include "session/global/prefix_modes.h"
#include "session/global/window_state.h"

namespace testsupport {

inline void fresh_global_records() {
    Global::state().worker = Global::Records{};
    Global::set_candidate_client(0, 0);
    Global::async_tickets().clear();
    Global::input_modes().clear();
    Global::page_snapshots().clear();
    Global::window_state().clear();
}

}  // namespace testsupport
