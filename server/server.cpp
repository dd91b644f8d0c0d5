#include "server/server.h"

#include <pthread.h>
#include <signal.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <system_error>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app_paths.h"
#include "app/diagnostic_log.h"
#include "app/server_records.h"
#include "app/server_running.h"
#include "app/text.h"
#include "catalogues/scheme_type.h"
#include "config/config.h"
#include "config/installed_template.h"
#include "config/settings.h"
#include "engine/candidates/cloud/cloud_candidates.h"
#include "engine/candidates/english/english_ime.h"
#include "engine/candidates/ipa/cin_table.h"
#include "engine/candidates/ipa/rule_selection.h"
#include "engine/schemes/text_table.h"
#include "engine/schemes/tone_pinyin.h"
#include "engine/userdict/runtime_directories.h"
#include "engine/userdict/user_database.h"
#include "ipc/clients/tsf_clients.h"
#include "ipc/dispatch/candidate_navigation.h"
#include "ipc/dispatch/language_switches.h"
#include "ipc/dispatch/page_session_tasks.h"
#include "ipc/dispatch/request_dispatch.h"
#include "ipc/lifecycle/declared_services.h"
#include "ipc/lifecycle/global_sources.h"
#include "ipc/lifecycle/global_worker_host.h"
#include "ipc/lifecycle/lifecycle_queue.h"
#include "ipc/lifecycle/lifecycle_worker.h"
#include "ipc/lifecycle/session_replies.h"
#include "ipc/pipes/pipe_server.h"
#include "ipc/protocol/shared_input.h"
#include "platform/desktop/desktop.h"
#include "platform/desktop/message_box.h"
#include "platform/exit_status.h"
#include "platform/file_replace.h"
#include "platform/file_state.h"
#include "platform/named_lock.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/runtime_dir.h"
#include "platform/ui_apartment.h"
#include "platform/user_data_protection.h"
#include "platform/utf16.h"
#include "server/server_windows.h"
#include "server/session_wiring.h"
#include "services/ai/ai_candidates.h"
#include "services/ai/declared_services.h"
#include "services/ai/translation_service.h"
#include "services/misc/clipboard_history.h"
#include "services/misc/declared_services.h"
#include "services/misc/stats_store.h"
#include "services/voice/declared_services.h"
#include "services/voice/voice_service.h"
#include "session/editing/candidate_selection.h"
#include "session/editing/learning_jobs.h"
#include "session/global/candidate_build.h"
#include "session/global/global_state.h"
#include "session/global/mixed_candidates.h"
#include "session/global/prefix_modes.h"
#include "session/results/late_results.h"
#include "session/session_factory.h"
#include "session/view/client_replies.h"
#include "session/view/window_requests.h"
#include "ui/toolkit/media/fonts.h"
#include "ui/windows/config_sync.h"
#include "ui/windows/monitors.h"

namespace server {
namespace {

void log_step(std::string_view phase, std::string_view step) {
    diagnostic_log::log("server {}: {}", phase, step);
}

void print_error(const std::string& text) {
    std::fprintf(stderr, "CorvaneServer: %s\n", text.c_str());
    std::fflush(stderr);
}

// Runs one step of a service, or notes that its function is not there yet.
template <typename Function, typename... Args>
void run_service_step(std::string_view phase, std::string_view step, const Function& function,
                      Args&... args) {
    if (step.empty()) return;
    if (function) {
        log_step(phase, step);
        function(args...);
    } else {
        log_step(phase, fmt::format("{} (absent)", step));
    }
}

// What the client pipes and selection ask of the desktop: the Caps Lock state the keyboard hook
// saw, and whether a client's process owns the foreground window.
class ServerClientDesktop final : public tsf_clients::ClientDesktop {
public:
    explicit ServerClientDesktop(lifecycle::WorkerHost& host) : host_(host) {}
    bool caps_lock_active() override { return host_.caps_lock_active(); }
    bool owns_foreground_focus(std::uint64_t client) override {
        // The client's id carries its process id in the high half.
        return monitors::ForegroundBelongsToProcess(static_cast<int>(client >> 32));
    }

private:
    lifecycle::WorkerHost& host_;
};

// The lifecycle worker's host over the server-wide state: keys go to request dispatch, the
// page and session tasks to their handlers; the pipes it closes at the end live above the
// worker's layer.
class ServerWorkerHost final : public lifecycle::GlobalWorkerHost {
public:
    // The session's changes go out through `sides`; glosses the English worker lacks go on to
    // `glosses`; the choices count their first-word statistics in `statistics`. All outlive it.
    ServerWorkerHost(const Global::SessionSides& sides, voice::VoiceService& voice,
                     lifecycle::GlossTranslator& glosses, stats::StatisticsService& statistics)
        : GlobalWorkerHost(sides, &glosses), voice_(voice), statistics_(statistics) {}
    void dispatch_request(std::uint64_t client, std::uint64_t epoch, const ipc::ClientRequestPacket& request) override {
        lifecycle::dispatch_request(client, epoch, request, sides_);
    }
    void run_page_or_session_task(lifecycle::LifecycleTask& task) override {
        lifecycle::run_page_or_session_task(task, sides_, request_text());
    }
    void stop_pipes() override { ipc::stop_pipes(); }
    void set_voice_input_active(bool active) override { voice_.set_input_active(active); }

