#pragma once
// The lifecycle tasks that act on the candidate page the window shows and on the input session
// as a whole: selection from the window, page turns and loading more, the row actions, session
// rebuilds after a settings change, re-paging, cache maintenance, the IPA input mode and the
// transcription rule. Lifecycle worker only, after its staleness checks.

#include <string_view>

#include "ipc/dispatch/dispatch_sides.h"
#include "ipc/lifecycle/lifecycle_queue.h"

namespace lifecycle {

// SelectCandidate to RuleChanged; other types are ignored. A task whose page is no longer the
// published one, whose slot is off the page or whose text selects nothing is dropped silently.
// A session rebuild makes its session with the sides' makers. These tasks carry no request of
// their own: a list built again offers `request_text`, the text of the client's last request,
// when nothing matches.
void run_page_or_session_task(LifecycleTask& task, const DispatchSides& sides,
                              std::u16string_view request_text);

}  // namespace lifecycle
