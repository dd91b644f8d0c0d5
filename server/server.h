#pragma once
// CorvaneServer's process entry: one server per user session, every service brought up in a
// fixed order and taken down in a fixed order, and the exit status the watchdog reads.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/data_paths.h"
#include "app/server_running.h"
#include "app/service.h"
#include "platform/process.h"
#include "platform/ui_apartment.h"

namespace ai_candidates {
class CandidateService;
}
namespace cloud_candidates {
class CloudWorker;
}
namespace english_ime {
class EnglishWorker;
}
namespace Global {
class MixedCandidates;
}
namespace translation {
class TranslationService;
}
namespace voice {
class VoiceService;
}
namespace stats {
class StatisticsService;
}
namespace clipboard_history {
class HistoryListener;
}

namespace server {

class ServiceWorkers;

// Switches are found by plain substring search, so they count inside a longer argument too.
inline constexpr std::string_view kProbeSwitch = "--pipe-probe";
inline constexpr std::string_view kWatchdogManagedSwitch = "--watchdog-managed";
// The one server of a user session holds this lock for its whole life.
inline constexpr std::string_view kSingleInstanceName = "Local\\CorvaneServer_SingleInstance";
inline constexpr std::string_view kWatchdogFileName = "CorvaneWatchdog";
// Names another https endpoint (scheme, host and port) for the cloud candidates, as tests point
// them at a loopback server.
inline constexpr const char* kCloudEndpointVariable = "CORVANE_CLOUD_ENDPOINT";
// Shown when the IPA table or fonts cannot be loaded from `folder`, in a box with this caption:
// the folder tells a user who named another data folder which one was read (escaped as
// app::escaped_for_terminal does, a byte that is not UTF-8 as \xNN).
std::u16string ipa_resources_message(const std::filesystem::path& folder);
inline constexpr std::u16string_view kIpaResourcesCaption = u"CorvaneQuennel";

// "--help" or "-h", each only as an argument of its own, asks for kUsage instead of a server.
bool asks_for_usage(int argc, const char* const* argv);
inline constexpr std::string_view kUsage =
    "usage: CorvaneServer [--pipe-probe] [--watchdog-managed]\n"
    "The input method's server, one per user session; a second one ends at once.\n"
    "  --pipe-probe        serve the pipes only: no windows and no watchdog\n"
    "  --watchdog-managed  started by the watchdog, so start none\n"
    "  -h, --help          print this and end\n";

// The arguments after the program name joined by single spaces: the one text the switches are
// looked for in.
std::string command_line(int argc, const char* const* argv);
bool has_switch(std::string_view command_line, std::string_view name);

// Starts the watchdog beside this executable unless the command line says the watchdog started
// us. Its path is absolute, it gets no arguments, the server's environment and current folder,
// and a session of its own; a missing or failing watchdog is ignored. The reaper waits for it once
// it ends. The watchdog started, held by a pidfd.
std::optional<platform::ProcessHandle> launch_watchdog(std::string_view command_line, platform::ChildReaper& reaper);

// The warm-up thread's body: the radical table, then the shared tone converter, each cut
// short once `stop` is requested.
void preload_radical_table(const app::DataPaths& data, std::stop_token stop = {});

using app::Service;
using app::ServiceStage;

// The server's services in the order start-up brings them up. Shut-down takes down those that
// came up in reverse (but for a service that stops after the previous one): every other service
// before the running flag is cleared, the worker threads after the lifecycle worker has ended.
class ServiceRegistry {
public:
    // Throws std::invalid_argument for a name taken already or a function without its step.
    void add(Service service);
    // The service of that name; throws std::out_of_range when there is none.
    Service& at(std::string_view name);
    const std::vector<Service>& services() const { return services_; }

    // The UI loop, whose result is the exit status unless a stop signal came (then
    // platform::kExitStop). Without one the main thread waits for SIGTERM or SIGINT.
    std::function<int()> ui_loop;
    // Ends the UI loop with a status, from any thread: a stop signal's end (whose status is then
    // platform::kExitStop whatever the loop returns), or one the server asked for itself.
    std::function<void(int status)> end_ui_loop;
    // Enters the UI thread's apartment before any service starts; false ends the server with
    // platform::kExitStartupFailure. Empty: nothing to enter.
    std::function<bool()> enter_ui_apartment = &platform::enter_ui_apartment;
    // The two services the key path asks besides starting them: made with the registry, handed
    // to their declarations and to the session's wiring.
    std::shared_ptr<ai_candidates::CandidateService> ai_candidates;
    std::shared_ptr<translation::TranslationService> translation;
    // The late look-ups' workers, started and stopped as services and asked by the key path.
    std::shared_ptr<cloud_candidates::CloudWorker> cloud;
    std::shared_ptr<english_ime::EnglishWorker> english;
    std::shared_ptr<Global::MixedCandidates> mixed;
    // The late requests' side of the key path over the workers above; the windows cancel the
    // cloud query through it too.
    std::shared_ptr<ServiceWorkers> workers;
    // Voice input, which the windows and the lifecycle worker reach too.
    std::shared_ptr<voice::VoiceService> voice;
    // The statistics store and its worker, which the key path's selection counts in.
    std::shared_ptr<stats::StatisticsService> statistics;
    // The clipboard listener, which the settings start and stop.
    std::shared_ptr<clipboard_history::HistoryListener> clipboard;

private:
    std::vector<Service> services_;
};

// Every service of the server, in start-up's order: the order is decided here, each service is
// declared by the folder that holds it. Those still to come are there by name with their steps,
// so that start-up and shut-down log them as absent.
ServiceRegistry standard_services();

// The whole life of the server process; returns its exit status. SIGTERM and SIGINT end it
// through the normal shut-down in both modes with platform::kExitStop, during start-up too (at
// its next step, however slow the step is; only one that waits 1.5 s without working ends the
// process without shut-down).
// Once it holds the session's lock, it records itself as the running server in the runtime folder
// until it ends, and every end is recorded there too (app/server_records.h). A runtime folder too
// long for the pipes ends it with platform::kExitCannotStart before it starts a watchdog. What is
// logged before the settings load waits for their log switch; an end before they load reads that
// switch alone. Must be called before any other thread exists.
int run(std::string_view command_line, const ServiceRegistry& services = standard_services());

}  // namespace server
