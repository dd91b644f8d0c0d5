#pragma once
// The wave overlay: the small floating face that says voice input is listening or working. Twelve
// animated level bars while recording (with the live transcript below them when asked), a status
// text while the speech is recognised or processed, and optionally a cross that cancels and a
// check mark that confirms. The state setters are callable from any thread and never wait for
// the overlay window's thread: what needs a repaint or a placement is announced through the
// window's refresh request, which only posts.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "services/voice/voice_controller.h"
#include "ui/toolkit/media/geometry.h"

namespace orvelui {
class TextLayout;
class WindowRenderer;
}

namespace voice {

inline constexpr int kWaveBarCount = 12;
inline constexpr std::uintptr_t kWaveAnimationTimer = 1;
inline constexpr int kWaveAnimationPeriodMs = 16;

enum class WaveAction : int { cancel = 0, confirm = 1 };

// What one frame of the overlay shows.
struct WaveFace {
    int mode = kOverlayBars;
    bool buttons = false;
    bool text_visible = true;
    std::u16string transcript;
    bool light = false;
    std::array<float, kWaveBarCount> bars{};

    bool transcript_mode() const { return mode == kOverlayBars && text_visible && !transcript.empty(); }
};

// The face's size in layout units.
orvelui::SizeF wave_face_size(const WaveFace& face);

// The animated bars: each eases towards a target made of three sines, its amplitude and its
// nearness to the middle, scaled by the input level.
class WaveBars {
public:
    WaveBars();
    // One animation tick at `seconds` since an arbitrary start.
    void step(float level, bool active, double seconds);
    const std::array<float, kWaveBarCount>& displayed() const { return displayed_; }
    // How much more the middle bars swing than the outer ones: 1 at the ends, about 1.68 at 5 and 6.
    static float weight(int bar);

private:
    std::array<float, kWaveBarCount> amplitude_{};
    std::array<float, kWaveBarCount> phase_{};
    std::array<float, kWaveBarCount> speed_{};
    std::array<float, kWaveBarCount> displayed_{};
};

// The button under a point of a face of W × H layout units: 0 the cross, 1 the check mark.
std::optional<int> wave_button_at(orvelui::PointF point, orvelui::SizeF face, bool buttons);

// A click on the buttons: it acts only when it ends on the button it began on; a right click
// anywhere cancels.
class WaveClicks {
public:
    void left_down(std::optional<int> button);
    std::optional<WaveAction> left_up(std::optional<int> button);
    static WaveAction right_up() { return WaveAction::cancel; }
    void capture_lost() { pressed_.reset(); }

private:
    std::optional<int> pressed_;
};

// The transcript as shown in a box of w × h: whole when it takes at most 3 lines, else "…" and
// the shortest ending that fits in 3 lines, so the newest words stay visible.
std::u16string fit_wave_transcript(const std::u16string& text, float width);

// The transcript laid out for its box, made when the text changes rather than at every frame.
// Belongs to the thread that paints.
class WaveTranscriptLayout {
public:
    WaveTranscriptLayout();
    ~WaveTranscriptLayout();
    WaveTranscriptLayout(const WaveTranscriptLayout&) = delete;
    WaveTranscriptLayout& operator=(const WaveTranscriptLayout&) = delete;

    // `text` fitted into w × h: the layout made before when it stands for the same text, else a
    // new one; null for an empty text or one that cannot be laid out.
    const orvelui::TextLayout* fit(const std::u16string& text, float width, float height);
    // The next fit lays out afresh.
    void drop();

private:
    std::unique_ptr<orvelui::TextLayout> layout_;
    std::u16string text_;  // the whole transcript the layout stands for
};

// Paints the face onto the renderer's current frame, scaled by the renderer's DPI, with the
// transcript laid out through `transcript`.
void paint_wave_face(orvelui::WindowRenderer& renderer, const WaveFace& face, WaveTranscriptLayout& transcript);

// The overlay's shared state. Setters come from any thread; `refresh` (posting to the overlay
// window) is called whenever something shown changed.
class WaveOverlay final : public OverlayControl {
public:
    struct Window {
        // Announces a change; must not wait for the window's thread.
        std::function<void()> refresh;
        std::function<void(bool shown)> set_shown;
    };
    void attach(Window window);

    void show() override;
    void hide() override;
    void set_level(float level) override;
    void set_active(bool active) override;
    void set_mode(int mode) override;
    void set_text(const std::u16string& text) override;
    void set_text_visible(bool visible) override;
    void set_buttons_visible(bool visible) override;

    bool shown() const { return shown_.load(); }
    // How many times show() was asked for: each one takes the voice theme anew.
    std::uint64_t shows() const { return shows_.load(); }
    float level() const { return level_.load(); }
    bool active() const { return active_.load(); }
    // The face as it stands, without the bars.
    WaveFace face() const;

private:
    void refresh();
    // Records the state and tells the window, when one is attached.
    void set_shown(bool shown);

    std::mutex window_mutex_;
    Window window_;
    std::atomic<bool> shown_{false};
    std::atomic<std::uint64_t> shows_{0};
    std::atomic<bool> active_{false};
    std::atomic<float> level_{0};
    std::atomic<bool> text_visible_{true};
    std::atomic<int> mode_{kOverlayBars};
    std::atomic<bool> buttons_{false};
    mutable std::mutex text_mutex_;
    std::u16string transcript_;
};

}  // namespace voice
