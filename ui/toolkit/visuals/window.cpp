/*
 * Routes desktop messages into the visual tree and turns the tree's requests back into repaints,
 * timers, cursor and capture calls on the presenter. HandleMessage is the entry point: input is
 * hit tested in DIPs against the root, and the visual found is held by a shared pointer while its
 * callback runs, because callbacks may change the tree. Invalidation ends in a presenter repaint,
 * which comes back as a paint message; OnPaint then lays out, renders and arms the next animation
 * frame. Most methods tolerate a missing presenter or root, so a window can be set up before
 * either exists.
 */
#include "ui/toolkit/visuals/window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/schemes/virtual_keys.h"
#include "platform/window_messages.h"
#include "ui/toolkit/media/animation.h"
#include "ui/toolkit/media/clock.h"
#include "ui/toolkit/media/debug_log.h"
#include "ui/toolkit/media/theme.h"
#include "ui/toolkit/window/window_messages.h"

namespace orvelui {

namespace {

// Keeps the divisions by DPI below from dividing by zero; at 96 one pixel is one DIP.
float EffectiveDpi(float dpi) { return dpi > 0 ? dpi : 96; }

// Visuals are made shared; one that is not cannot be held and counts as none.
std::shared_ptr<Visual> Hold(Visual* v) { return v != nullptr ? v->weak_from_this().lock() : nullptr; }

// Used for the debug log lines only.
std::string PointerText(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

}  // namespace

// At 144 DPI, pixel 150 becomes 150 * 96 / 144 = 100 DIPs. The fraction is kept, so hit testing
// works below whole units.
PointF PixelsToDipsAt(PixelPoint point, float dpi) {
    const float d = EffectiveDpi(dpi);
    return {static_cast<float>(point.x) * 96 / d, static_cast<float>(point.y) * 96 / d};
}

SizeF PixelSizeToDipsAt(PixelSize size, float dpi) {
    const float d = EffectiveDpi(dpi);
    return {static_cast<float>(size.width) * 96 / d, static_cast<float>(size.height) * 96 / d};
}

float DipsToPixels(float value, float dpi) { return EffectiveDpi(dpi) * value / 96; }

// Rounds the right and bottom edges themselves instead of a rounded size, so that adjacent
// rectangles still meet. At 144 DPI, x = 1 with width 1 gives edges 1.5 and 3, thus pixels 2 to 3,
// and a neighbour starting at x = 2 begins at pixel 3.
PixelRect DipsRectToPixelsAt(const RectF& rect, float dpi) {
    const float d = EffectiveDpi(dpi);
    return {static_cast<std::int32_t>(std::lroundf(d * rect.x / 96)),
            static_cast<std::int32_t>(std::lroundf(d * rect.y / 96)),
            static_cast<std::int32_t>(std::lroundf((rect.x + rect.width) * d / 96)),
            static_cast<std::int32_t>(std::lroundf((rect.y + rect.height) * d / 96))};
}

// Only stores its arguments; no desktop window exists until Create or SetHwnd. The clock is kept
// by reference and shared with the renderer, so frame due times and frame times come from one
// source.
Window::Window(std::u16string class_name, std::u16string title, int width, int height, const Clock& clock)
    : class_name_(std::move(class_name)),
      title_(std::move(title)),
      width_(width),
      height_(height),
      clock_(clock),
      renderer_(clock) {}

Window::~Window() {
    // The root goes first and detaches its tree; a standalone window's desktop window forgets us.
    root_.reset();
    // The handler captures `this`, while the presenter is destroyed later with the members. A
    // message arriving in between would run on a partly destroyed window.
    if (owned_presenter_) owned_presenter_->SetMessageHandler(nullptr);
}

// Installs no message handler and starts no timer, as the host forwards messages itself. The
// adopted flag also keeps OnPaint from arming its animation timer.
void Window::SetHwnd(Presenter* presenter) {
    presenter_ = presenter;
    hwnd_adopted_ = presenter != nullptr;
}

void Window::SetVisualRoot(std::unique_ptr<VisualRoot> root) {
    // Runs before `pressed_` is cleared, so that a capture-changed message caused by the release
    // can still tell the old pressed visual that its press ended.
    if (!pressed_.expired() && presenter_ != nullptr && presenter_->HasCapture()) presenter_->ReleaseCapture();
    // Cleared explicitly because a visual may outlive its tree through another owner, and would
    // then go on receiving input meant for the new one.
    focused_.reset();
    hovered_.reset();
    pressed_.reset();
    press_set_ = false;
    root_ = std::move(root);
    if (root_) root_->AttachWindow(this);
    // Lays out the new tree at the current client size and repaints; with a null root it just
    // leaves a repaint.
    OnSize();
}

// ---- Standalone windows -------------------------------------------------------------------

std::optional<PixelPoint> Window::PlaceOnPrimaryMonitor(const std::optional<PixelRect>& work_area, int width,
                                                        int height, int placement, int bottom_margin) {
    // In a work area of 1920 by 1040 at the origin, a window of 400 by 300 is centred at (760,
    // 370). With placement 1 and a margin of 12 it goes to y = 1040 - 12 - 300 = 728. Sizes are
    // limited to the work area first, so an oversized window starts at its left or top edge
    // instead of at a negative offset.
    if (!work_area) return std::nullopt;
    const int work_width = std::max(0, work_area->right - work_area->left);
    const int work_height = std::max(0, work_area->bottom - work_area->top);
    const int w = std::min(work_width, std::max(0, width));
    const int h = std::min(work_height, std::max(0, height));
    const int x = work_area->left + std::max(0, (work_width - w) / 2);
    const int y = placement == 1 ? std::max(work_area->top, work_area->bottom - std::max(0, bottom_margin) - h)
                                 : work_area->top + std::max(0, (work_height - h) / 2);
    return PixelPoint{x, y};
}

bool Window::Create(PresenterFactory& factory) {
    // Also true for a presenter adopted through SetHwnd, so a hosted window never gets a second
    // desktop window.
    if (presenter_ != nullptr) return true;
    const auto position = PlaceOnPrimaryMonitor(factory.PrimaryWorkArea(), width_, height_, placement_, bottom_margin_);
    // Negative sizes become 0 before the cast, which would otherwise turn them into huge unsigned
    // values.
    const PixelSize size{static_cast<std::uint32_t>(std::max(0, width_)), static_cast<std::uint32_t>(std::max(0, height_))};
    owned_presenter_ = factory.CreateWindow(title_, position, size, style_, ex_style_);
    // `presenter_` is still null here, so a failed call can be repeated.
    if (!owned_presenter_) return false;
    presenter_ = owned_presenter_.get();
    presenter_->SetMessageHandler(
        [this](std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) { return HandleMessage(message, wparam, lparam); });
    // The ticks come back through HandleMessage, which offers them to the focused visual and then
    // to the tree.
    presenter_->SetTimer(wm::caret_timer, presenter_->CaretBlinkTime());
    return true;
}

int Window::RunMessageLoop(int show_command) {
    return presenter_ != nullptr ? presenter_->RunMessageLoop(show_command) : 0;
}

void Window::SetStyle(std::uint32_t style, std::uint32_t ex_style) {
    if (presenter_ != nullptr) return;
    style_ = style;
    ex_style_ = ex_style;
}

void Window::SetPlacement(int mode, int bottom_margin) {
    if (presenter_ != nullptr) return;
    placement_ = mode;
    bottom_margin_ = bottom_margin;
}

// Zero switches the caption band in OnNcHitTest off.
void Window::SetCaptionHeight(float dips) { caption_height_ = std::max(0.0f, dips); }

// ---- Appearance and painting --------------------------------------------------------------

void Window::SetClearColor(const ColorF& color) {
    clear_color_ = color;
    // Until this is set, OnPaint reads the current theme's first colour at each paint, so a theme
    // change shows without a call here.
    has_clear_color_ = true;
    Invalidate();
}

void Window::SetTextAntialiasMode(TextAntialiasMode mode) {
    text_antialias_mode_ = mode;
    Invalidate();
}

void Window::SetCompositionMode(bool composition, bool opaque) {
    // Applied before the early return, since opacity can change while the mode stays the same.
    renderer_.SetOpaque(opaque);
    if (composition == composition_mode_) return;
    composition_mode_ = composition;
    // The two modes bind the renderer in different ways, so resources made for one are dropped and
    // the next OnPaint binds again.
    renderer_.ReleaseDeviceResources();
    Invalidate();
}

void Window::SetDpiOverride(float dpi) {
    // Zero removes the override and Dpi() falls back to the presenter. Nothing is laid out here;
    // the new scale takes effect at the next layout.
    dpi = std::max(0.0f, dpi);
    if (dpi == dpi_override_) return;
    dpi_override_ = dpi;
    renderer_.SetDpiOverride(dpi);
}

PixelSize Window::ClientSize() const { return presenter_ != nullptr ? presenter_->ClientSize() : PixelSize{}; }

// The renderer is sized in pixels and the tree in DIPs. Without a presenter both get an empty
// size.
void Window::OnSize() {
    const PixelSize client = ClientSize();
    renderer_.Resize(client.width, client.height);
    if (root_) root_->UpdateLayout(PixelSizeToDips(client));
    Invalidate();
}

void Window::OnPaint() {
    // While this is set, RequestAnimationFrame only records its request and FrameTime returns the
    // time sampled below.
    painting_ = true;
    // Cleared before rendering, so that a request made by a visual during this frame survives to
    // the end of the method.
    repaint_requested_ = false;
    // Read once per frame, so that animations drawn in the same frame agree on the time.
    frame_time_ms_ = clock_.NowMs();
    const bool bound = presenter_ != nullptr &&
                       (composition_mode_ ? renderer_.BindWindow(presenter_) : renderer_.BindHwndTarget(presenter_));
    if (bound) {
        DrawingContext* context = renderer_.Context();
        renderer_.BeginFrame();
        renderer_.BeginDraw();
        if (context != nullptr) {
            context->SetTextAntialiasMode(text_antialias_mode_);
            context->Clear(has_clear_color_ ? clear_color_ : Theme::Current().Colors[0]);
        }
        if (root_) {
            // Layout may have been invalidated since the last OnSize, so it is brought up to date
            // before anything is drawn.
            root_->UpdateLayout(PixelSizeToDips(ClientSize()));
            root_->Render(renderer_);
        }
        std::int32_t hr = renderer_.EndDraw();
        // Presenting is a separate step in composition mode only, and is skipped when drawing has
        // already failed.
        if (hr == 0 && composition_mode_) hr = renderer_.Present();
        if (WindowRenderer::IsDeviceLost(hr)) {
            // Resources of a lost device cannot be used again; the next paint binds the renderer
            // anew.
            renderer_.ReleaseDeviceResources();
        } else if (hr != 0 && DebugLog::Enabled()) {
            char text[64];
            std::snprintf(text, sizeof text, "Window::OnPaint EndDraw failed hr=0x%x", static_cast<unsigned>(hr));
            DebugLog::Write(text);
        }
    }
    painting_ = false;
    if (presenter_ == nullptr) return;
    // Done even when binding failed, or the region would stay dirty and the desktop would keep
    // sending paint messages. It must also come before the Invalidate at the end, which it would
    // otherwise cancel.
    presenter_->Validate();
    const auto due = renderer_.NextFrameDue();
    // No timer is needed when no frame is due, when a repaint follows at once, or when a host owns
    // the presenter.
    if (!due || repaint_requested_ || hwnd_adopted_) {
        presenter_->KillTimer(wm::animation_frame_timer);
    } else {
        // Rounded up so that the timer does not fire before the frame is due: 16,600,000 ns is
        // 16.6 ms and waits 17. An overdue frame gives a value below 1 and waits 1 ms; the upper
        // limit keeps the result within 32 bits.
        const double wait_ms = std::ceil(static_cast<double>(*due - clock_.Now()) / 1e6);
        presenter_->SetTimer(wm::animation_frame_timer, static_cast<std::uint32_t>(std::clamp(wait_ms, 1.0, 4.0e9)));
    }
    if (repaint_requested_) Invalidate();
}

void Window::RequestAnimationFrame() {
    // During a paint this flag is all that is needed: OnPaint invalidates after validating,
    // whereas a repaint asked for now would be validated away.
    repaint_requested_ = true;
    if (!painting_ && presenter_ != nullptr) Invalidate();
}

// Outside a paint there is no current frame, so the time is read live.
double Window::FrameTime() const { return painting_ ? frame_time_ms_ : clock_.NowMs(); }

double Window::NextVBlankTime() const { return clock_.NowMs(); }

// ---- Invalidation -------------------------------------------------------------------------

void Window::Invalidate() {
    if (presenter_ != nullptr) presenter_->InvalidateRect(nullptr);
}

void Window::InvalidateRectDips(const RectF& rect) {
    if (presenter_ == nullptr) return;
    // A visual without an area has no rectangle to repaint yet, so the whole window is repainted
    // instead of nothing.
    if (rect.width <= 0 || rect.height <= 0) {
        Invalidate();
        return;
    }
    const PixelRect pixels = DipsRectToPixels(rect);
    presenter_->InvalidateRect(&pixels);
}

void Window::InvalidateMeasure(Visual* origin) {
    // The root receives the origin and handles the layout request; without one there is no layout
    // to redo and a repaint is enough. The three methods below follow the same pattern.
    if (root_)
        root_->InvalidateMeasure(origin);
    else
        Invalidate();
}

void Window::InvalidateArrange(Visual* origin) {
    if (root_)
        root_->InvalidateArrange(origin);
    else
        Invalidate();
}

void Window::InvalidateArrangeAll() {
    if (root_)
        root_->InvalidateArrangeAll();
    else
        Invalidate();
}

void Window::InvalidateLayout() {
    if (root_)
        root_->InvalidateAll();
    else
        Invalidate();
}

// Unlike InvalidateLayout, it runs the layout before returning, so the caller can read new bounds
// straight away.
void Window::RelayoutNow() {
    if (presenter_ == nullptr || !root_) return;
    root_->InvalidateAll();
    root_->UpdateLayout(PixelSizeToDips(ClientSize()));
    Invalidate();
}

// ---- Focus and pointer --------------------------------------------------------------------

void Window::SetFocusedVisual(Visual* visual) {
    const std::shared_ptr<Visual> old = focused_.lock();
    // A focused visual that has died reads as null, so clearing the focus then does nothing.
    if (old.get() == visual) return;
    if (DebugLog::Enabled())
        DebugLog::Write("SetFocusedVisual old=" + PointerText(old.get()) + " new=" + PointerText(visual));
    // Held before the old visual is told, because its callback may drop the last other owner of
    // the new one.
    const std::shared_ptr<Visual> next = Hold(visual);
    if (old) old->OnFocusChanged(false);
    focused_ = next;
    // Without desktop focus the visual is only remembered; the later set-focus message tells it
    // that it has the focus.
    if (next && presenter_ != nullptr && presenter_->HasFocus()) next->OnFocusChanged(true);
}

void Window::SetHovered(const std::shared_ptr<Visual>& hit) {
    const std::shared_ptr<Visual> old = hovered_.lock();
    if (old == hit) return;
    // Updated before the callbacks, so that one which asks for the hovered visual or changes the
    // hover again sees the new state. The local pointers keep both visuals alive meanwhile.
    hovered_ = hit;
    if (old) old->OnPointerExited();
    if (hit) hit->OnPointerEntered();
}

void Window::SetCursorOfHovered() {
    if (presenter_ == nullptr) return;
    const std::shared_ptr<Visual> hovered = hovered_.lock();
    presenter_->SetCursor(hovered ? hovered->GetCursor() : CursorShape::Arrow);
}

std::optional<PixelPoint> Window::CursorInClient() const {
    if (presenter_ == nullptr) return std::nullopt;
    const auto screen = presenter_->CursorPosition();
    if (!screen) return std::nullopt;
    return presenter_->ScreenToClient(*screen);
}

void Window::UpdateHoverFromCursor() {
    if (presenter_ == nullptr) return;
    const auto screen = presenter_->CursorPosition();
    // Hover stays as it is when another window lies under the cursor, and during a capture, when
    // the pointer belongs to the pressed visual.
    if (!screen || !presenter_->IsWindowAt(*screen) || presenter_->HasCapture()) return;
    const PixelPoint client = presenter_->ScreenToClient(*screen);
    const PixelSize size = ClientSize();
    // The right and bottom limits are outside: in a client area 800 pixels wide, x = 799 counts
    // and 800 does not.
    if (client.x < 0 || client.y < 0 || static_cast<std::uint32_t>(client.x) >= size.width ||
        static_cast<std::uint32_t>(client.y) >= size.height)
        return;
    SetHovered(root_ ? Hold(root_->HitTest(PixelsToDips(client))) : nullptr);
    SetCursorOfHovered();
}

// Takes the point from the caller and leaves the cursor shape alone; UpdateCursorAt does the
// opposite and changes no hover.
void Window::UpdateHoverAt(PixelPoint client) {
    SetHovered(root_ ? Hold(root_->HitTest(PixelsToDips(client))) : nullptr);
}

bool Window::UpdateCursorAt(PixelPoint client) {
    const std::shared_ptr<Visual> hit = root_ ? Hold(root_->HitTest(PixelsToDips(client))) : nullptr;
    if (presenter_ != nullptr) presenter_->SetCursor(hit ? hit->GetCursor() : CursorShape::Arrow);
    return hit != nullptr;
}

bool Window::DispatchMouseWheel(std::uintptr_t wparam, std::intptr_t lparam) {
    if (!root_ || presenter_ == nullptr) return false;
    // Wheel messages carry screen coordinates, unlike the other mouse messages handled here.
    const PixelPoint client = presenter_->ScreenToClient(wm::PointOfParam(lparam));
    // The high word is a signed distance: 0xFF88 must be read as -120, not 65416. The low word
    // holds the key state.
    return root_->DispatchMouseWheel(client, static_cast<std::int16_t>(wm::HighWord(wparam)), wm::LowWord(wparam));
}

void Window::RestartCaretTimer() {
    if (presenter_ != nullptr) presenter_->SetTimer(wm::caret_timer, presenter_->CaretBlinkTime());
}

std::uint32_t Window::WheelScrollLines() const { return presenter_ != nullptr ? presenter_->WheelScrollLines() : 3; }

// ---- Units --------------------------------------------------------------------------------

float Window::Dpi() const {
    // A positive override wins over the presenter's value, and 96 serves a window that has
    // neither.
    if (dpi_override_ > 0) return dpi_override_;
    if (presenter_ != nullptr) return presenter_->Dpi();
    return 96;
}

PointF Window::PixelsToDips(PixelPoint point) const { return PixelsToDipsAt(point, Dpi()); }
SizeF Window::PixelSizeToDips(PixelSize size) const { return PixelSizeToDipsAt(size, Dpi()); }
PixelRect Window::DipsRectToPixels(const RectF& rect) const { return DipsRectToPixelsAt(rect, Dpi()); }

// ---- Messages -----------------------------------------------------------------------------

std::intptr_t Window::Default(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
    return presenter_ != nullptr ? presenter_->DefaultAnswer(message, wparam, lparam) : 0;
}

std::intptr_t Window::HandleMessage(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
    // A handled message answers 0; what no visual consumes goes to Default, so the desktop's own
    // behaviour is kept.
    switch (message) {
        case platform::wm::destroy:
            if (presenter_ != nullptr) {
                presenter_->KillTimer(wm::caret_timer);
                presenter_->KillTimer(wm::animation_frame_timer);
                // Ends the message loop, which a window that is not the application's main one can
                // prevent with SetQuitOnDestroy(false).
                if (quit_on_destroy_) presenter_->PostQuit(0);
            }
            return 0;
        case platform::wm::size:
            OnSize();
            return 0;
        case platform::wm::set_focus:
        case platform::wm::kill_focus:
            // `focused_` is kept when the window loses the focus, so the same visual gets it back
            // when the window does.
            if (const auto focused = focused_.lock()) focused->OnFocusChanged(message == platform::wm::set_focus);
            return 0;
        case platform::wm::paint:
            OnPaint();
            return 0;
        case platform::wm::set_cursor:
            return OnSetCursor(wparam, lparam);
        case platform::wm::nc_hit_test:
            return OnNcHitTest(wparam, lparam);
        case platform::wm::key_down: {
            // The shared pointer keeps the visual alive even if its key handler removes it from
            // the tree.
            const auto focused = focused_.lock();
            if (focused && focused->OnKeyDown(static_cast<std::uint32_t>(wparam), lparam)) return 0;
            // The focused visual is asked first, so it can use Escape itself. Only an unused
            // Escape clears the focus, and with nothing focused it goes to Default.
            if (wparam == schemes::vk::escape && focused) {
                SetFocusedVisual(nullptr);
                return 0;
            }
            return Default(message, wparam, lparam);
        }
        case platform::wm::char_: {
            const auto focused = focused_.lock();
            if (focused && focused->OnChar(static_cast<char16_t>(wparam), lparam)) return 0;
            return Default(message, wparam, lparam);
        }
        case platform::wm::timer: {
            if (wparam == wm::animation_frame_timer) {
                // The desktop timer repeats, but each frame has its own wait, so it is stopped
                // here and OnPaint arms it again if another frame is due.
                if (presenter_ != nullptr) presenter_->KillTimer(wm::animation_frame_timer);
                Invalidate();
                return 0;
            }
            if (const auto focused = focused_.lock(); focused && focused->OnTimer(wparam)) return 0;
            if (root_ && root_->DispatchTimer(wparam)) return 0;
            return Default(message, wparam, lparam);
        }
        case platform::wm::mouse_move:
            OnPointerMove(wparam, lparam);
            return 0;
        case platform::wm::lbutton_down:
        // The second press of a fast pair arrives as a double-click message; treating it as a
        // press keeps it from being lost.
        case platform::wm::lbutton_dblclk:
            return OnLButtonDown(wparam, lparam);
        case platform::wm::lbutton_up:
            OnLButtonUp(wparam, lparam);
            return 0;
        case platform::wm::rbutton_up:
            OnRightButtonUp(wparam, lparam);
            return 0;
        case platform::wm::mouse_wheel:
            if (root_ && DispatchMouseWheel(wparam, lparam)) {
                // Scrolling moves content under a still cursor, and no mouse move would follow to
                // correct the hover.
                UpdateHoverFromCursor();
                return 0;
            }
            return Default(message, wparam, lparam);
        case platform::wm::capture_changed:
            OnCaptureChanged(lparam);
            return 0;
        case platform::wm::mouse_leave:
            // Leave tracking ends with this message, so the next move has to request it again.
            tracking_leave_ = false;
            SetHovered(nullptr);
            if (presenter_ != nullptr) presenter_->SetCursor(CursorShape::Arrow);
            return 0;
        default:
            return Default(message, wparam, lparam);
    }
}

std::intptr_t Window::OnSetCursor(std::uintptr_t wparam, std::intptr_t lparam) {
    // Outside the client area the desktop picks the shape, such as the resize arrows on a border.
    if (wm::LowWord(static_cast<std::uintptr_t>(lparam)) != wm::ht_client) return Default(platform::wm::set_cursor, wparam, lparam);
    std::shared_ptr<Visual> hit;
    if (const auto client = CursorInClient(); client && root_) hit = Hold(root_->HitTest(PixelsToDips(*client)));
    if (presenter_ != nullptr) presenter_->SetCursor(hit ? hit->GetCursor() : CursorShape::Arrow);
    // A nonzero answer stops further processing, which could replace the cursor just set.
    return 1;
}

std::intptr_t Window::OnNcHitTest(std::uintptr_t wparam, std::intptr_t lparam) {
    const std::intptr_t r = Default(platform::wm::nc_hit_test, wparam, lparam);
    if (r != wm::ht_client || caption_height_ <= 0 || presenter_ == nullptr) return r;
    const PixelPoint client = presenter_->ScreenToClient(wm::PointOfParam(lparam));
    const float d = EffectiveDpi(Dpi());
    const float right = static_cast<float>(ClientSize().width);
    // Reporting the band as caption lets the user drag the window by it. At 144 DPI a caption
    // height of 32 covers y below 48, and the 58 DIPs kept free at the right are 87 pixels, so
    // clicks there still reach the visuals.
    if (static_cast<float>(client.y) < d * caption_height_ / 96 &&
        static_cast<float>(client.x) < right - kCaptionCloseRoom * d / 96)
        return wm::ht_caption;
    return r;
}

void Window::OnPointerMove(std::uintptr_t keys, std::intptr_t lparam) {
    const PixelPoint pixel = wm::PointOfParam(lparam);
    // Requested once per visit of the pointer; the flag stays clear if the request fails, so the
    // next move tries again.
    if (!tracking_leave_ && presenter_ != nullptr && presenter_->TrackLeave()) tracking_leave_ = true;
    SetHovered(root_ ? Hold(root_->HitTest(PixelsToDips(pixel))) : nullptr);
    SetCursorOfHovered();
    const auto key_state = static_cast<std::uint32_t>(keys);
    // A pressed visual receives the moves exclusively, wherever the pointer is, so a drag
    // continues outside its bounds. Otherwise the hovered visual is asked first, and the focused
    // one only if that does not handle the move.
    if (const auto pressed = pressed_.lock()) {
        pressed->OnPointerMoved(pixel, key_state);
        return;
    }
    const auto hovered = hovered_.lock();
    if (hovered && hovered->OnPointerMoved(pixel, key_state)) return;
    if (const auto focused = focused_.lock()) focused->OnPointerMoved(pixel, key_state);
}

std::intptr_t Window::OnLButtonDown(std::uintptr_t keys, std::intptr_t lparam) {
    if (!root_) return 0;
    const PixelPoint pixel = wm::PointOfParam(lparam);
    const PointF dips = PixelsToDips(pixel);
    {
        // This hit only tells LightDismiss where the click landed. The inner block lets go of it
        // before the dispatch below.
        const std::shared_ptr<Visual> hit = Hold(root_->HitTest(dips));
        root_->LightDismiss(dips, hit.get());
    }
    if (!root_) return 0;  // a dismiss callback may have replaced the tree
    // Tested again because dismissing may have removed what was under the pointer.
    const std::shared_ptr<Visual> target = Hold(root_->HitTest(dips));
    const std::shared_ptr<Visual> focus_target = Hold(root_->HitTestFocusable(dips));
    // A focusable visual is preferred over the plain hit, so a click on the content of a control
    // can reach the control itself.
    const std::shared_ptr<Visual> dispatch = focus_target ? focus_target : target;
    if (DebugLog::Enabled()) {
        DebugLog::Write("WM_LBUTTONDOWN point=(" + std::to_string(pixel.x) + "," + std::to_string(pixel.y) +
                        ") target=" + PointerText(target.get()) + " focusTarget=" + PointerText(focus_target.get()) +
                        " dispatchTarget=" + PointerText(dispatch.get()));
    }
    // A click on something that cannot take the focus leaves the current focus in place.
    if (focus_target && focus_target->IsFocusable()) {
        SetFocusedVisual(focus_target.get());
        if (focus_on_click_ && presenter_ != nullptr) presenter_->SetFocus();
    }
    // Set before the press callback, so that a capture change or a release arriving during it
    // finds the right visual.
    pressed_ = dispatch;
    press_set_ = dispatch != nullptr;
    // Capture is taken only when the visual handles the press.
    if (dispatch && dispatch->OnPointerPressed(pixel, static_cast<std::uint32_t>(keys)) && presenter_ != nullptr)
        presenter_->SetCapture();
    return 0;
}

void Window::OnLButtonUp(std::uintptr_t keys, std::intptr_t lparam) {
    // A pressed visual that died since takes the release with it; only no press at all goes
    // to the focused visual.
    std::shared_ptr<Visual> target = press_set_ ? pressed_.lock() : focused_.lock();
    // Cleared before the callback and before the capture is released, so that the capture-changed
    // message which may follow finds no press and does not send a second release.
    pressed_.reset();
    press_set_ = false;
    if (target) target->OnPointerReleased(wm::PointOfParam(lparam), static_cast<std::uint32_t>(keys));
    if (presenter_ != nullptr && presenter_->HasCapture()) presenter_->ReleaseCapture();
}

void Window::OnRightButtonUp(std::uintptr_t keys, std::intptr_t lparam) {
    if (!root_) return;
    const PixelPoint pixel = wm::PointOfParam(lparam);
    const PointF dips = PixelsToDips(pixel);
    {
        const std::shared_ptr<Visual> hit = Hold(root_->HitTest(dips));
        // Same order as for the left button: dismiss, check the root again, then repeat the hit
        // test. Neither focus nor press state changes.
        root_->LightDismiss(dips, hit.get());
    }
    if (!root_) return;
    if (const auto hit = Hold(root_->HitTest(dips))) hit->OnRightClick(pixel, static_cast<std::uint32_t>(keys));
}

void Window::OnCaptureChanged(std::intptr_t new_owner) {
    // Capture going to this window itself is no loss, so the press goes on.
    if (presenter_ != nullptr && new_owner == presenter_->WindowId()) return;
    const std::shared_ptr<Visual> pressed = pressed_.lock();
    pressed_.reset();
    press_set_ = false;
    if (!pressed) return;
    // The button-up may now go to another window, so the release is delivered here to let the
    // visual end its press or drag. It carries no keys, and position (0, 0) if the cursor cannot
    // be read.
    pressed->OnPointerReleased(CursorInClient().value_or(PixelPoint{}), 0);
}

}  // namespace orvelui
