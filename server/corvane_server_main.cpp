// CorvaneServer: the input method's long-running server, one per user session.
//
//   CorvaneServer [--pipe-probe] [--watchdog-managed]
#include "server/server.h"
#include "services/misc/clipboard_history.h"

int main(int argc, char** argv) {
    // The settings' first load starts the clipboard listener or empties the history.
    clipboard_history::install_settings_hooks();
    const int status = server::run(server::command_line(argc, argv));
    clipboard_history::stop_listener();
    return status;
}
