/*
 * Describes three background services as app::Service records, each pairing the callbacks that run
 * it with the step names that go with them. The callbacks capture a shared_ptr by value, so the
 * object behind them stays alive for as long as a copy of the callback does.
 */
#include "services/misc/declared_services.h"

#include <memory>

#include "services/misc/clipboard_history.h"
#include "services/misc/stats_pipe.h"
#include "services/misc/stats_store.h"
#include "services/misc/update_monitor.h"

namespace clipboard_history {

app::Service declare_clipboard_service(const std::shared_ptr<HistoryListener>& listener) {
    return app::Service{.name = "clipboard",
                        .stage = app::ServiceStage::windows,
                        .stop_step = "stop clipboard listener",
                        .stop = [listener] { listener->stop_listener(); }};
}

}  // namespace clipboard_history

namespace stats {

// The start callback is the reader loop itself, not a launcher for it: it returns when the pipe
// stops being served, so it needs a thread of its own.
app::Service declare_statistics_service(const std::shared_ptr<StatisticsService>& statistics) {
    return app::Service{.name = "statistics",
                        .stage = app::ServiceStage::worker_thread,
                        .start_step = "statistics pipe",
                        .start = [statistics](const app::DataPaths&,
                                              app::ServerEnd&) { pipe_reader_thread(*statistics); },
                        .stop_step = "shut statistics down",
                        .stop = [statistics] { statistics->shutdown(); }};
}

}  // namespace stats

namespace updates {

app::Service declare_update_monitor_service() {
    // Made here, so the two lambdas are its owners and both act on the same monitor.
    auto monitor = std::make_shared<UpdateMonitor>();
    return app::Service{.name = "update monitor",
                        .start_step = "update monitor",
                        .start = [monitor](const app::DataPaths&,
                                           app::ServerEnd&) { monitor->start_update_monitor(); },
                        .stop_step = "stop update monitor",
                        .stop = [monitor] { monitor->stop_update_monitor(); }};
}

}  // namespace updates
