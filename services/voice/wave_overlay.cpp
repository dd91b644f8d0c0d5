/*
 * Holds the overlay's state, animates its bars, maps clicks to actions and paints a face. Setters
 * on WaveOverlay store their value under a mutex or in an atomic and ask the attached window to
 * refresh; face() then takes a snapshot of that state, which paint_wave_face draws once the caller
 * has added bars and theme. WaveBars and WaveClicks hold no lock, so each belongs to one thread.
 * The transcript goes through a kept layout, since finding the part that fits takes several trial
 * layouts.
 */
#include "services/voice/wave_overlay.h"

#include <algorithm>
#include <cmath>

#include "config/config.h"
#include "platform/utf16.h"
#include "ui/toolkit/media/text_layout.h"
#include "ui/toolkit/window/window_renderer.h"

namespace voice {
namespace {

using orvelui::ColorF;
using orvelui::PointF;
using orvelui::RectF;
using orvelui::SizeF;

constexpr char16_t kWaveFontFamily[] = u"Microsoft YaHei UI";
constexpr float kTranscriptFontSize = 15;
constexpr float kStatusFontSize = 14;
constexpr std::uint32_t kMaxTranscriptLines = 3;
constexpr float kButtonRadius = 12;
constexpr float kButtonInset = 18;

struct WavePalette {
    ColorF background, foreground, border, button;
};
constexpr WavePalette kLightPalette{{0.98f, 0.98f, 0.99f, 0.9f}, {0.35f, 0.18f, 0.42f, 1}, {0.20f, 0.20f, 0.24f, 0.22f},
                                    {0.86f, 0.87f, 0.89f, 1}};
constexpr WavePalette kDarkPalette{{0.07f, 0.08f, 0.10f, 0.9f}, {1, 1, 1, 1}, {0.90f, 0.93f, 1.0f, 0.20f},
                                   {0.18f, 0.19f, 0.21f, 1}};

// Every line 22 apart with its baseline 18 below its top, whichever fonts the text takes.
const orvelui::TextFormat& transcript_format() {
    static const orvelui::TextFormat format{kWaveFontFamily,
                                            kTranscriptFontSize,
                                            orvelui::kFontWeightNormal,
                                            orvelui::TextAlignment::Leading,
                                            orvelui::ParagraphAlignment::Near,
                                            orvelui::WordWrapping::Wrap,
                                            {orvelui::FontFallback::Kind::Custom, {}},
                                            {22, 18}};
    return format;
}

// A layout that cannot be made counts as 0 lines, so fit_wave_transcript takes the text as fitting
// and hands it back whole.
std::uint32_t transcript_lines(const std::u16string& text, float width) {
    const auto layout = orvelui::TextLayouts::CreateWithFormat(transcript_format(), text, width, 4096);
    return layout ? layout->Metrics().line_count : 0;
}

// "…" and the text from `start` on.
std::u16string with_ellipsis(const std::u16string& text, std::size_t start) {
    std::u16string shown(u"…");
    shown.append(text, start);
    return shown;
}

}  // namespace

SizeF wave_face_size(const WaveFace& face) {
    // The order decides: buttons win over the mode, and the mode over the transcript. A recording
    // face with both buttons and a transcript is 142 × 40.
    if (face.buttons) return {142, 40};
    if (face.mode != kOverlayBars) return {112, 40};
    if (face.transcript_mode()) return {420, 112};
    return {78, 32};
}

WaveBars::WaveBars() {
    for (int i = 0; i < kWaveBarCount; ++i) {
        // Fixed formulas of the bar's index keep neighbours out of step while every run looks the
        // same. Amplitudes lie within 0.55 to 1 and speeds from 4.2 up to 7.8; bar 3 gets 5.1 mod
        // 3.6 + 4.2 = 5.7.
        amplitude_[i] = std::fabs(std::sin(0.73f * i + 0.19f)) * 0.45f + 0.55f;
        phase_[i] = std::sin(0.29f * i + 1.11f) * 0.37f + 0.41f * i;
        speed_[i] = std::fmod(1.7f * i, 3.6f) + 4.2f;
    }
}

// 5.5 is the midpoint of bars 0 to 11, so the curve is symmetric. Bar 5 is 0.5 away: (1 - 0.091) ×
// 0.75 + 1 = 1.68.
float WaveBars::weight(int bar) { return (1 - std::fabs(bar - 5.5f) / 5.5f) * 0.75f + 1; }

// `seconds` moves only the sines; the easing is a fixed share per call, so calling at another
// period changes how fast the bars rise and fall. When not active the level counts as 0, which
// makes each target 0 and lets the bars sink.
void WaveBars::step(float level, bool active, double seconds) {
    const float l = active ? level : 0;
    const float t = static_cast<float>(seconds);
    for (int i = 0; i < kWaveBarCount; ++i) {
        const float a = amplitude_[i], p = phase_[i], s = speed_[i];
        float& d = displayed_[i];
        const float g = std::sin(1.23f * s * t + 0.6f * p + 2.1f) * 0.5f + 0.5f;
        float h = (std::sin(0.57f * s * t + 1.7f * p + 0.9f) * 0.5f + 0.5f) * 0.3f +
                  (std::sin(s * t + p) * 0.5f + 0.5f) * 0.6f + 0.1f * g;
        h = std::min(h, 1.0f);
        // A moving floor keeps a bar from vanishing at the low point of its sines; it shrinks with
        // the level, from at most 0.18 at full level to 0 in silence.
        h = std::max(h, (0.12f * g + 0.06f) * l);
        float target = h * weight(i) * (l * a);
        // A rising bar gets an extra lift that fades as it nears 1: at full level a bar at 0.5
        // aims 0.11 higher. The cap keeps targets, and so the displayed values, at 1 or below.
        if (target > d) target = std::min(0.22f * l * (1 - d) + target, 1.0f);
        // Quick up, slow down: towards a steady 1 a bar goes 0, 0.52, 0.77, while towards 0 it
        // keeps 0.93 of its height per tick, or 0.955 when not active.
        const float rate = target > d ? 0.52f : (active ? 0.07f : 0.045f);
        d = (1 - rate) * d + rate * target;
    }
}

std::optional<int> wave_button_at(PointF point, SizeF face, bool buttons) {
    if (!buttons) return std::nullopt;
    const float dy = point.y - face.height / 2;
    const auto within = [&](float cx) {
        // Squared distances spare the root, and the rim counts as inside. On a 142 × 40 face the
        // centres are (18, 20) and (124, 20).
        const float dx = point.x - cx;
        return dx * dx + dy * dy <= kButtonRadius * kButtonRadius;
    };
    if (within(kButtonInset)) return 0;
    if (within(face.width - kButtonInset)) return 1;
    return std::nullopt;
}

void WaveClicks::left_down(std::optional<int> button) { pressed_ = button; }

std::optional<WaveAction> WaveClicks::left_up(std::optional<int> button) {
    const std::optional<int> pressed = pressed_;
    // The press is forgotten at every release, wherever it lands, so one press can act at most
    // once.
    pressed_.reset();
    if (!pressed || button != pressed) return std::nullopt;
    // Relies on the numbers of wave_button_at matching WaveAction: 0 cancels, 1 confirms.
    return static_cast<WaveAction>(*pressed);
}

std::u16string fit_wave_transcript(const std::u16string& text, float width) {
    if (text.empty() || transcript_lines(text, width) <= kMaxTranscriptLines) return text;
    // Binary search for the smallest start whose ending fits. It relies on a shorter ending not
    // taking more lines: a start that overflows rules out itself and the ones before it, and one
    // that fits stays a candidate as `high`.
    std::size_t low = 0, high = text.size();
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (transcript_lines(with_ellipsis(text, mid), width) > kMaxTranscriptLines) low = mid + 1;
        else high = mid;
    }
    std::size_t start = low;
    // A start on the second half of a surrogate pair would show a broken character, so that half
    // is dropped too. This can only shorten the text.
    if (start < text.size() && platform::is_low_surrogate(text[start])) ++start;
    return with_ellipsis(text, start);
}

