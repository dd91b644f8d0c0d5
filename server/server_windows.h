#pragma once
// The server's own tool windows as a service: the desktop and its four windows with the
// presenters bound to them, the global keys and voice input's keys and windows, and the loop the
// main thread runs once serving.

#include <memory>

#include "app/service.h"

namespace voice {
class VoiceService;
}
namespace Global {
class AsyncWorkers;
}

namespace server {

class ServerWindows;
// The windows reach voice input's keys, hidden window and overlay through `voice`; a sync that
// turns cloud candidates off withdraws the cloud query through `workers`.
std::shared_ptr<ServerWindows> make_server_windows(std::shared_ptr<voice::VoiceService> voice,
                                                   std::shared_ptr<Global::AsyncWorkers> workers);

// The desktop (the X display, else headless) with the four tool windows; the main thread runs
// their loop once serving.
// The global keys (Caps Lock, the delete and exit keys) live as long as the windows.
// The desktop's colour scheme, where its portal tells it: a change redraws the windows.
app::Service declare_windows_service(const std::shared_ptr<ServerWindows>& windows);
// Probe mode, on a display: voice input's keys, hidden window and overlay, which it prepares in
// that mode too, on a desktop whose loop runs on a thread of its own (the main thread runs none).
app::Service declare_probe_voice_service(std::shared_ptr<voice::VoiceService> voice);
// The windows are gone once the UI loop has returned: the toolbar is forgotten before the workers
// that could still post to it are stopped.
app::Service declare_toolbar_service();

// The windows' message loop; its result is the exit status, 1 without a desktop.
int run_windows_loop(ServerWindows& windows);

}  // namespace server
