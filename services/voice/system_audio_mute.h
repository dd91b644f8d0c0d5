#pragma once
// Silences other programs while the user dictates: every input of the default sink that is not
// ours (by application.process.id) and not already muted is muted for the period, and so is every
// one that appears during it. Each muted input is listed in a state file (owner-only), so that
// inputs left muted by a run that ended mid-period are unmuted at the next restore. An input is
// named "<index>:<pid>", so a reused index never matches an older entry.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace voice {

inline constexpr const char* kMuteStateFileName = "voice_system_audio_mute_state.txt";

class SystemAudioMute {
public:
    explicit SystemAudioMute(std::filesystem::path state_file);
    // Ends an active period (unmuting what it muted).
    ~SystemAudioMute();
    SystemAudioMute(const SystemAudioMute&) = delete;
    SystemAudioMute& operator=(const SystemAudioMute&) = delete;

    // Ends any period, repairs what the state file lists, then starts a period. Nothing happens
    // without a sound server.
    void mute();
    // Ends the period (unmuting exactly the inputs it muted), then applies and deletes a state file
    // left by an earlier run.
    void restore();

    struct Entry {
        bool was_muted = false;
        std::string id;
        bool operator==(const Entry&) const = default;
    };
    // The state file's lines: "<0|1>\t<id>"; a line without a tab or an id is skipped.
    static std::vector<Entry> parse_state(const std::string& text);
    static std::string format_state(const std::vector<Entry>& entries);

private:
    struct Period;
    void end_period();
    void restore_from_file();
    void write_state_locked();

    const std::filesystem::path state_file_;
    std::mutex mutex_;
    // Set while a period is active; the loop thread's callbacks reach it through the connection.
    std::unique_ptr<Period> period_;
    bool active_ = false;
    std::vector<Entry> muted_;

    friend struct MuteCallbacks;
};

}  // namespace voice
