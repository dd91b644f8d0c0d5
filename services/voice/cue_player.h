#pragma once
// The start and end cues of a recording: two short sound files decoded once and played on the
// default output of the sound server (platform/sound_output.h). Failures print a line to
// standard output and leave voice input working without that sound. A connection the server
// dropped (it restarted) is made anew at the next play. Not thread-safe: one caller at a time.

#include <filesystem>
#include <memory>

namespace platform {
class SoundOutput;
class SoundServerWaits;
}  // namespace platform

namespace voice {

class CuePlayer {
public:
    // Its waits on the sound server keep the limits of `waits` (the standard ones when null).
    explicit CuePlayer(std::shared_ptr<const platform::SoundServerWaits> waits = nullptr);
    ~CuePlayer();
    CuePlayer(const CuePlayer&) = delete;
    CuePlayer& operator=(const CuePlayer&) = delete;

    // Drops what was loaded and keeps the paths. With `start_now` the engine starts and both cues
    // load at once (the result says whether the engine started); otherwise at the first play. An
    // engine that cannot start then is not tried again until the next initialize; one that ran
    // and lost its server is started again at each play until it runs.
    bool initialize(const std::filesystem::path& start_cue, const std::filesystem::path& end_cue,
                    bool start_now);
    // Starts the engine and loads the cues now rather than at the first play; false when the
    // engine cannot start.
    bool prepare() { return ensure_engine(); }
    // Lets go of the sound server (the cues stay loaded) until the next play or prepare.
    void release() { drop_engine(); }
    // Start the cue from its beginning (one still playing is cut off); they return at once.
    void play_start();
    void play_end();
    // Silences both until the next initialize.
    void shutdown();

private:
    struct Cue;
    bool ensure_engine();
    void load_cue(Cue& cue, const char* name);
    void play(Cue& cue, const char* name);

    void drop_engine();

    const std::shared_ptr<const platform::SoundServerWaits> waits_;
    std::unique_ptr<platform::SoundOutput> engine_;
    std::unique_ptr<Cue> start_;
    std::unique_ptr<Cue> end_;
    bool configured_ = false;
    // An engine ran since initialize: a failed start is then a server on its way back, not none.
    bool engine_ran_ = false;
};

}  // namespace voice
