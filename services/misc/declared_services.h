#pragma once
// The services of this folder as the server runs them: the clipboard listener, the statistics
// pipe and the update monitor.

#include <memory>

#include "app/service.h"

namespace clipboard_history {
class HistoryListener;
// The settings start the listener; shut-down stops it. Outside probe mode only.
app::Service declare_clipboard_service(const std::shared_ptr<HistoryListener>& listener);
}  // namespace clipboard_history

namespace stats {
class StatisticsService;
// A worker thread, in probe mode too: it ends once the running flag is clear and the pipes are
// woken; the store closes after it.
app::Service declare_statistics_service(const std::shared_ptr<StatisticsService>& statistics);
}  // namespace stats

namespace updates {
// Outside probe mode only, so that nothing there goes online.
app::Service declare_update_monitor_service();
}  // namespace updates
