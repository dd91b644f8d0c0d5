#pragma once
// Silences other programs while the user dictates: every input of the default sink that is not
// ours (by application.process.id) and not already muted is muted for the period, and so is every
// one that appears during it. Each muted input is listed in a state file (owner-only), so that
// inputs left muted by a run that ended mid-period are unmuted at the next restore. An input is
// named "<index>:<pid>", so a reused index never matches an older entry.
//
// The sound server may remember a program's mute by the program's restore identity (its media
// role, else its application; module-stream-restore): a program whose muted stream ends then
// starts its next stream muted. So an entry also keeps that identity (when the server remembers
// and had not muted the program itself) with the server's instance cookie: a restore unmutes the
// newer muted streams of that program too and clears the remembered mute. The state file stays
// until a restore has settled every entry (the server answered all of it). What a restore could
// not settle (the server gone, as when it restarts mid-dictation) is tried again on a thread of
// the object's own until it is settled, a period starts or the object goes: a restarted server
// would otherwise start that program's next streams muted until the next dictation.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

class SoundServerWaits;

class SystemAudioMute {
public:
    // How often what is left unsettled is tried again: a server that is not there refuses a
    // connection at once, so trying costs next to nothing.
    static constexpr std::chrono::milliseconds kSettleRetry{1000};

    // Its waits on the sound server keep the limits of `waits` (the standard ones when null).
    explicit SystemAudioMute(std::filesystem::path state_file,
                             std::shared_ptr<const SoundServerWaits> waits = nullptr);
    // Stops trying again, then ends an active period (unmuting what it muted).
    ~SystemAudioMute();
    SystemAudioMute(const SystemAudioMute&) = delete;
    SystemAudioMute& operator=(const SystemAudioMute&) = delete;

    // Ends any period, repairs what the state file lists, then starts a period. Nothing happens
    // without a sound server (but the file is tried again until one settles it).
    void mute();
    // Ends the period (unmuting exactly the inputs it muted, and the newer streams of their
    // programs that the server muted on their behalf), then applies a state file left by an
    // earlier run; the file goes once all of it is settled, now or when tried again.
    void restore();

    struct Entry {
        bool was_muted = false;
        std::string id{};  // "<index>:<pid>"
        // The program's restore identity, empty when the server does not remember mutes for it
        // (or had muted it before us), with the cookie of the server instance that gave the index.
        std::uint32_t server = 0;
        std::string identity{};
        bool operator==(const Entry&) const = default;
    };
    // The state file's lines: "<0|1>\t<id>", or "<0|1>\t<id>\t<server>\t<identity>" with tab,
    // line breaks and backslash escaped in the identity; a line without a tab or an id is
    // skipped.
    static std::vector<Entry> parse_state(const std::string& text);
    static std::string format_state(const std::vector<Entry>& entries);

private:
    struct Period;
    // True when a period started (it carries `unsettled` on).
    bool start_period(std::vector<Entry> unsettled);
    void end_period();
    // The entries of the state file that could not be settled now (the file stays for them).
    std::vector<Entry> restore_from_file();
    void write_state_locked();
    // Tries the state file again every kSettleRetry until it is settled, a period starts or the
    // object goes. With the operation lock held.
    void settle_later();

    const std::filesystem::path state_file_;
    const std::shared_ptr<const SoundServerWaits> waits_;
    // One of mute, restore and a later try at a time; a later try waits for its turn without it.
    std::mutex operation_mutex_;
    std::condition_variable_any settle_pause_;
    bool settling_ = false;  // under the operation lock
    std::jthread settler_;
    // The period's state, which the loop thread's callbacks reach too.
    std::mutex mutex_;
    // Set while a period is active; the loop thread's callbacks reach it through the connection.
    std::unique_ptr<Period> period_;
    bool active_ = false;
    std::vector<Entry> muted_;

    friend struct MuteCallbacks;
};

}  // namespace platform
