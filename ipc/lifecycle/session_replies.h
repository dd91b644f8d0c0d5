#pragma once
// Connects the server-wide candidate state to the client side: replies and the uiless page-state
// push go out through the client pipes, the page text through the shared section. Called once
// at start-up, before the workers that reply run.

namespace lifecycle {

void install_session_replies();

}  // namespace lifecycle