    // What the client pipes ask of the desktop.
    tsf_clients::ClientDesktop& desktop() { return desktop_; }
    // Shut-down, after the worker was joined: the learning already queued still runs.
    void finish_learning() { learning_.stop(); }

private:
    voice::VoiceService& voice_;
    stats::StatisticsService& statistics_;
    lifecycle::FactorySessionMakers sessions_;
    PageNavigation pages_{session_sides()};
    ServerClientDesktop desktop_{*this};
    lifecycle::QueuedMaintenance maintenance_;
    lifecycle::LearningJobQueue learning_{&maintenance_};
    // Selection asks the desktop for the Caps Lock state, lays its local-mode lists through the
    // pages and queues its learning.
    ServerSelection selection_{desktop_, pages_, session_sides(), learning_, statistics_};
    const lifecycle::DispatchSides sides_{sessions_, pages_, worker_state, selection_,
                                          session_sides()};
};

// The IPA CIN table, the selected transcription table and both IPA fonts, or the reason one of
// them is missing. Each piece can take a while; `between_pieces` lets a stop take effect there.
void load_ipa_resources(const app::DataPaths& data, const std::function<void()>& between_pieces) {
    const std::filesystem::path folder = data.ipa_folder();
    ipa::current_cin_table(folder);
    between_pieces();
    ipa::current_transcription_table(folder);
    between_pieces();
    const std::string font_error = orvelui::Fonts::LoadIpaFonts(folder);
    if (!font_error.empty()) throw std::runtime_error(font_error);
}

// The message goes to stderr and the log, and into a box wherever a display can show one, in
// probe mode too: start-up then waits until the user closes it or a stop signal comes.
void report_missing_ipa_resources(const std::filesystem::path& folder, const std::string& reason,
                                  std::stop_token stop) {
    const std::u16string message = ipa_resources_message(folder);
    const std::string text = platform::utf16_to_utf8(message);
    print_error(text);
    diagnostic_log::log("server start-up: IPA resources not loaded ({}): {}", reason, text);
    platform::desktop::show_error_box(message, std::u16string(kIpaResourcesCaption), std::move(stop));
}

// What start-up has brought up, so that shut-down takes down exactly that.
struct Started {
    bool apartment = false;
    bool shared_memory = false;
    bool pipes_created = false;
    // Kept until every thread that could use them has ended.
    windows::CandidateHostChannel
        candidate_host;  // the settings' changes reach the window through it
    std::unique_ptr<ServiceGlosses> glosses;
    std::unique_ptr<SessionWiring> wiring;
    std::unique_ptr<ServerWorkerHost> worker_host;
    std::optional<std::thread> lifecycle_worker;
    ipc::PipeThreads pipe_threads;
    // The services that came up, in that order; a worker thread's service with its thread.
    struct RunningService {
        const Service* service;
        std::optional<std::thread> thread;
    };
    std::vector<RunningService> services;
};

bool is_worker_thread(const Started::RunningService& running) {
    return running.service->stage == ServiceStage::worker_thread;
}

// The services that came up, in the order shut-down takes them down: the reverse of start-up's,
// each run of services that stop after the one before them kept in start-up's order.
std::vector<const Started::RunningService*> in_stop_order(const std::vector<Started::RunningService>& started) {
    std::vector<const Started::RunningService*> order;
    for (std::size_t end = started.size(); end > 0;) {
        std::size_t begin = end - 1;
        while (begin > 0 && started[begin].service->stops_after_previous) --begin;
        for (std::size_t i = begin; i < end; ++i) order.push_back(&started[i]);
        end = begin;
    }
    return order;
}

void shut_down(Started& s) {
    constexpr std::string_view phase = "shut-down";
    if (s.services.empty() && !s.shared_memory) {
        // Start-up ended before any service came up (the IPA resources were missing).
        if (s.apartment) platform::leave_ui_apartment();
        return;
    }
    const std::vector<const Started::RunningService*> stop_order = in_stop_order(s.services);
    // Everything that posts to the lifecycle queue stops before the queue does.
    for (const Started::RunningService* running : stop_order) {
        if (!is_worker_thread(*running)) run_service_step(phase, running->service->stop_step, running->service->stop);
    }

    log_step(phase, "clear running flag");
    app::server_running().exchange(false);
    lifecycle::notify_worker();
    if (s.lifecycle_worker) {
        log_step(phase, "join lifecycle worker");
        s.lifecycle_worker->join();
    } else if (s.pipes_created) {
        ipc::stop_pipes();  // the worker never ran, so nobody else closes them
    }
    if (s.lifecycle_worker && s.worker_host) {
        // Its queued learning still runs; nothing new can be posted once the worker is gone.
        log_step(phase, "stop background job worker");
        s.worker_host->finish_learning();
    }
    if (s.pipe_threads.started()) log_step(phase, "join pipe threads");
    if (s.pipes_created) s.pipe_threads.join();
    for (Started::RunningService& running : s.services) {
        if (!running.thread) continue;
        log_step(phase, fmt::format("join {}", running.service->start_step));
        running.thread->join();
    }
    for (const Started::RunningService* running : stop_order) {
        if (is_worker_thread(*running)) run_service_step(phase, running->service->stop_step, running->service->stop);
    }
    s.worker_host.reset();
    // Here, not as the process's statics end after it: what a session uses must still be there.
    Global::release_sessions();
    if (s.shared_memory) {
        log_step(phase, "close shared memory");
        shared_memory::close();
    }
    if (s.apartment) platform::leave_ui_apartment();
}

// How long start-up may wait without working once a stop signal came, before it reaches its next
// step. A step can wait on something that never comes (a file that blocks its reader); the server
// must end all the same. A step that is merely slow (loading its tables on a loaded machine) works
// all along: it is not cut short, so that the shut-down still runs after it.
constexpr std::chrono::milliseconds kStartUpStopLimit{1500};
// Processor time of the starting thread within that limit that tells a step at work from one
// that waits: a waiting thread uses next to none, a working one its share of a loaded machine.
constexpr std::chrono::milliseconds kStartUpWorkWithinLimit{10};

// Thrown at a step boundary of start-up once a stop signal came. Not a standard exception, so that
// no step's own error handling takes it for a failure.
struct StartUpStopped {};

// The stop signals are blocked in every thread and taken by this one thread for the whole life of
// the process, so that one that comes during start-up is seen at once, not when serving begins.
class StopSignalWatcher {
public:
    // Made on the thread that runs start-up.
    explicit StopSignalWatcher(const sigset_t& signals)
        : signals_(signals), starting_thread_(platform::ThreadProcessorTime::of_calling_thread()),
          thread_([this] { watch(); }) {}
    ~StopSignalWatcher() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        // One of its own signals wakes the thread from its wait; being closing, it does not count.
        pthread_kill(thread_.native_handle(), SIGTERM);
        thread_.join();
    }
    StopSignalWatcher(const StopSignalWatcher&) = delete;
    StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;

