// A stand-in for the server in the watchdog's tests. Each run records itself as the running
// server in the runtime folder, as the server does, appends "<pid> <arguments> cwd=<folder>" to
// fake-server.runs beside it, then does what line n of fake-server.script there says (n = the
// runs before it), word by word:
//   wait      wait until fake-server.release appears, and remove it
//   record N  record the exit status N for this pid in the runtime folder, as the server does
//   kill      die of SIGKILL
//   signal N  die of signal N, as one that came before the server could take it
//   hang      wait until killed
//   exit N    end with status N
// A missing line ends with the stop status, so a script that runs out ends the watchdog.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/server_records.h"
#include "platform/exit_status.h"
#include "platform/process.h"
#include "platform/runtime_dir.h"

namespace {

std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = platform::current_executable_path().parent_path();
    const std::filesystem::path runs = folder / "fake-server.runs";
    const std::size_t run = lines_of(runs).size();
    try {
        const std::optional<std::uint64_t> started = platform::process_start_time(::getpid());
        if (!started || !app::write_server_instance(platform::runtime_directory(), {::getpid(), *started})) return 124;
    } catch (const std::exception&) {
        return 124;  // no usable runtime folder
    }
    {
        std::ofstream out(runs, std::ios::app);
        out << ::getpid();
        for (int i = 1; i < argc; ++i) out << ' ' << argv[i];
        out << " cwd=" << std::filesystem::current_path().string() << '\n';
    }
    const std::vector<std::string> script = lines_of(folder / "fake-server.script");
    std::istringstream words(run < script.size() ? script[run]
                                                 : "exit " + std::to_string(platform::kExitStop));
    for (std::string word; words >> word;) {
        if (word == "wait") {
            const std::filesystem::path release = folder / "fake-server.release";
            while (!std::filesystem::exists(release))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::filesystem::remove(release);
        } else if (word == "record") {
            int status = 0;
            words >> status;
            if (!app::write_server_exit(platform::runtime_directory(), ::getpid(), status))
                return 125;
        } else if (word == "kill") {
            ::raise(SIGKILL);
        } else if (word == "signal") {
            int number = 0;
            words >> number;
            ::raise(number);
            return 127;  // a signal that does not end the process
        } else if (word == "hang") {
            for (;;) ::pause();
        } else if (word == "exit") {
            int status = 0;
            words >> status;
            return status;
        } else {
            return 126;  // not a word of the script
        }
    }
    return 0;
}
