#pragma once
// Small helpers for tests: a temporary folder, an environment guard, file I/O.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under the system temp folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable and restores it on scope exit.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// The texts of a list of candidates or paths, in order.
template <typename Items>
    requires requires(const Items& items) { items.begin()->text; }
std::vector<std::string> texts(const Items& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.text);
    return out;
}

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);
// The file's bytes, or nothing when it is not there.
std::string read_if_there(const std::filesystem::path& path);
// The files this process has descriptors open on, one entry per descriptor: a thread that has
// begun to wait on a file shows as one more.
std::vector<std::filesystem::path> open_descriptor_targets();
// How many mappings of this process show the file (its canonical path) as their source.
std::size_t mappings_of(const std::filesystem::path& file);
// How many mappings of this process show a sealed in-memory copy of the file (named after its
// absolute path) as their source.
std::size_t copies_mapped_of(const std::filesystem::path& file);

// Runs `body` on a fresh thread with a stack of `stack_bytes` (std::thread cannot choose one)
// and waits for it; an exception from `body` is thrown again here. For showing that deep
// inputs need no deep recursion: a worker thread's stack may be that small.
void run_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

// Debian's SIL fonts standing in for the two IPA fonts of a data folder's ipa folder.
const std::filesystem::path& doulos_font_file();
bool ipa_fonts_installed();
// Copies them into `ipa_folder` under the names the server loads; false, copying nothing, when
// they are not installed.
bool copy_ipa_fonts(const std::filesystem::path& ipa_folder);

// Calls `ready` every 10 ms until it holds (true) or the limit has passed (false); for what
// another process does in its own time.
bool poll_until(const std::function<bool()>& ready, std::chrono::milliseconds limit = std::chrono::seconds(30));

// Waits up to `limit` for the child `pid` to end and reaps it: its exit status (128 + the signal
// that ended it); nullopt, leaving it running, when it has not ended by then.
std::optional<int> wait_for_child(int pid, std::chrono::milliseconds limit = std::chrono::seconds(30));

// Runs `body` in a child process that sees `folder` on a mount of its own made read-only, as on a
// file system remounted read-only: nobody there, root included, can write in it. The child's
// exit status, or nullopt when this system lets this process make no mount namespace.
std::optional<int> run_with_read_only_folder(const std::filesystem::path& folder, const std::function<int()>& body);

// Leaves no core file when this process crashes: for a child that crashes on purpose, whose core
// would land in the build tree.
void no_core_dumps();

// Ends the child `pid` with `signal` and reaps it; one still running 30 s later is killed.
// Its exit status.
int stop_child(int pid, int signal);

// How a program run by run_program ended, and what it printed.
struct ProgramRun {
    int status = -1;  // -1 when it could not start or was killed at the limit
    std::string out;
    std::string err;
};

// Runs `program` with `args` and `input` on its standard input, its output caught in files, as
// platform::spawn_process starts programs (no signal blocked, no descriptor inherited); one still
// running after `limit` is killed.
ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::string& input = "", std::chrono::milliseconds limit = std::chrono::seconds(120));

// What a sanitizer reported in a program's errors: all of them when it reported anything.
std::string sanitizer_faults(const std::string& err);

// Puts a program at `to` (a hard link, else a copy), so that it runs from that folder.
void link_or_copy(const std::filesystem::path& from, const std::filesystem::path& to);

// A data folder the server can start on: a tiny full-pinyin dictionary (five characters read ni, 好,
// 你好 and two words for zhongguo), a CIN table, both IPA fonts and the diagnostic log on. Needs
// ipa_fonts_installed().
void write_server_data_folder(const std::filesystem::path& data);

// The build folder of this test run (bin/ and tests/ live under it).
std::filesystem::path build_dir();

// The number in the environment variable `name` (a test's seed or length, set by hand), or
// `otherwise` when it is unset or empty; text that is no number throws.
std::uint64_t number_from_environment(const char* name, std::uint64_t otherwise);

}  // namespace testsupport
