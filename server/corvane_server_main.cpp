// CorvaneServer: the input method's long-running server, one per user session.
//
//   CorvaneServer [--pipe-probe] [--watchdog-managed]
#include "server/server.h"

int main(int argc, char** argv) { return server::run(server::command_line(argc, argv)); }