WaveTranscriptLayout::WaveTranscriptLayout() = default;
WaveTranscriptLayout::~WaveTranscriptLayout() = default;

// The text alone is the key, so a caller that changes the box must call drop() first. The pointer
// stays owned here and is good until a different text is fitted or the layout is dropped.
const orvelui::TextLayout* WaveTranscriptLayout::fit(const std::u16string& text, float width, float height) {
    if (layout_ && text_ == text) return layout_.get();
    drop();
    if (text.empty()) return nullptr;
    layout_ = orvelui::TextLayouts::CreateWithFormat(transcript_format(), fit_wave_transcript(text, width), width,
                                                     height);
    // Keeps the whole transcript, not the shortened one, since the next call compares with what it
    // is given. After a failed layout nothing is kept and the next call tries again.
    if (layout_) text_ = text;
    return layout_.get();
}

void WaveTranscriptLayout::drop() {
    layout_.reset();
    text_.clear();
}

void paint_wave_face(orvelui::WindowRenderer& renderer, const WaveFace& face, WaveTranscriptLayout& transcript_layout) {
    orvelui::DrawingContext* context = renderer.Context();
    if (context == nullptr) return;
    const WavePalette& palette = face.light ? kLightPalette : kDarkPalette;
    const SizeF size = wave_face_size(face);
    const float w = size.width, h = size.height;
    const bool transcript = face.transcript_mode();

    float wave_left = 0, wave_width = w;
    if (face.buttons) {
        // 35 units on each side are left to the buttons: a face 142 wide keeps 72 for the wave,
        // starting at 35.
        const float inner = w - 70;
        wave_width = std::min(inner, 78.0f);
        wave_left = 35 + (inner - wave_width) / 2;
    } else if (transcript) {
        wave_width = std::min(w, 78.0f);
        wave_left = (w - wave_width) / 2;
    }
    // Twelve bars have 11 gaps. On the plain 78-wide face the unit is 75.2 / 11 = 6.84, the pitch
    // 5.13, the bar width its minimum of 2.3, and the first centre lies at 10.8.
    const float unit = std::max(wave_width - 2.8f, 1.0f) / 11;
    const float pitch = 0.75f * unit;
    const float bar_width = std::max(0.26f * unit, 2.3f);
    const float first = wave_left + (wave_width - 11 * pitch) / 2;
    const float middle = transcript ? 18 : h / 2;

    // The corners outside the rounded body must stay transparent, so the frame is cleared to zero
    // alpha first.
    context->Clear({0, 0, 0, 0});
    const float radius = (face.mode != kOverlayBars || face.buttons) ? h / 2 : transcript ? 16 : 10;
    // Half a unit of inset keeps the one-unit border, which straddles its outline, inside the
    // face.
    renderer.FillStrokeRoundedRect({0.5f, 0.5f, w - 1, h - 1}, radius, palette.background, palette.border, 1);
    const orvelui::SolidColorBrush* ink = renderer.SolidBrush(palette.foreground);
    if (ink == nullptr) return;

    if (face.mode != kOverlayBars) {
        const std::u16string status = face.mode == kOverlayRecognising ? u"识别中..." : u"处理中...";
        const RectF box = face.buttons ? RectF{35, 0, w - 70, h} : RectF{0, 0, w, h};
        const auto layout = orvelui::TextLayouts::Create(kWaveFontFamily, status, kStatusFontSize, 400, box.width,
                                                         box.height, orvelui::TextAlignment::Center,
                                                         orvelui::ParagraphAlignment::Center,
                                                         orvelui::WordWrapping::NoWrap, {});
        if (layout) context->DrawTextLayout(*layout, {box.x, box.y}, *ink);
    } else {
        for (int i = 0; i < kWaveBarCount; ++i) {
            const float centre = first + i * pitch;
            const float v = transcript ? std::min(1.35f * face.bars[i], 1.0f) : face.bars[i];
            if (v < 0.06f) {
                context->FillEllipse({centre, middle}, 1.15f, 1.15f, *ink);
            } else {
                // Heights grow from the resting dot's radius: a full bar is 14 up and 14 down.
                // Around a middle of 18 that ends at 32, just above the transcript box at 33.
                const float half = 12.85f * v + 1.15f;
                context->FillRoundedRectangle({centre - bar_width / 2, middle - half, bar_width, 2 * half},
                                              bar_width / 2, *ink);
            }
        }
    }
    if (transcript) {
        // A 420 × 112 face gives a box of 392 × 71, which holds three lines of 22. The clip keeps
        // glyphs from painting beyond it.
        const float box_width = w - 28, box_height = h - 41;
        if (const orvelui::TextLayout* layout = transcript_layout.fit(face.transcript, box_width, box_height)) {
            context->PushAxisAlignedClip({14, 33, box_width, box_height});
            context->DrawTextLayout(*layout, {14, 33}, *ink);
            context->PopAxisAlignedClip();
        }
    }
    if (face.buttons) {
        if (const orvelui::SolidColorBrush* fill = renderer.SolidBrush(palette.button)) {
            context->FillEllipse({kButtonInset, h / 2}, kButtonRadius, kButtonRadius, *fill);
            context->FillEllipse({w - kButtonInset, h / 2}, kButtonRadius, kButtonRadius, *fill);
        }
        const float c = h / 2, r = w - kButtonInset;
        context->DrawLine({15, c - 3}, {21, c + 3}, *ink, 1.7f);
        context->DrawLine({21, c - 3}, {15, c + 3}, *ink, 1.7f);
        context->DrawLine({r - 3.8f, c}, {r - 0.8f, c + 3}, *ink, 1.7f);
        context->DrawLine({r - 0.8f, c + 3}, {r + 4.2f, c - 3.5f}, *ink, 1.7f);
    }
}

