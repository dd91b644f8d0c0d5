#pragma once
// CorvaneServer's process entry: one server per user session, every service brought up in a
// fixed order and taken down in a fixed order, and the exit status the watchdog reads.

#include <functional>
#include <string>
#include <string_view>

#include "app/data_paths.h"

namespace server {

// Switches are found by plain substring search, so they count inside a longer argument too.
inline constexpr std::string_view kProbeSwitch = "--pipe-probe";
inline constexpr std::string_view kWatchdogManagedSwitch = "--watchdog-managed";
// The one server of a user session holds this lock for its whole life.
inline constexpr std::string_view kSingleInstanceName = "Local\\CorvaneServer_SingleInstance";
inline constexpr std::string_view kWatchdogFileName = "CorvaneWatchdog";
// Shown when the IPA table or fonts cannot be loaded.
inline constexpr std::u16string_view kIpaResourcesMessage = u"请先运行 prepare-resources.py 准备音标字表。";

// The arguments after the program name joined by single spaces: the one text the switches are
// looked for in.
std::string command_line(int argc, const char* const* argv);
bool has_switch(std::string_view command_line, std::string_view name);

// Starts the watchdog beside this executable unless the command line says the watchdog started
// us. Its path is absolute and it gets no arguments; a missing or failing watchdog is ignored.
void launch_watchdog(std::string_view command_line);

// The warm-up thread's body: the radical table, then the shared tone converter.
void preload_radical_table(const app::DataPaths& data);

// The services that later parts of the product bring. Each step of start-up and shut-down that
// belongs to one of them runs its slot when installed and is skipped (and logged as absent)
// while the slot is empty.
struct LaterServices {
    std::function<bool()> voice_initialize;
    std::function<void()> voice_shutdown;
    // The statistics pipe thread's body; it runs while the running flag is set.
    std::function<void()> stats_pipe_reader;
    std::function<void()> stats_shutdown;
    std::function<void()> ai_start;
    std::function<void()> ai_stop;
    std::function<void()> translation_start;
    std::function<void()> translation_stop;
    std::function<void()> clipboard_stop;
    std::function<void()> update_monitor_start;
    std::function<void()> update_monitor_stop;
    // The windows: registration before the worker threads, then the UI loop, whose result is the
    // exit status. Without a UI loop the main thread waits for SIGTERM or SIGINT and ends with 0.
    std::function<void()> register_windows;
    std::function<int()> run_ui_loop;
    std::function<void()> detach_toolbar;
};

// The whole life of the server process; returns its exit status. SIGTERM and SIGINT end it
// through the normal shut-down in both modes, during start-up too (at its next step, which it
// must reach within 1.5 s, else the process ends without shut-down); must be called before any
// other thread exists.
int run(std::string_view command_line, const LaterServices& later = {});

}  // namespace server
