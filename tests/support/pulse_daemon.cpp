/*
 * Gives audio tests a real PulseAudio daemon in a temporary folder, a socket that accepts clients
 * but sends nothing back, and helpers that run or query the sound tools. They meet through
 * PULSE_SERVER: both server classes point it at their own socket and the helpers follow it, so
 * create the server first. The daemon runs from a generated script and is then steered by signals
 * to its pid, which is -1 while none is held. Streams are matched to their programs by process id.
 */
#include "tests/support/pulse_daemon.h"

#include <poll.h>
#include <pulse/pulseaudio.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <future>
#include <numbers>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/sound_server.h"

namespace testsupport {

namespace {

const std::filesystem::path kPulseTools = "/usr/bin";

// Probes by really connecting, because a socket file can exist with nobody listening behind it.
// The path must be shorter than sun_path so that the zeroed structure still ends it with a NUL.
bool accepts_connections(const std::filesystem::path& socket_path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket_path.string();
    if (path.size() >= sizeof(address.sun_path)) return false;
    path.copy(address.sun_path, path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return ok;
}

}  // namespace

// A failed start is not reported here; it leaves pid_ at -1, which running() shows.
PulseDaemon::PulseDaemon(Options options) : options_(options) {
    server_ = "unix:" + (dir_.path() / "native").string();
    server_env_ = std::make_unique<ScopedEnv>("PULSE_SERVER", server_);
    start();
}

bool PulseDaemon::start() {
    const auto socket = dir_.path() / "native";
    write_file(dir_.path() / "daemon.pa",
               "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                   socket.string() + "\n" +
                   // Without norewinds the monitor starts a second late.
                   "load-module module-null-sink norewinds=1 sink_name=" + kSinkName + "\n" +
                   "set-default-sink " + kSinkName + "\n" + "set-default-source " + kSinkName +
                   ".monitor\n" +
                   (options_.stream_restore ? "load-module module-stream-restore restore_device=false\n" : ""));
    {
        // The daemon keeps its cookie and state under these; none of them may be the user's.
        ScopedEnv home("HOME", dir_.path().string());
        ScopedEnv config("XDG_CONFIG_HOME", (dir_.path() / "config").string());
        ScopedEnv runtime("XDG_RUNTIME_DIR", dir_.path().string());
        ScopedEnv state("PULSE_STATE_PATH", (dir_.path() / "state").string());
        ScopedEnv runtime_path("PULSE_RUNTIME_PATH", (dir_.path() / "runtime").string());
        // PULSE_SERVER already names the socket this daemon is about to create, so it is unset for
        // the child and comes back when the block ends.
        ScopedEnv no_server("PULSE_SERVER", std::nullopt);
        // Staying in the foreground keeps the spawned pid the daemon's own, which the later
        // signals and waits rely on. With -n only the script written above is loaded, and the idle
        // time of -1 keeps the daemon alive between clients.
        const auto started = platform::spawn_process(
            kPulseTools / "pulseaudio",
            {"-n", "--daemonize=no", "--use-pid-file=no", "--disable-shm=yes",
             "--exit-idle-time=-1", "--log-level=error", "-F",
             (dir_.path() / "daemon.pa").string()},
            // A session of its own: whatever signals the process group that runs the tests (a
            // shell continuing its job) must not wake a daemon a test holds stopped.
            {.working_folder = {}, .new_session = true});
        if (!started.started) return false;
        pid_ = started.pid;
    }
    // A started process has not necessarily bound its socket yet. If it never answers, kill()
    // reaps it and resets pid_, so a false result also means running() is false.
    if (poll_until([&] { return accepts_connections(socket); })) return true;
    kill();
    return false;
}

// Every early return leaves listener_ at -1 and PULSE_SERVER as it was. Once listen() succeeds the
// kernel completes connections by itself, so a client can connect before take_connection() is
// called.
SilentSoundServer::SilentSoundServer() {
    const std::string path = (dir_.path() / "native").string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return;
    path.copy(address.sun_path, path.size());
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return;
    if (bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || listen(listener_, 16) != 0) {
        close(listener_);
        listener_ = -1;
        return;
    }
    server_env_ = std::make_unique<ScopedEnv>("PULSE_SERVER", "unix:" + path);
}

SilentSoundServer::~SilentSoundServer() {
    if (taken_ >= 0) close(taken_);
    if (listener_ >= 0) close(listener_);
}

// A zero timeout makes this a pure check: the connection stays queued for take_connection().
bool SilentSoundServer::connection_waiting() const {
    pollfd ready{listener_, POLLIN, 0};
    return listener_ >= 0 && poll(&ready, 1, 0) == 1;
}

bool SilentSoundServer::take_connection(std::chrono::milliseconds limit) {
    pollfd ready{listener_, POLLIN, 0};
    if (listener_ < 0 || poll(&ready, 1, static_cast<int>(limit.count())) != 1) return false;
    // Only one connection is held at a time; taking another closes the earlier one, whose client
    // then sees the end of its stream.
    if (taken_ >= 0) close(taken_);
    taken_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return taken_ >= 0;
}

// The deadline is fixed once, so a client that keeps sending cannot extend the wait. Returns false
// at once when no connection has been taken.
bool SilentSoundServer::wait_until_let_go(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (taken_ >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{taken_, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) != 1) return false;
        // Pending bytes have to be drained, since the end of the stream is only seen after them.
        char bytes[4096];
        if (read(taken_, bytes, sizeof bytes) <= 0) return true;  // closed (or reset) by the client
    }
    return false;
}

PulseDaemon::~PulseDaemon() {
    answer_again();
    kill();
}

bool PulseDaemon::stopped() const {
    if (pid_ <= 0) return false;
    // /proc/<pid>/stat: "pid (comm) state ...", comm being "pulseaudio".
    const std::string stat = read_file("/proc/" + std::to_string(pid_) + "/stat");
    // In "42 (pulseaudio) T 1" the match is at index 14, so the state letter is at 16. An
    // unreadable or empty stat counts as not stopped.
    const auto state = stat.find(") ");
    return state != std::string::npos && state + 2 < stat.size() && stat[state + 2] == 'T';
}

// SIGSTOP leaves the process and its sockets in place, so clients meet silence rather than a
// closed connection.
void PulseDaemon::stop_answering() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGSTOP);
    // The daemon stops once it is next scheduled; a loaded machine can take a while.
    poll_until([this] { return stopped(); });
}

