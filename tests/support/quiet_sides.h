#pragma once
// The sides of the key path as a server without windows, workers or clients has them: the
// records change without telling anyone, late queries go nowhere (their tickets still advance),
// replies are not sent and pages have no transcriptions or glosses. Tests replace the one side
// they look at with a fake of their own.

#include <string>

#include "session/global/async_requests.h"
#include "session/global/global_state.h"
#include "session/view/client_replies.h"
#include "session/view/page_texts.h"
#include "session/view/session_sides.h"

namespace testsupport {

class QuietWindowSide : public Global::WindowSide {
public:
    void forget_published_page_text() override {}
    void hide_candidate_window() override {}
    void hide_caret_indicator() override {}
    void forget_page_glosses() override {}
    void cancel_translation() override {}
    void post_toolbar_ipa_mode(bool) override {}
    void broadcast_mode_state(const std::u16string&) override {}
    void refresh_page() override {}
};

class QuietWorkers : public Global::AsyncWorkers {
public:
    void submit_ai_request(ai_candidates::AiCandidateRequest&&) override {}
    void clear_pending_ai_candidate() override {}
    void submit_mixed_query(mixed_query::Query&&) override {}
};

// Owns one of each; `sides` refers to them, so the object stays where it was made.
struct QuietSessionSides {
    QuietSessionSides() = default;
    QuietSessionSides(const QuietSessionSides&) = delete;
    QuietSessionSides& operator=(const QuietSessionSides&) = delete;

    QuietWindowSide window;
    QuietWorkers workers;
    Global::ClientSide client;
    candidate_view::PageViewServices page_view;
    Global::SessionSides sides{{window, workers}, client, page_view};
};

}  // namespace testsupport
