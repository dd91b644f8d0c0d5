// CorvaneServer: the input method's long-running server, one per user session.
//
//   CorvaneServer [--pipe-probe] [--watchdog-managed]
#include "server/server.h"
#include "services/misc/clipboard_history.h"

int main(int argc, char** argv) {
    const int status = server::run(server::command_line(argc, argv));
    clipboard_history::stop_listener();
    return status;
}