    // Requested once a stop signal came, for a step that waits.
    std::stop_token stop_requested() const { return stopped_.get_token(); }
    // A step boundary of start-up: throws StartUpStopped once a stop signal came.
    void check() {
        std::lock_guard lock(mutex_);
        if (signal_ != 0) throw StartUpStopped{};
    }
    // Start-up is over (it ended, failed or was stopped): from now on the main thread itself
    // answers a stop signal, so the watcher no longer ends a start-up that does not stop.
    void leave_start_up() {
        {
            std::lock_guard lock(mutex_);
            starting_ = false;
        }
        changed_.notify_all();
    }
    // Called on the watcher's thread when a stop signal comes, before anyone acts on it.
    void on_stop(std::function<void()> action) {
        std::lock_guard lock(mutex_);
        on_stop_ = std::move(action);
    }
    // Serving: waits for a stop signal or a requested end; the exit status.
    int wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return signal_ != 0 || requested_ != 0; });
        return signal_ != 0 ? platform::kExitStop : requested_;
    }
    // The server asks to end with this status (stop or restart); false when it is ending already.
    bool request_end(int status) {
        {
            std::lock_guard lock(mutex_);
            if (signal_ != 0 || requested_ != 0) return false;
            requested_ = status;
        }
        changed_.notify_all();
        return true;
    }
    bool signalled() {
        std::lock_guard lock(mutex_);
        return signal_ != 0;
    }
    // From now on every end of the process is recorded in this folder, and ends its record as the
    // running server there (app/server_records.h).
    void record_exits_in(std::filesystem::path folder) {
        std::lock_guard lock(mutex_);
        exit_folder_ = std::move(folder);
    }
    // The watchdog this server started. An end for good (platform::ends_for_good) ends it too,
    // before the end is recorded: one that has not adopted the server yet would otherwise find no
    // server and start another.
    void stop_with_server(std::optional<platform::ProcessHandle> watchdog) {
        std::lock_guard lock(mutex_);
        watchdog_ = std::move(watchdog);
    }
    // Records the end with this status, once record_exits_in named a folder; the status.
    int record_exit(int status) {
        std::lock_guard lock(mutex_);
        return record_exit_locked(status);
    }

