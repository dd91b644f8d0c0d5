#pragma once
// Short sounds on the default output of the sound server: decoded from a file once, then played
// from their beginning as often as wanted. A sound plays on the connection's own thread; a play
// returns at once. One caller at a time.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class PulseConnection;
class SoundServerWaits;

// A decoded sound: interleaved float samples.
struct SoundSamples {
    std::vector<float> samples;
    int rate = 0;
    int channels = 0;
};

// A sound file in any format libsndfile reads (MP3 included) with 1 to 8 channels, a rate up to
// 192 kHz and at most 30 s at 48 kHz; nullopt for any other, and for a file that cannot be read.
std::optional<SoundSamples> decode_sound_file(const std::filesystem::path& file);

class SoundOutput {
public:
    // Connects; nullptr when no server answers within the limits of `waits` (the standard ones
    // when null).
    static std::unique_ptr<SoundOutput> open(const char* client_name,
                                             std::shared_ptr<const SoundServerWaits> waits = nullptr);
    // Cuts off what still plays; never waits for the server.
    ~SoundOutput();
    SoundOutput(const SoundOutput&) = delete;
    SoundOutput& operator=(const SoundOutput&) = delete;

    // Whether the connection still stands (the server may have gone away or restarted).
    bool connected() const;
    // Plays the sound from its beginning as the stream `name`, cutting off what that stream still
    // plays. False when the stream cannot start.
    bool play(const std::string& name, std::shared_ptr<const SoundSamples> sound);

private:
    struct Stream;
    SoundOutput();

    std::unique_ptr<PulseConnection> connection_;
    // Declared after the connection: the streams end before it closes.
    std::map<std::string, std::unique_ptr<Stream>> streams_;
};

}  // namespace platform