// A callback already copied out by another thread may still run after this returns, so what the
// old window's callbacks use must outlive such a call.
void WaveOverlay::attach(Window window) {
    std::lock_guard lock(window_mutex_);
    window_ = std::move(window);
}

void WaveOverlay::refresh() {
    std::function<void()> post;
    {
        std::lock_guard lock(window_mutex_);
        // Copied under the lock and called after it, so a callback may come back into this object
        // without a deadlock.
        post = window_.refresh;
    }
    if (post) post();
}

void WaveOverlay::set_shown(bool shown) {
    // Stored before the window is told, so a callback that asks shown() gets the new value.
    shown_.store(shown);
    std::function<void(bool)> set;
    {
        std::lock_guard lock(window_mutex_);
        set = window_.set_shown;
    }
    if (set) set(shown);
}

void WaveOverlay::show() {
    // A hand edit of the voice theme shows with this face, not only after the next reload.
    config::reload_if_changed();
    // Counted before the window hears of it, so its callback already finds the new count.
    shows_.fetch_add(1);
    set_shown(true);
    refresh();
}

void WaveOverlay::hide() { set_shown(false); }

// A NaN fails the comparison and becomes 0, like a negative level.
void WaveOverlay::set_level(float level) { level_.store(level > 0 ? std::min(level, 1.0f) : 0.0f); }

