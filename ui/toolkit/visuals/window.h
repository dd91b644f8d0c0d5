#pragma once
// The toolkit's top-level window: one desktop window (a presenter) with an embedded renderer and
// an owned visual root. It converts between pixels and DIPs, keeps the focused, hovered and
// pressed visuals, and turns window messages into calls on the visual tree.
//
// Hosted windows hand over their presenter with SetHwnd, forward the messages they want handled
// to HandleMessage and paint with a renderer of their own. Standalone windows come from Create
// (through a presenter factory), paint in OnPaint and run RunMessageLoop.
//
// Focused, hovered and pressed visuals are held weakly: a visual that left the tree and died (the
// hovered item of a popup that light dismiss closed) is simply forgotten. UI thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ui/toolkit/media/geometry.h"
#include "ui/toolkit/visuals/visual_root.h"
#include "ui/toolkit/visuals/window_link.h"
#include "ui/toolkit/window/presenter.h"
#include "ui/toolkit/window/window_renderer.h"

namespace orvelui {

// Conversions with an explicit DPI; 0 or less counts as 96.
PointF PixelsToDipsAt(PixelPoint point, float dpi);
SizeF PixelSizeToDipsAt(PixelSize size, float dpi);
// Not rounded.
float DipsToPixels(float value, float dpi);
// Each edge rounded to the nearest pixel.
PixelRect DipsRectToPixelsAt(const RectF& rect, float dpi);

class Window : public WindowLink {
public:
    static constexpr std::uint32_t kOverlappedWindowStyle = 0x00CF0000;
    static constexpr float kCaptionCloseRoom = 58;  // DIPs at the band's right that stay client

    // Frames, animations and pictures are timed on `clock`, which outlives the window.
    Window(std::u16string class_name, std::u16string title, int width, int height,
           const Clock& clock = SteadyClock());
    ~Window() override;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Binding. A hosted window's presenter stays the host's and must outlive this window.
    void SetHwnd(Presenter* presenter);
    Presenter* Hwnd() const { return presenter_; }
    void SetVisualRoot(std::unique_ptr<VisualRoot> root);
    VisualRoot* Root() const override { return root_.get(); }
    WindowRenderer& Renderer() { return renderer_; }
    std::intptr_t HandleMessage(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam);

    // Standalone windows.
    bool Create(PresenterFactory& factory);
    int RunMessageLoop(int show_command);
    // Each ignored once a window exists.
    void SetStyle(std::uint32_t style, std::uint32_t ex_style);
    void SetPlacement(int mode, int bottom_margin);
    // No desktop here draws window corners: stored only.
    void SetRoundedCorners(bool rounded) { rounded_corners_ = rounded; }
    void SetQuitOnDestroy(bool quit) { quit_on_destroy_ = quit; }
    void SetCaptionHeight(float dips);
    // Where Create puts a window of that size in the work area: centred, or bottom-aligned
    // `bottom_margin` above the work area's bottom (placement 1); none without a work area.
    static std::optional<PixelPoint> PlaceOnPrimaryMonitor(const std::optional<PixelRect>& work_area, int width,
                                                           int height, int placement, int bottom_margin);

    // Appearance and painting.
    void SetClearColor(const ColorF& color);
    void SetTextAntialiasMode(TextAntialiasMode mode);
    void SetCompositionMode(bool composition, bool opaque);
    void SetDpiOverride(float dpi);
    void SetFocusOnClick(bool focus_on_click) { focus_on_click_ = focus_on_click; }
    void OnPaint();
    void OnSize();
    void RequestAnimationFrame() override;
    double NowMs() const override { return clock_.NowMs(); }
    double FrameTime() const override;
    const Clock& TimeSource() const { return clock_; }
    // No compositor clock here: now.
    double NextVBlankTime() const;

    // Invalidation.
    void Invalidate() override;
    void InvalidateRectDips(const RectF& rect) override;
    void InvalidateMeasure(Visual* origin) override;
    void InvalidateArrange(Visual* origin) override;
    void InvalidateArrangeAll();
    void InvalidateLayout();
    void RelayoutNow();

    // Focus and pointer.
    void SetFocusedVisual(Visual* visual) override;
    void FocusVisual(Visual* visual) { SetFocusedVisual(visual); }
    void UpdateHoverFromCursor() override;
    void UpdateHoverAt(PixelPoint client);
    bool UpdateCursorAt(PixelPoint client);
    bool DispatchMouseWheel(std::uintptr_t wparam, std::intptr_t lparam);
    void RestartCaretTimer();
    std::uint32_t WheelScrollLines() const override;
    Visual* Focused() const { return focused_.lock().get(); }
    Visual* Hovered() const { return hovered_.lock().get(); }
    Visual* Pressed() const { return pressed_.lock().get(); }

    // Units.
    float Dpi() const override;
    PointF PixelsToDips(PixelPoint point) const override;
    SizeF PixelSizeToDips(PixelSize size) const;
    PixelRect DipsRectToPixels(const RectF& rect) const;

    // State, for hosts and tests.
    bool HwndAdopted() const { return hwnd_adopted_; }
    bool TrackingLeave() const { return tracking_leave_; }
    bool Painting() const { return painting_; }
    bool CompositionMode() const { return composition_mode_; }
    float CaptionHeight() const { return caption_height_; }
    bool RoundedCorners() const { return rounded_corners_; }
    TextAntialiasMode AntialiasMode() const { return text_antialias_mode_; }

private:
    std::intptr_t OnLButtonDown(std::uintptr_t keys, std::intptr_t lparam);
    void OnPointerMove(std::uintptr_t keys, std::intptr_t lparam);
    void OnLButtonUp(std::uintptr_t keys, std::intptr_t lparam);
    void OnRightButtonUp(std::uintptr_t keys, std::intptr_t lparam);
    void OnCaptureChanged(std::intptr_t new_owner);
    std::intptr_t OnNcHitTest(std::uintptr_t wparam, std::intptr_t lparam);
    std::intptr_t OnSetCursor(std::uintptr_t wparam, std::intptr_t lparam);
    // The enter/exit change of hover to `hit`.
    void SetHovered(const std::shared_ptr<Visual>& hit);
    void SetCursorOfHovered();
    std::optional<PixelPoint> CursorInClient() const;
    PixelSize ClientSize() const;
    std::intptr_t Default(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam);

    std::u16string class_name_;
    std::u16string title_;
    int width_;
    int height_;
    // Declared before the renderer and the root, so that both go first.
    std::unique_ptr<Presenter> owned_presenter_;
    Presenter* presenter_ = nullptr;
    float dpi_override_ = 0;
    const Clock& clock_;
    WindowRenderer renderer_;
    std::unique_ptr<VisualRoot> root_;
    std::weak_ptr<Visual> focused_;
    std::weak_ptr<Visual> hovered_;
    std::weak_ptr<Visual> pressed_;
    bool press_set_ = false;  // a press named a visual, alive or not
    bool tracking_leave_ = false;
    std::uint32_t style_ = kOverlappedWindowStyle;
    std::uint32_t ex_style_ = 0;
    float caption_height_ = 0;
    bool rounded_corners_ = false;
    int placement_ = 0;
    int bottom_margin_ = 12;
    bool focus_on_click_ = true;
    bool hwnd_adopted_ = false;
    bool quit_on_destroy_ = true;
    bool has_clear_color_ = false;
    ColorF clear_color_;
    TextAntialiasMode text_antialias_mode_ = TextAntialiasMode::Default;
    bool painting_ = false;
    bool composition_mode_ = false;
    bool repaint_requested_ = false;
    double frame_time_ms_ = 0;
};

}  // namespace orvelui