private:
    void watch() {
        for (;;) {
            int signal = 0;
            if (sigwait(&signals_, &signal) != 0) continue;
            std::unique_lock lock(mutex_);
            if (closing_) return;
            if (signal_ != 0) continue;  // already stopping
            // Logged before anyone can act on it, so that the log reads in order.
            diagnostic_log::log("server: signal {} received", signal);
            signal_ = signal;
            changed_.notify_all();
            stopped_.request_stop();
            if (on_stop_) on_stop_();
            if (wait_for_start_up_to_stop(lock)) continue;
            const std::string why =
                fmt::format("start-up did not stop within {} ms; ended without shut-down", kStartUpStopLimit.count());
            print_error(why);
            diagnostic_log::log("server: {}", why);
            std::_Exit(record_exit_locked(platform::kExitStop));
        }
    }

    // True once start-up is over; false once it has waited the whole limit without working.
    bool wait_for_start_up_to_stop(std::unique_lock<std::mutex>& lock) {
        for (;;) {
            const std::chrono::nanoseconds before = starting_thread_.used();
            if (changed_.wait_for(lock, kStartUpStopLimit, [this] { return !starting_ || closing_; })) return true;
            if (starting_thread_.used() - before < kStartUpWorkWithinLimit) return false;
        }
    }

    int record_exit_locked(int status) {
        if (platform::ends_for_good(status) && watchdog_) watchdog_->request_stop();
        if (exit_folder_.empty()) return status;
        if (!app::write_server_exit(exit_folder_, platform::current_process_id(), status))
            diagnostic_log::log("server: cannot record exit={}", status);
        app::remove_server_instance(exit_folder_, platform::current_process_id());
        return status;
    }

    const sigset_t signals_;
    const platform::ThreadProcessorTime starting_thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int signal_ = 0;
    int requested_ = 0;  // the status of an end the server asked for itself
    bool starting_ = true;
    bool closing_ = false;
    std::function<void()> on_stop_;
    std::stop_source stopped_;
    std::filesystem::path exit_folder_;
    std::optional<platform::ProcessHandle> watchdog_;
    std::thread thread_;  // last: it starts once everything above is in place
};

// An end the server asked for runs the whole shut-down, but within a bound: past it the end is
// recorded and the process ends as it is.
constexpr std::chrono::seconds kRequestedEndLimit{5};

class RequestedEndDeadline {
public:
    // `at_limit` says, before the process ends, what the rest of the shut-down would have kept.
    RequestedEndDeadline(StopSignalWatcher& stop, std::function<void()> at_limit)
        : stop_(stop), at_limit_(std::move(at_limit)) {}
    ~RequestedEndDeadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    RequestedEndDeadline(const RequestedEndDeadline&) = delete;
    RequestedEndDeadline& operator=(const RequestedEndDeadline&) = delete;

    void arm(int status) {
        std::lock_guard lock(mutex_);
        if (thread_.joinable() || done_) return;
        thread_ = std::thread([this, status] {
            std::unique_lock lock(mutex_);
            if (changed_.wait_for(lock, kRequestedEndLimit, [this] { return done_; })) return;
            diagnostic_log::log("server: shut-down did not end within {} s; ended without the rest",
                                kRequestedEndLimit.count());
            if (at_limit_) at_limit_();
            std::_Exit(stop_.record_exit(status));
        });
    }

private:
    StopSignalWatcher& stop_;
    const std::function<void()> at_limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::thread thread_;
};