void WaveOverlay::set_active(bool active) { active_.store(active); }

void WaveOverlay::set_mode(int mode) {
    // The exchange yields the old value in one step, so of two threads setting the same new mode
    // just one refreshes.
    if (mode_.exchange(mode) != mode) refresh();
}

void WaveOverlay::set_buttons_visible(bool visible) {
    if (buttons_.exchange(visible) != visible) refresh();
}

void WaveOverlay::set_text_visible(bool visible) {
    if (text_visible_.exchange(visible) == visible) return;
    // Hiding the text also forgets it, so showing it again does not bring back old words.
    if (!visible) {
        std::lock_guard lock(text_mutex_);
        transcript_.clear();
    }
    refresh();
}

void WaveOverlay::set_text(const std::u16string& text) {
    {
        std::lock_guard lock(text_mutex_);
        // The text is kept even while hidden, without a refresh. The lock ends before the refresh
        // because face() takes the same mutex.
        if (transcript_ == text) return;
        transcript_ = text;
    }
    if (text_visible_.load()) refresh();
}

// Each field is read on its own, so a setter running meanwhile may show in one and not another.
// `light` and `bars` keep their defaults for the caller to fill.
WaveFace WaveOverlay::face() const {
    WaveFace face;
    face.mode = mode_.load();
    face.buttons = buttons_.load();
    face.text_visible = text_visible_.load();
    if (face.text_visible) {
        std::lock_guard lock(text_mutex_);
        face.transcript = transcript_;
    }
    return face;
}

}  // namespace voice
