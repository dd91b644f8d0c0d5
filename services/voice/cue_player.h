#pragma once
// The start and end cues of a recording: two short sound files decoded once (libsndfile, MP3
// included) and played on the default output of the sound server. Failures print a line to
// standard output and leave voice input working without that sound. Not thread-safe: one caller
// at a time.

#include <filesystem>
#include <memory>

namespace voice {

class CuePlayer {
public:
    CuePlayer();
    ~CuePlayer();
    CuePlayer(const CuePlayer&) = delete;
    CuePlayer& operator=(const CuePlayer&) = delete;

    // Drops what was loaded and keeps the paths. With `start_now` the engine starts and both cues
    // load at once (the result says whether the engine started); otherwise at the first play.
    bool initialize(const std::filesystem::path& start_cue, const std::filesystem::path& end_cue,
                    bool start_now);
    // Start the cue from its beginning (one still playing is cut off); they return at once.
    void play_start();
    void play_end();
    // Silences both until the next initialize.
    void shutdown();

private:
    struct Cue;
    struct Engine;
    bool ensure_engine();
    void load_cue(Cue& cue, const char* name);
    void play(Cue& cue, const char* name);

    std::unique_ptr<Engine> engine_;
    std::unique_ptr<Cue> start_;
    std::unique_ptr<Cue> end_;
    bool configured_ = false;
};

}  // namespace voice
