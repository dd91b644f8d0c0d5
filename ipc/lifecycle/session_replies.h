#pragma once
// Connects the server-wide candidate state to the client side: replies and the uiless page-state
// push go out through the client pipes, the page text through the shared section. Called once
// at start-up, before the workers that reply run.

#include "session/view/window_requests.h"

namespace lifecycle {

void install_session_replies();

// The window side of a server whose page text is published in the shared section: forgetting it
// empties the section's copy.
class PublishingWindowSide : public Global::WindowRequests {
public:
    void forget_published_page_text() override;
};

}  // namespace lifecycle