// The restart command and the exit hotkeys end the server through its whole shut-down, so that
// queued learning and statistics are kept; the UI loop's result is then the status.
class EndThroughShutDown final : public app::ServerEnd {
public:
    EndThroughShutDown(StopSignalWatcher& stop, const ServiceRegistry& services, RequestedEndDeadline& deadline)
        : stop_(stop), services_(services), deadline_(deadline) {}

    void end_server(int status) override {
        // Logged before anyone can act on it, so that the log reads in order.
        diagnostic_log::log("server: ending with exit={}", status);
        if (!stop_.request_end(status)) return;
        deadline_.arm(status);
        if (services_.end_ui_loop) services_.end_ui_loop(status);
    }

private:
    StopSignalWatcher& stop_;
    const ServiceRegistry& services_;
    RequestedEndDeadline& deadline_;
};

// Brings up the services of one stage in their order, each noted before it starts so that
// shut-down also stops one whose start failed halfway.
void start_services(ServiceStage stage, const ServiceRegistry& registry, const app::DataPaths& data,
                    app::ServerEnd& end, StopSignalWatcher& stop, Started& s) {
    for (const Service& service : registry.services()) {
        if (service.stage != stage || (service.when && !service.when())) continue;
        Started::RunningService& running = s.services.emplace_back(Started::RunningService{&service, std::nullopt});
        if (stage != ServiceStage::worker_thread) {
            run_service_step("start-up", service.start_step, service.start, data, end);
            stop.check();
        } else if (service.start) {
            // Logged with the other worker threads.
            running.thread.emplace(service.start, data, std::ref(end));
        } else {
            run_service_step("start-up", service.start_step, service.start, data,
                             end);  // notes it absent
        }
    }
}

// Every file the product saves through a temporary file beside it (platform/file_replace.h).
std::vector<std::filesystem::path> files_saved_through_temporaries(const app::DataPaths& data,
                                                                   const std::filesystem::path& runtime) {
    std::vector<std::filesystem::path> files = config::saved_settings_files();
    files.push_back(clipboard_history::history_path());
    if (const std::filesystem::path ipa = data.ipa_folder(); !ipa.empty()) files.push_back(ipa / ipa::kRuleSelectionFile);
    files.push_back(data.file(voice::kMuteStateFileName));
    files.push_back(runtime / app::kServerExitFileName);
    files.push_back(runtime / app::kServerInstanceFileName);
    for (const auto hive : {platform::registry::Hive::current_user, platform::registry::Hive::local_machine})
        files.push_back(platform::registry::hive_file(hive));
    files.push_back(platform::user_key_file());
    return files;
}

// The databases in the data folder that cannot be written, as "a.db, b.db", and why the first
// cannot; empty when each can.
std::pair<std::string, std::string> unwritable_databases(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::string why;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().extension() != ".db" || !entry.is_regular_file(ec)) continue;
        const std::string refusal = platform::unwritable(entry.path());
        if (refusal.empty()) continue;
        if (why.empty()) why = refusal;
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::string listed;
    for (const std::string& name : names) listed += (listed.empty() ? "" : ", ") + name;
    return {listed, why};
}

// A data folder that cannot be written (no permission, a file system mounted read-only), or
// databases in it that cannot (made read-only, left by a run as another user), are read as they
// stand: typing goes on without learning. Said once, on stderr too, since the diagnostic log is
// kept in that folder.
void report_unwritable_data_folder(const app::DataPaths& data) {
    if (data.folder.empty()) return;
    std::string text;
    if (const std::string why = platform::unwritable(data.folder); !why.empty()) {
        text = fmt::format(
            "the data folder {} cannot be written ({}): typing goes on without learning, and nothing is saved there",
            data.folder.string(), why);
    } else if (const auto [names, why] = unwritable_databases(data.folder); !names.empty()) {
        text = fmt::format("{} in the data folder {} cannot be written ({}): typing goes on without learning", names,
                           data.folder.string(), why);
    }
    if (text.empty()) return;
    print_error(text);
    diagnostic_log::log("server start-up: {}", text);
}

// Which backend the settings name and which one the first session runs.
void log_session_backend(const session::IInputSession& session) {
    const std::string configured = session_factory::configured_backend();
    diagnostic_log::log("Input session backend configured={}, effective={}, scheme={}",
                        configured.empty() ? "legacy" : configured, session_factory::effective_backend(),
                        schemes::scheme_type_name(session.scheme_type()));
}