void PulseDaemon::answer_again() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
}

bool PulseDaemon::returns_while_silent(const std::function<void()>& action) {
    stop_answering();
    auto done = std::async(std::launch::async, action);
    const bool returned = poll_until(
        [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, std::chrono::seconds(30));
    // The daemon must resume before get(), which would otherwise block forever on an action that
    // waits for an answer. get() also rethrows whatever the action threw.
    answer_again();
    done.get();
    return returned;
}

// Does nothing without a daemon. A stopped process acts on SIGTERM only after SIGCONT, so call
// answer_again() before ending it that way; SIGKILL works regardless. Resetting pid_ keeps later
// signals from reaching a process that reuses the number.
void PulseDaemon::kill(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    platform::wait_process(pid_);
    pid_ = -1;
}

bool PulseDaemon::restart() {
    kill();
    // The dead daemon's socket file is still there; the new one binds its own.
    std::error_code ignored;
    // The error code overload keeps a file that is already gone from throwing.
    std::filesystem::remove(dir_.path() / "native", ignored);
    return start();
}

bool PulseDaemon::playing() const {
    if (!running()) return false;
    // pactl prints one line a sink: "index name driver format channels rate STATE".
    const std::filesystem::path out = dir_.path() / "sinks.txt";
    // The paths travel as $1 and $2, so the shell never parses them, and exec makes the awaited
    // pid that of pactl itself.
    const auto started = platform::spawn_process(
        "/bin/sh", {"-c", "exec \"$1\" list short sinks >\"$2\" 2>/dev/null", "sh", (kPulseTools / "pactl").string(),
                    out.string()});
    if (!started.started || wait_for_child(started.pid).value_or(-1) != 0) return false;
    std::istringstream lines(read_file(out));
    // Both words must be on the same line, or another sink that is running would count.
    for (std::string line; std::getline(lines, line);)
        if (line.find(kSinkName) != std::string::npos && line.find("RUNNING") != std::string::npos) return true;
    return false;
}

bool PulseDaemon::wait_until_playing() const {
    return poll_until([this] { return playing(); });
}

std::size_t clients_named(const std::string& name) {
    const ProgramRun listed = run_program((kPulseTools / "pactl").string(), {"list", "clients"});
    std::size_t count = 0;
    // The closing quote makes the match exact: "foo" does not count a client named "foobar".
    const std::string line = "application.name = \"" + name + "\"";
    for (std::size_t at = listed.out.find(line); at != std::string::npos; at = listed.out.find(line, at + 1)) ++count;
    return count;
}

int start_pulse_tool(const std::string& tool, const std::vector<std::string>& args) {
    const auto started = platform::spawn_process(kPulseTools / tool, args);
    return started.started ? started.pid : -1;
}

// When the wait yields no status the tool is killed, so it does not outlive the call, and -1 is
// returned as for a failed start.
int run_pulse_tool(const std::string& tool, const std::vector<std::string>& args) {
    const int pid = start_pulse_tool(tool, args);
    if (pid < 0) return -1;
    if (const auto status = wait_for_child(pid)) return *status;
    stop_child(pid, SIGKILL);
    return -1;
}

void stop_pulse_tool(int pid) {
    // A failed start hands out -1, and kill() takes 0 and -1 to mean whole groups of processes.
    if (pid <= 0) return;
    stop_child(pid, SIGTERM);
}

std::vector<SinkInput> sink_inputs() {
    const auto connection = platform::PulseConnection::open("corvane test");
    if (!connection) return {};
    std::vector<SinkInput> inputs;
    // Declared after the connection, so the lock is released before the connection is destroyed.
    platform::PulseConnection::Lock lock(*connection);
    connection->finish(pa_context_get_sink_input_info_list(
        connection->context(),
        [](pa_context*, const pa_sink_input_info* info, int eol, void* user) {
            // libpulse calls this once for each stream and a last time with eol set and no info.
            // The info is valid only during the call, so its fields are copied.
            if (eol != 0 || !info) return;
            const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
            static_cast<std::vector<SinkInput>*>(user)->push_back({info->index, pid ? pid : "", info->mute != 0});
        },
        &inputs));
    return inputs;
}

// The server reports the pid as text, hence the string comparison; the first matching stream wins.
std::optional<SinkInput> sink_input_of(int pid) {
    for (const SinkInput& input : sink_inputs())
        if (input.pid == std::to_string(pid)) return input;
    return std::nullopt;
}

PulsePlayer::PulsePlayer(const std::vector<std::string>& options) {
    std::vector<std::string> args{"--playback", "--raw", "--format=s16le", "--rate=16000", "--channels=1"};
    args.insert(args.end(), options.begin(), options.end());
    // /dev/zero never ends, so the stream lasts until the destructor stops pacat.
    args.push_back("/dev/zero");
    pid_ = start_pulse_tool("pacat", args);
    poll_until([&] { return playing(); });
}

PulsePlayer::~PulsePlayer() { stop_pulse_tool(pid_); }

// False also when the program has no stream, so check playing() to tell the cases apart.
bool PulsePlayer::muted() const {
    const std::optional<SinkInput> input = sink_input_of(pid_);
    return input && input->muted;
}

std::string PulsePlayer::id() const {
    const std::optional<SinkInput> input = sink_input_of(pid_);
    return input ? std::to_string(input->index) + ":" + std::to_string(pid_) : std::string();
}

// Looks the index up afresh, as pactl addresses streams by index; without a stream nothing is
// sent.
void PulsePlayer::set_muted(bool muted) const {
    if (const std::optional<SinkInput> input = sink_input_of(pid_))
        run_pulse_tool("pactl", {"set-sink-input-mute", std::to_string(input->index), muted ? "1" : "0"});
}

void write_tone_wav(const std::filesystem::path& file, double frequency, double amplitude,
                    double seconds, int sample_rate) {
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
    if (!out) throw std::runtime_error("cannot write " + file.string());
    // The length is cut to whole samples: 0.5 s at 16000 gives 8000. A 1000 Hz tone then repeats
    // every 16 samples and first peaks at sample 4.
    std::vector<float> samples(static_cast<std::size_t>(seconds * sample_rate));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(
            amplitude * std::sin(2 * std::numbers::pi * frequency * i / sample_rate));
    sf_writef_float(out, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(out);
}

}  // namespace testsupport
