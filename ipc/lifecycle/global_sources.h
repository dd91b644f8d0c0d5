#pragma once
// Points learning's request for session maintenance at the lifecycle queue. Called once at
// start-up, before the workers that learn run.
namespace lifecycle {

void install_global_state_sources();

}  // namespace lifecycle
