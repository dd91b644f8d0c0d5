#pragma once
// A program of the product started by a test as a process of its own, its output caught in files:
// the server, its client and its tools, each judged by its exit status and what it printed.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class ServerProcess {
public:
    // Runs `program` with `args` and TARNWICK_IME_DATA_DIR naming `data`; its output goes to
    // `data`.out and .err beside the folder, or to `output`.out and .err.
    ServerProcess(const std::filesystem::path& program, const std::filesystem::path& data,
                  std::vector<std::string> args,
                  std::optional<std::filesystem::path> output = std::nullopt);
    // Kills it when it still runs.
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Its exit status; killed (and -1) when it has not ended within the limit.
    int wait(std::chrono::seconds limit = std::chrono::seconds(60));
    // Sends `signal`, then waits as wait() does.
    int stop(int signal);
    std::string err() const;
    // What it has printed so far (lines are flushed as they go).
    std::string out() const;
    int pid() const { return pid_; }

private:
    std::filesystem::path out_;
    std::filesystem::path err_;
    int pid_ = -1;
};

}  // namespace testsupport