// Steps 6 onwards of start-up, then the serving life, then shut-down. Returns the exit status.
int serve(bool probe, const std::filesystem::path& runtime, StopSignalWatcher& stop, const ServiceRegistry& services,
          app::ServerEnd& end, Started& s) {
    constexpr std::string_view phase = "start-up";
    s.apartment = true;
    const app::DataPaths data = app_paths::resolve_data_paths();
    // Each thread then keeps its connection to the user database instead of opening it per key.
    user_dictionary::set_user_database_path(user_dictionary::user_database_path(data));
    // The settings' first load starts the clipboard listener or empties the history.
    config::initialize(data, config::installed_template_path(),
                       services.clipboard.get(), &s.candidate_host);
    log_step(phase, probe ? "settings loaded (probe mode)" : "settings loaded");
    report_unwritable_data_folder(data);
    stop.check();

    // A save killed midway leaves its temporary file; nothing else would ever remove it.
    for (const std::filesystem::path& left : platform::remove_abandoned_temporaries(
             files_saved_through_temporaries(data, runtime)))
        diagnostic_log::log("server start-up: removed the abandoned temporary file {}", left.string());

    try {
        load_ipa_resources(data, [&stop] { stop.check(); });
    } catch (const std::exception& e) {
        stop.check();  // a stop asked for meanwhile comes before the message
        report_missing_ipa_resources(data.ipa_folder(), e.what(), stop.stop_requested());
        stop.check();  // the stop closed the box
        return platform::kExitIpaResources;
    }
    log_step(phase, "IPA resources loaded");
    stop.check();

    start_services(ServiceStage::after_ipa_resources, services, data, end, stop, s);
    Global::candidate_list().page_size = config::current_settings()->appearance.page_size;

    log_step(phase, "shared memory and events");
    s.shared_memory = true;
    shared_memory::create_and_events();
    log_step(phase, "pipes and events");
    s.pipes_created = true;
    ipc::create_pipes_and_events();
    stop.check();

    log_step(phase, "input session");
    Global::input_session() = session_factory::create_session(data);
    log_session_backend(*Global::input_session());
    s.glosses = std::make_unique<ServiceGlosses>(*services.translation);
    // Before any thread can build a page, reply or post to a window: what the key path and the
    // page view ask of the layers above.
    log_step(phase, "candidate page view");
    s.wiring = std::make_unique<SessionWiring>(data, *services.workers, *services.translation);
    s.worker_host = std::make_unique<ServerWorkerHost>(s.wiring->sides(), *services.voice,
                                                       *s.glosses, *services.statistics);
    stop.check();

    start_services(probe ? ServiceStage::probe_windows : ServiceStage::windows, services, data, end, stop, s);

    log_step(phase, "worker threads");
    // The worker reads the transcription table start-up loaded; only a new selection loads another.
    s.lifecycle_worker.emplace([host = s.worker_host.get()] { lifecycle::worker(*host); });
    s.pipe_threads.start(end, s.worker_host->desktop());
    start_services(ServiceStage::worker_thread, services, data, end, stop, s);
    log_step(phase, "ready");

    if (probe) {
        stop.leave_start_up();
        return stop.wait();
    }
    stop.check();

    start_services(ServiceStage::serving, services, data, end, stop, s);

    log_step(phase, "serving");
    stop.leave_start_up();
    const int status = services.ui_loop ? services.ui_loop() : stop.wait();
    // However the loop learned of it, a stop signal ends the server for good.
    return stop.signalled() ? platform::kExitStop : status;
}

}  // namespace

std::u16string ipa_resources_message(const std::filesystem::path& folder) {
    // Escaped, so that a byte of a name that is not UTF-8 shows rather than being dropped.
    return u"请先运行 prepare-resources.py 准备音标字表（读取的文件夹：" +
           platform::utf8_to_utf16(app::escaped_for_terminal(folder.string())) + u"）。";
}

std::string command_line(int argc, const char* const* argv) {
    std::string text;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) text += ' ';
        text += argv[i];
    }
    return text;
}

bool has_switch(std::string_view command_line, std::string_view name) {
    return command_line.find(name) != std::string_view::npos;
}

