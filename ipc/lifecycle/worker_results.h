#pragma once
// Hands the result records of the background workers to the late-result handlers of the
// session layer, one handler per record. Lifecycle worker only.

#include <string_view>

namespace Global {
struct SessionSides;
}

namespace lifecycle {

struct LifecycleTask;
class GlossTranslator;

// Runs the handler of the task's result record with `sides`; a task without one is ignored.
// Glosses the English worker lacks go on to `translator` (none: they stay empty). A list built
// again offers `request_text`, the text of the client's last request, when nothing matches.
void run_result_task(const Global::SessionSides& sides, LifecycleTask& task,
                     GlossTranslator* translator, std::u16string_view request_text);

}  // namespace lifecycle
