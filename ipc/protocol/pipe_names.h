#pragma once
// The names of the server's pipes, shared section and events, as both ends know them.

#include <array>
#include <string_view>

#include "config/change_broadcast.h"

namespace ipc {

inline constexpr std::string_view kMainPipeName = "CorvaneNamedPipe";
inline constexpr std::string_view kToTsfPipeName = "CorvaneToTsfNamedPipe";
inline constexpr std::string_view kToTsfWorkerPipeName = "CorvaneToTsfWorkerThreadNamedPipe";
inline constexpr std::string_view kAuxPipeName = config::kAuxPipeName;
inline constexpr std::string_view kTsfDiagnosticPipeName = "CorvaneTsfDiagnosticNamedPipe";
inline constexpr std::string_view kVoiceControlPipeName = "CorvaneVoiceControlNamedPipe";
// The statistics pipe is named per session; a runtime folder belongs to one session, whose
// number is therefore always 0 here.
inline constexpr std::string_view kStatsPipeName = "CorvaneStatsNamedPipe-0";

inline constexpr std::string_view kSharedSectionName = "Local\\CorvaneSharedMemory";

// Created with the section.
inline constexpr std::array<std::string_view, 4> kSectionEventNames = {
    "CorvaneKeyEvent", "CorvaneHideCandidateWndEvent", "CorvaneShowCandidateWndEvent",
    "CorvaneMoveCandidateWndEvent"};
// Created with the pipes.
inline constexpr std::array<std::string_view, 10> kPipeEventNames = {
    "ZendrelImeTimeToWritePipeEvent", "ZendrelImeCancelToWritePipeEvent", "SwitchToEn", "SwitchToCn",
    "ToTsfWorkerThreadCancelEvent", "SwitchToPuncEn", "SwitchToPuncCn", "SwitchToFullwidth",
    "SwitchToHalfwidth", "CommitCandidate"};

}  // namespace ipc