std::optional<platform::ProcessHandle> launch_watchdog(std::string_view command_line, platform::ChildReaper& reaper) {
    if (has_switch(command_line, kWatchdogManagedSwitch)) return std::nullopt;
    const std::filesystem::path self = platform::current_executable_path();
    if (self.empty() || !self.is_absolute()) return std::nullopt;
    const std::filesystem::path watchdog = self.parent_path() / kWatchdogFileName;
    std::error_code error;
    if (!std::filesystem::exists(watchdog, error)) return std::nullopt;
    // In a session of its own: a signal to the server's process group, or the end of the terminal
    // that started it, must not take the watchdog with it.
    const platform::SpawnResult started = platform::spawn_process(watchdog, {}, {.working_folder = {}, .new_session = true});
    if (!started.started) return std::nullopt;
    // Held before the reaper may reap it, so that its pid is still its own.
    std::optional<platform::ProcessHandle> held = platform::ProcessHandle::open(started.pid);
    // The server never waits for its watchdog, but it is our child: reaped whenever it ends so
    // that it does not linger as a zombie.
    reaper.adopt(started.pid);
    return held;
}

void preload_radical_table(const app::DataPaths& data, std::stop_token stop) {
    try {
        const auto directories = user_dictionary::RuntimeDirectories::defaults(data);
        tarnwick::local_modes::preload_table(directories.resource_path("radical/decomposition.txt"), stop);
        tone::preload_converter(stop);
    } catch (const std::exception& e) {
        diagnostic_log::log("server warm-up failed: {}", e.what());
    }
}

void ServiceRegistry::add(Service service) {
    for (const Service& added : services_) {
        if (added.name == service.name) throw std::invalid_argument("service added twice: " + service.name);
    }
    if ((service.start && service.start_step.empty()) || (service.stop && service.stop_step.empty()))
        throw std::invalid_argument("service step without a name: " + service.name);
    services_.push_back(std::move(service));
}

Service& ServiceRegistry::at(std::string_view name) {
    for (Service& service : services_) {
        if (service.name == name) return service;
    }
    throw std::out_of_range(fmt::format("no service {}", name));
}

namespace {

// The shut-down cuts a warm-up short instead of waiting for it: what it had not finished is
// loaded by its first use instead.
Service warm_up_service() {
    auto warm_up = std::make_shared<std::optional<std::jthread>>();
    return Service{
        .name = "warm-up",
        .when = &config::radical_mode,
        .start_step = "warm-up thread",
        .start = [warm_up](const app::DataPaths& data,
                           app::ServerEnd&) {
                      warm_up->emplace([data](std::stop_token stop) { preload_radical_table(data, stop); });
                  },
        .stop_step = "join warm-up",
        .stop =
            [warm_up] {
                if (!*warm_up) return;
                (*warm_up)->request_stop();
                (*warm_up)->join();
            }};
}

}  // namespace

// Start-up brings the services up in this order; shut-down takes them down in reverse, but for
// those said to stop after the one before them.
ServiceRegistry standard_services() {
    ServiceRegistry services;
    services.voice = std::make_shared<voice::VoiceService>();
    services.statistics = std::make_shared<stats::StatisticsService>();
    services.clipboard = std::make_shared<clipboard_history::HistoryListener>();
    services.ai_candidates = std::make_shared<ai_candidates::CandidateService>();
    services.cloud = std::make_shared<cloud_candidates::CloudWorker>();
    // What the user types leaves the machine only over TLS: any other endpoint is ignored.
    if (const char* endpoint = std::getenv(kCloudEndpointVariable);
        endpoint != nullptr && std::string_view(endpoint).starts_with("https://"))
        services.cloud->set_endpoint(endpoint);
    services.english = std::make_shared<english_ime::EnglishWorker>();
    services.mixed = std::make_shared<Global::MixedCandidates>();
    services.workers =
        std::make_shared<ServiceWorkers>(*services.ai_candidates, *services.cloud, *services.english, *services.mixed);
    // A translated gloss is applied only while the English worker's batch it completes is current.
    translation::TranslationServiceOptions glossing;
    glossing.batch_current = [english = services.english](std::uint64_t tag) {
        return english->is_gloss_batch_current(tag);
    };
    services.translation = std::make_shared<translation::TranslationService>(std::move(glossing));
    const std::shared_ptr<ServerWindows> windows = make_server_windows(services.voice, services.workers);
    const auto after_previous = [](Service service) {
        service.stops_after_previous = true;
        return service;
    };
    services.add(voice::declare_voice_service(services.voice));
    // Voice input's windows, keys and typing go right after it: a dictation running at the stop
    // is still recognised and typed into the focused window through them. Nothing comes up
    // between the two in either mode.
    services.add(after_previous(declare_windows_service(windows)));
    services.add(after_previous(declare_probe_voice_service(services.voice)));
    services.add(clipboard_history::declare_clipboard_service(services.clipboard));
    services.add(stats::declare_statistics_service(services.statistics));
    services.add(lifecycle::declare_cloud_service(services.cloud));
    services.add(ai_candidates::declare_ai_service(services.ai_candidates));
    services.add(lifecycle::declare_reranker_service());
    // The English, translation and mixed-candidate workers go down in the order they came up.
    services.add(lifecycle::declare_english_service(services.english));
    services.add(after_previous(translation::declare_translation_service(services.translation)));
    services.add(after_previous(lifecycle::declare_mixed_service(services.mixed)));
    services.add(declare_toolbar_service());
    services.add(warm_up_service());
    services.add(updates::declare_update_monitor_service());
    services.ui_loop = [windows] { return run_windows_loop(*windows); };
    services.end_ui_loop = [](int status) {
        if (const auto desktop = platform::desktop::current_desktop()) desktop->post_quit(status);
    };
    return services;
}

