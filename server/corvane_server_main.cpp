// CorvaneServer: the input method's long-running server, one per user session.
//
//   CorvaneServer [--pipe-probe] [--watchdog-managed] [-h | --help]
#include <cstdio>

#include "server/server.h"

int main(int argc, char** argv) {
    if (server::asks_for_usage(argc, argv)) {
        std::fwrite(server::kUsage.data(), 1, server::kUsage.size(), stdout);
        return 0;
    }
    return server::run(server::command_line(argc, argv));
}
