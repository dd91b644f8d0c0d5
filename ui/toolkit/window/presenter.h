#pragma once
// What a renderer draws for: a client area of some size and DPI that shows a surface, and the
// desktop window's services that the toolkit window uses (repaint requests, timers, capture,
// keyboard focus, cursor, leave tracking, the message loop). The desktop layer's windows will be
// presenters; OffscreenPresenter serves tests and tools and scripts those services.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvelui {

class BackdropLayer;

// The result codes of the frame cycle (HRESULT values: 0 is success).
inline constexpr std::int32_t kRecreateTarget = static_cast<std::int32_t>(0x8899000C);  // the target is lost
inline constexpr std::int32_t kDeviceRemoved = static_cast<std::int32_t>(0x887A0005);
inline constexpr std::int32_t kDeviceReset = static_cast<std::int32_t>(0x887A0007);

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PixelSize&) const = default;
};

// A client-area point in physical pixels, as window messages carry it.
struct PixelPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PixelPoint&) const = default;
};

// Pixels with Win32 RECT edges: right and bottom lie just outside.
struct PixelRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    bool operator==(const PixelRect&) const = default;
};

// The pointer shapes a visual can ask for; SizeAll is the four-way move cursor.
enum class CursorShape : std::uint8_t { Arrow, Hand, IBeam, SizeAll };

// An image surface in premultiplied B G R A (alpha ignored when opaque), rows top-down.
class Surface {
public:
    struct Impl;
    // Invalid (Valid() false) when the size is 0, too large, or memory runs out.
    Surface(PixelSize size, bool opaque);
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    bool Valid() const;
    PixelSize Size() const;
    bool Opaque() const { return opaque_; }
    // A lost surface can no longer be shown; its renderer must release and bind again.
    bool Lost() const { return lost_; }
    void MarkLost() { lost_ = true; }
    // One pixel as 0xAARRGGBB premultiplied (alpha 0xFF when opaque); 0 outside.
    std::uint32_t PixelAt(std::uint32_t x, std::uint32_t y) const;
    // The top-left `area` (clipped to the surface) as such pixels, row by row.
    std::vector<std::uint32_t> CopyPixels(PixelSize area) const;
    // The same into `into`, whose memory is used again.
    void CopyPixels(PixelSize area, std::vector<std::uint32_t>& into) const;
    // The top-left `area` (clipped to the surface) as a PNG file.
    bool SavePng(const std::filesystem::path& path, PixelSize area) const;

    Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
    bool opaque_ = false;
    bool lost_ = false;
};

class Presenter {
public:
    virtual ~Presenter() = default;
    virtual PixelSize ClientSize() const = 0;
    // 0 when unknown (the renderer then takes 96).
    virtual float Dpi() const = 0;
    // A new surface of exactly that size; null when none can be made.
    virtual std::shared_ptr<Surface> SurfaceOfSize(PixelSize size, bool opaque) = 0;
    // Shows the surface's top-left client area: 0, or kRecreateTarget when it is lost.
    virtual std::int32_t Present(const std::shared_ptr<Surface>& surface) = 0;
    // The blurred backdrop behind the content; null where the desktop offers none, and hosts
    // then take the plain path.
    virtual BackdropLayer* Backdrop() { return nullptr; }
    // Whether what lies below shows through the surface's transparent pixels. Where it does not
    // (no compositing manager), only the surface's opaque pixels are shown, so a host draws
    // opaque what must be seen whole.
    virtual bool ShowsAlpha() const { return true; }

