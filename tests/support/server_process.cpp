/*
 * Starts a program through /bin/sh so that its output lands in two files, and ends it by a signal
 * or by waiting. The pid is held from the constructor until wait() takes it, while out() and err()
 * read the files whether the program still runs or not.
 */
#include "tests/support/server_process.h"

#include <signal.h>

#include <stdexcept>
#include <utility>

#include "platform/process.h"
#include "tests/support/test_support.h"

namespace testsupport {

ServerProcess::ServerProcess(const std::filesystem::path& program,
                             const std::filesystem::path& data, std::vector<std::string> args,
                             std::optional<std::filesystem::path> output)
    : out_(output.value_or(data).string() + ".out"), err_(output.value_or(data).string() + ".err") {
    ScopedEnv folder("TARNWICK_IME_DATA_DIR", data.string());
    // The shell shifts the two file names off and replaces itself by exec, so the spawned pid
    // becomes the program's own and signals reach it directly.
    std::vector<std::string> shell{
        "-c",          "o=$1; e=$2; shift 2; exec \"$@\" >\"$o\" 2>\"$e\"",
        "sh",          out_.string(),
        err_.string(), program.string()};
    shell.insert(shell.end(), args.begin(), args.end());
    const auto spawned = platform::spawn_process("/bin/sh", shell);
    if (!spawned.started) throw std::runtime_error(spawned.error);
    pid_ = spawned.pid;
}

ServerProcess::~ServerProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        platform::wait_process(pid_);
    }
}

int ServerProcess::wait(std::chrono::seconds limit) {
    // The pid is given up first, so the destructor leaves alone a child that was reaped here.
    const int pid = std::exchange(pid_, -1);
    if (const auto status = wait_for_child(pid, limit)) return *status;
    stop_child(pid, SIGKILL);
    return -1;
}

int ServerProcess::stop(int signal) {
    ::kill(pid_, signal);
    return wait();
}

std::string ServerProcess::err() const { return read_if_there(err_); }

std::string ServerProcess::out() const { return read_if_there(out_); }

}  // namespace testsupport
