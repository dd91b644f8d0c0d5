/*
 * Plays two short sounds over a sound server connection opened on demand. Each play passes through
 * ensure_engine, which reuses a live connection, replaces a lost one or opens the first. The cues
 * are decoded after the first successful open since initialize, and later connections play the
 * same samples.
 */
#include "services/voice/cue_player.h"

#include <cstdio>

#include "platform/sound_output.h"

namespace voice {

namespace {

void print_line(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

struct CuePlayer::Cue {
    std::filesystem::path path;
    bool loaded = false;
    std::shared_ptr<const platform::SoundSamples> sound;
};

CuePlayer::CuePlayer(std::shared_ptr<const platform::SoundServerWaits> waits)
    : waits_(std::move(waits)), start_(std::make_unique<Cue>()), end_(std::make_unique<Cue>()) {}

CuePlayer::~CuePlayer() { shutdown(); }

bool CuePlayer::initialize(const std::filesystem::path& start_cue,
                           const std::filesystem::path& end_cue, bool start_now) {
    // Must come first: it clears configured_, the paths' flag that is set again below.
    shutdown();
    start_->path = start_cue;
    end_->path = end_cue;
    configured_ = true;
    engine_ran_ = false;
    if (!start_now) return true;
    return ensure_engine();
}

bool CuePlayer::ensure_engine() {
    if (engine_) {
        if (engine_->connected()) return true;
        drop_engine();
    }
    if (!configured_) return false;
    engine_ = platform::SoundOutput::open("Corvane cues", waits_);
    if (!engine_) {
        print_line("[AUDIO] CuePlayer engine init failed.\n");
        // With no engine having run since initialize, this makes later plays stop at the check
        // above, without a new attempt or another line. After an earlier success configured_ stays
        // set, so the next play tries again.
        if (!engine_ran_) configured_ = false;
        return false;
    }
    if (!engine_ran_) {
        load_cue(*start_, "start");
        load_cue(*end_, "end");
    }
    engine_ran_ = true;
    return true;
}

void CuePlayer::drop_engine() { engine_.reset(); }

void CuePlayer::load_cue(Cue& cue, const char* name) {
    cue.loaded = false;
    cue.sound.reset();
    if (!engine_ || cue.path.empty()) return;
    std::optional<platform::SoundSamples> decoded = platform::decode_sound_file(cue.path);
    if (!decoded) {
        print_line(std::string("[AUDIO] Failed to load ") + name + " cue: " + cue.path.string() + "\n");
        return;
    }
    cue.sound = std::make_shared<const platform::SoundSamples>(std::move(*decoded));
    cue.loaded = true;
}

void CuePlayer::play_start() { play(*start_, "start"); }

void CuePlayer::play_end() { play(*end_, "end"); }

void CuePlayer::play(Cue& cue, const char* name) {
    // The engine comes first because its first start is what loads the cues; testing loaded before
    // it would drop the first play after a deferred initialize.
    if (!ensure_engine() || !cue.loaded) return;
    if (!engine_->play(name, cue.sound)) print_line(std::string("[AUDIO] Failed to play ") + name + " cue.\n");
}

void CuePlayer::shutdown() {
    drop_engine();
    engine_ran_ = false;
    start_->loaded = false;
    start_->sound.reset();
    end_->loaded = false;
    end_->sound.reset();
    configured_ = false;
}

}  // namespace voice