    // Window services. The defaults are those of a window no desktop shows: nothing is ever
    // armed, captured, focused or under the pointer.
    using MessageHandler = std::function<std::intptr_t(std::uint32_t, std::uintptr_t, std::intptr_t)>;
    // Where the window's messages go (a standalone toolkit window); hosts keep their own.
    virtual void SetMessageHandler(MessageHandler handler) { handler_ = std::move(handler); }
    // The handler's answer, or DefaultAnswer without one.
    std::intptr_t Send(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam);
    // The desktop's own answer to a message the toolkit leaves alone: hit tests inside the
    // client area answer ht_client, outside ht_nowhere; everything else 0.
    virtual std::intptr_t DefaultAnswer(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam);
    // Names this window in messages that name a window (a capture change).
    virtual std::intptr_t WindowId() const { return reinterpret_cast<std::intptr_t>(this); }
    // A repaint of the client area (null: all of it), without erasing.
    virtual void InvalidateRect(const PixelRect* /*rect*/) {}
    // A paint answered every repaint asked for so far.
    virtual void Validate() {}
    virtual void SetTimer(std::uintptr_t /*id*/, std::uint32_t /*period_ms*/) {}
    virtual void KillTimer(std::uintptr_t /*id*/) {}
    virtual void SetCapture() {}
    virtual void ReleaseCapture() {}
    virtual bool HasCapture() const { return false; }
    virtual void SetFocus() {}
    virtual bool HasFocus() const { return false; }
    virtual void SetCursor(CursorShape /*shape*/) {}
    // The pointer in screen pixels; none when the desktop cannot tell.
    virtual std::optional<PixelPoint> CursorPosition() const { return std::nullopt; }
    virtual PixelPoint ScreenToClient(PixelPoint screen) const { return screen; }
    // Whether this window is the one under the screen point.
    virtual bool IsWindowAt(PixelPoint /*screen*/) const { return false; }
    // Arms one leave notification (mouse_leave); false when it cannot be armed.
    virtual bool TrackLeave() { return false; }
    virtual std::uint32_t CaretBlinkTime() const { return 530; }
    virtual std::uint32_t WheelScrollLines() const { return 3; }
    // Ends the thread's message loop with that code.
    virtual void PostQuit(int /*exit_code*/) {}
    // Shows the window, paints it once and runs the thread's message loop until a quit; the
    // quit's code.
    virtual int RunMessageLoop(int /*show_command*/) { return 0; }

protected:
    MessageHandler handler_;
};

// A presenter without a screen: keeps what was presented last so that it can be saved, and
// scripts the window services: tests set the pointer, queue messages, read the timers. Focus and
// capture changes send their messages to the handler at once, as the desktop does.
class OffscreenPresenter : public Presenter {
public:
    struct Message {
        std::uint32_t message = 0;
        std::uintptr_t wparam = 0;
        std::intptr_t lparam = 0;
    };

    OffscreenPresenter(PixelSize client, float dpi) : client_(client), dpi_(dpi) {}

    PixelSize ClientSize() const override { return client_; }
    float Dpi() const override { return dpi_; }
    std::shared_ptr<Surface> SurfaceOfSize(PixelSize size, bool opaque) override;
    std::int32_t Present(const std::shared_ptr<Surface>& surface) override;

    void SetClientSize(PixelSize size) { client_ = size; }
    void SetDpi(float dpi) { dpi_ = dpi; }
    bool ShowsAlpha() const override { return shows_alpha_; }
    void SetShowsAlpha(bool shows) { shows_alpha_ = shows; }
    // The surface handed out last is lost, as a removed device loses its buffers.
    void LoseSurface();
    int PresentCount() const { return presents_; }
    const std::shared_ptr<Surface>& Presented() const { return presented_; }
    // The client area of the surface presented last; false when none was or writing failed.
    bool SavePng(const std::filesystem::path& path) const;

    void InvalidateRect(const PixelRect* rect) override;
    void Validate() override { invalid_ = false; }
    void SetTimer(std::uintptr_t id, std::uint32_t period_ms) override { timers_[id] = period_ms; }
    void KillTimer(std::uintptr_t id) override { timers_.erase(id); }
    void SetCapture() override { capture_ = true; }
    void ReleaseCapture() override;
    bool HasCapture() const override { return capture_; }
    void SetFocus() override;
    bool HasFocus() const override { return focus_; }
    void SetCursor(CursorShape shape) override { cursor_ = shape; }
    std::optional<PixelPoint> CursorPosition() const override { return cursor_position_; }
    PixelPoint ScreenToClient(PixelPoint screen) const override {
        return {screen.x - screen_origin_.x, screen.y - screen_origin_.y};
    }
    bool IsWindowAt(PixelPoint screen) const override;
    bool TrackLeave() override;
    std::uint32_t CaretBlinkTime() const override { return caret_blink_ms_; }
    std::uint32_t WheelScrollLines() const override { return wheel_lines_; }
    void PostQuit(int exit_code) override;
    // Paints once, then delivers the queued messages in order until a quit; -1 when they run
    // out before one.
    int RunMessageLoop(int show_command) override;