bool asks_for_usage(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") return true;
    }
    return false;
}

int run(std::string_view command_line, const ServiceRegistry& services) {
    // What is logged before the settings load waits for the switch they hold.
    diagnostic_log::follow_setting();
    // Blocked before any thread exists, so every thread inherits the mask and only the watcher's
    // sigwait sees the stop signals.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    StopSignalWatcher stop(stop_signals);
    if (services.end_ui_loop) stop.on_stop([&services] { services.end_ui_loop(platform::kExitStop); });
    RequestedEndDeadline deadline(stop, [&services] {
        if (services.voice)
            services.voice->log_undelivered_dictations(
                fmt::format("the shut-down did not end within {} s", kRequestedEndLimit.count()));
    });
    EndThroughShutDown ending(stop, services, deadline);

    const bool probe = has_switch(command_line, kProbeSwitch);
    std::optional<platform::SingleInstanceLock> instance;
    std::filesystem::path runtime;
    try {
        instance = platform::SingleInstanceLock::try_take(kSingleInstanceName);
        if (instance) runtime = platform::runtime_directory();
    } catch (const std::exception& e) {
        print_error(e.what());  // an unusable runtime folder: say why, then end as with no lock
        return 0;
    }
    if (!instance) return 0;  // another server serves this session
    // An end before the settings load reads their log switch alone, so that what led to it is
    // logged all the same.
    const auto end_before_settings = [&stop](int status) {
        config::settle_diagnostic_log_without_loading();
        return stop.record_exit(status);
    };
    // This session's one server records itself and its end beside its lock, and no earlier
    // server's record may pass for its own. A watchdog adopts it by that record alone, so it is
    // written before the watchdog is started.
    app::remove_server_exit(runtime);
    stop.record_exits_in(runtime);
    const int pid = platform::current_process_id();
    const std::optional<std::uint64_t> started_at = platform::process_start_time(pid);
    if (!started_at || !app::write_server_instance(runtime, {pid, *started_at}))
        diagnostic_log::log("server: cannot record the running server");

    // A server that could never be reached ends before it starts a watchdog that would start it
    // again and again.
    if (const std::optional<std::string> unfit = ipc::pipe_paths_unfit()) {
        print_error(fmt::format("start-up failed: {}", *unfit));
        diagnostic_log::log("server start-up failed: {}", *unfit);
        return end_before_settings(platform::kExitCannotStart);
    }

    std::optional<platform::ChildReaper> reaper;
    // A stop that came already needs no watchdog.
    if (!probe && !stop.signalled()) {
        try {
            reaper.emplace();
            stop.stop_with_server(launch_watchdog(command_line, *reaper));
        } catch (const std::system_error& e) {
            diagnostic_log::log("server: watchdog not started: {}", e.what());
        }
    }
    platform::make_dpi_aware();
    if (services.enter_ui_apartment && !services.enter_ui_apartment())
        return end_before_settings(platform::kExitStartupFailure);

    app::server_running().store(true);
    Started started;
    int status = 0;
    try {
        status = serve(probe, runtime, stop, services, ending, started);
    } catch (const StartUpStopped&) {
        log_step("start-up", "stopped");
        status = platform::kExitStop;
    } catch (const std::exception& e) {
        print_error(fmt::format("start-up failed: {}", e.what()));
        diagnostic_log::log("server start-up failed: {}", e.what());
        status = platform::kExitStartupFailure;
    }
    stop.leave_start_up();
    shut_down(started);
    diagnostic_log::log("server ended exit={}", status);
    return stop.record_exit(status);
}

}  // namespace server
