#pragma once
// Points the lifecycle posters at the server-wide state they consult from other threads: the
// client of the last candidate build and the English-word and mixed-candidate tickets; and
// points learning's request for session maintenance at the queue. Called once at start-up,
// before the workers that post run.

namespace lifecycle {

void install_global_state_sources();

}  // namespace lifecycle