    // Scripting.
    void Post(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
        queue_.push_back({message, wparam, lparam});
    }
    // The client area's top-left corner on the screen.
    void SetScreenOrigin(PixelPoint origin) { screen_origin_ = origin; }
    // The pointer in client pixels (none: the desktop cannot tell).
    void SetCursorAt(std::optional<PixelPoint> client);
    // Another window covers the client area.
    void SetCovered(bool covered) { covered_ = covered; }
    // Focus leaves for another window (kill_focus is sent).
    void DropFocus();
    // Another window (or none, 0) takes the capture: capture_changed names it.
    void LoseCapture(std::intptr_t new_owner);
    void SetTrackLeaveFails(bool fails) { track_leave_fails_ = fails; }
    void SetCaretBlinkTime(std::uint32_t ms) { caret_blink_ms_ = ms; }
    void SetWheelScrollLines(std::uint32_t lines) { wheel_lines_ = lines; }
    // A leave notification is armed and not yet delivered.
    bool TrackingLeave() const { return tracking_leave_; }
    // Delivers the armed leave notification, as the desktop does when the pointer leaves.
    void PointerLeaves();
    std::optional<std::uint32_t> TimerPeriod(std::uintptr_t id) const;
    CursorShape Cursor() const { return cursor_; }
    bool Invalid() const { return invalid_; }
    // The repaints asked for; a whole-area request is the client rect.
    const std::vector<PixelRect>& InvalidRects() const { return invalid_rects_; }
    void ClearInvalidRects() { invalid_rects_.clear(); }
    std::optional<int> QuitCode() const { return quit_code_; }
    int ShowCommand() const { return show_command_; }

private:
    PixelSize client_;
    float dpi_;
    bool shows_alpha_ = true;
    std::map<std::uintptr_t, std::uint32_t> timers_;
    std::deque<Message> queue_;
    std::vector<PixelRect> invalid_rects_;
    PixelPoint screen_origin_;
    std::optional<PixelPoint> cursor_position_;
    std::optional<int> quit_code_;
    std::uint32_t caret_blink_ms_ = 530;
    std::uint32_t wheel_lines_ = 3;
    int show_command_ = -1;
    CursorShape cursor_ = CursorShape::Arrow;
    bool invalid_ = false;
    bool capture_ = false;
    bool focus_ = false;
    bool covered_ = false;
    bool tracking_leave_ = false;
    bool track_leave_fails_ = false;
    std::weak_ptr<Surface> last_;
    std::shared_ptr<Surface> presented_;
    int presents_ = 0;
};

// Makes the desktop windows of standalone toolkit windows.
class PresenterFactory {
public:
    virtual ~PresenterFactory() = default;
    // The primary monitor's work area; none without monitor information.
    virtual std::optional<PixelRect> PrimaryWorkArea() const = 0;
    // A window of that outer size, at `position` or where the desktop puts it; null when none
    // can be made.
    virtual std::unique_ptr<Presenter> CreateWindow(const std::u16string& title, std::optional<PixelPoint> position,
                                                    PixelSize size, std::uint32_t style, std::uint32_t ex_style) = 0;
};

// Offscreen windows whose client area is the whole requested size.
class OffscreenPresenterFactory : public PresenterFactory {
public:
    explicit OffscreenPresenterFactory(std::optional<PixelRect> work_area, float dpi = 96)
        : work_area_(work_area), dpi_(dpi) {}

    std::optional<PixelRect> PrimaryWorkArea() const override { return work_area_; }
    std::unique_ptr<Presenter> CreateWindow(const std::u16string& title, std::optional<PixelPoint> position,
                                            PixelSize size, std::uint32_t style, std::uint32_t ex_style) override;

    void SetFails(bool fails) { fails_ = fails; }
    // Where the last window was asked to go.
    std::optional<PixelPoint> LastPosition() const { return last_position_; }
    const std::u16string& LastTitle() const { return last_title_; }

private:
    std::optional<PixelRect> work_area_;
    float dpi_;
    bool fails_ = false;
    std::optional<PixelPoint> last_position_;
    std::u16string last_title_;
};

}  // namespace orvelui
