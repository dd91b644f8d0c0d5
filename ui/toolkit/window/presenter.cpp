/*
 * Supplies cairo-backed image surfaces and an in-memory window that shows them. A surface is
 * obtained through SurfaceOfSize, drawn on elsewhere and handed to Present, which keeps it so that
 * SavePng can write its client area. Window services change plain fields, and changes of capture,
 * focus or leave tracking then go through Send to the installed handler, or to DefaultAnswer
 * without one. RunMessageLoop feeds the same route from a queue filled beforehand or by handlers,
 * until PostQuit has set a code.
 */
#include "ui/toolkit/window/presenter.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/window_messages.h"
#include "ui/toolkit/window/cairo_detail.h"
#include "ui/toolkit/window/window_messages.h"

namespace orvelui {

CairoSurfacePtr NewImageSurface(std::uint32_t width, std::uint32_t height, bool opaque) {
    const cairo_format_t format = opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32;
    // The sizes are unsigned but cairo takes int, so this range check must come before the casts
    // below.
    if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX) return nullptr;
    // A negative stride is cairo's sign that a row of this width cannot be laid out.
    if (cairo_format_stride_for_width(format, static_cast<int>(width)) < 0) return nullptr;
    CairoSurfacePtr surface(cairo_image_surface_create(format, static_cast<int>(width), static_cast<int>(height)));
    // On failure cairo hands back an error surface rather than null, so the status has to be asked
    // for too.
    if (!surface || cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    return surface;
}

std::uint32_t ImagePixelAt(cairo_surface_t* surface, std::uint32_t x, std::uint32_t y) {
    if (surface == nullptr) return 0;
    const auto width = static_cast<std::uint32_t>(cairo_image_surface_get_width(surface));
    const auto height = static_cast<std::uint32_t>(cairo_image_surface_get_height(surface));
    if (x >= width || y >= height) return 0;
    // Drawing may still be pending in cairo; the flush completes it before the memory is read
    // directly.
    cairo_surface_flush(surface);
    const unsigned char* row =
        cairo_image_surface_get_data(surface) + std::size_t{y} * static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
    std::uint32_t pixel = reinterpret_cast<const std::uint32_t*>(row)[x];  // native-endian ARGB
    // RGB24 leaves the top byte unused, so it is forced to full alpha: a stored 0x00123456 is
    // returned as 0xFF123456.
    if (cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24) pixel |= 0xFF000000u;
    return pixel;
}

// A failed allocation does not throw here: the inner surface stays null, which Valid() reports and
// Size() turns into 0 x 0.
Surface::Surface(PixelSize size, bool opaque) : impl_(std::make_unique<Impl>()), opaque_(opaque) {
    impl_->surface = NewImageSurface(size.width, size.height, opaque);
}

Surface::~Surface() = default;

bool Surface::Valid() const { return impl_->surface != nullptr; }

PixelSize Surface::Size() const {
    if (!Valid()) return {};
    return {static_cast<std::uint32_t>(cairo_image_surface_get_width(impl_->surface.get())),
            static_cast<std::uint32_t>(cairo_image_surface_get_height(impl_->surface.get()))};
}

std::uint32_t Surface::PixelAt(std::uint32_t x, std::uint32_t y) const { return ImagePixelAt(impl_->surface.get(), x, y); }

std::vector<std::uint32_t> Surface::CopyPixels(PixelSize area) const {
    std::vector<std::uint32_t> pixels;
    CopyPixels(area, pixels);
    return pixels;
}

// The result is packed at the clipped width, not at `area.width`, so a caller that asks for more
// than the surface holds must index rows by the smaller width.
void Surface::CopyPixels(PixelSize area, std::vector<std::uint32_t>& pixels) const {
    const PixelSize size = Size();
    const std::uint32_t width = std::min(area.width, size.width);
    const std::uint32_t height = std::min(area.height, size.height);
    pixels.resize(std::size_t{width} * height);
    // Also the exit for an invalid surface, whose size is 0 x 0; the null surface is never touched
    // below.
    if (pixels.empty()) return;
    cairo_surface_t* surface = impl_->surface.get();
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
    // Row by row, because cairo's stride may be longer than width * 4 bytes while the output has
    // no padding.
    for (std::uint32_t y = 0; y < height; ++y)
        std::memcpy(pixels.data() + std::size_t{y} * width, data + y * stride, std::size_t{width} * 4);
    if (cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24)
        for (std::uint32_t& pixel : pixels) pixel |= 0xFF000000u;
}

bool Surface::SavePng(const std::filesystem::path& path, PixelSize area) const {
    const PixelSize size = Size();
    const std::uint32_t width = std::min(area.width, size.width);
    const std::uint32_t height = std::min(area.height, size.height);
    if (width == 0 || height == 0) return false;
    cairo_surface_flush(impl_->surface.get());
    CairoSurfacePtr part(cairo_surface_create_for_rectangle(impl_->surface.get(), 0, 0, width, height));
    // Written from a copy: cairo's PNG writer takes only image surfaces.
    CairoSurfacePtr copy = NewImageSurface(width, height, opaque_);
    if (!part || !copy) return false;
    CairoPtr cr(cairo_create(copy.get()));
    // SOURCE replaces the copy's pixels, alpha included, instead of blending onto them.
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr.get(), part.get(), 0, 0);
    cairo_paint(cr.get());
    cr.reset();
    cairo_surface_flush(copy.get());
    return cairo_surface_write_to_png(copy.get(), path.c_str()) == CAIRO_STATUS_SUCCESS;
}

std::shared_ptr<Surface> OffscreenPresenter::SurfaceOfSize(PixelSize size, bool opaque) {
    auto surface = std::make_shared<Surface>(size, opaque);
    if (!surface->Valid()) return nullptr;
    // Only a weak reference: LoseSurface can mark this surface while someone else still owns it,
    // and does nothing afterwards. A failed request leaves the earlier reference in place.
    last_ = surface;
    return surface;
}

std::int32_t OffscreenPresenter::Present(const std::shared_ptr<Surface>& surface) {
    // A refused surface changes nothing: the one presented before stays available and the count
    // does not rise.
    if (!surface || surface->Lost()) return kRecreateTarget;
    presented_ = surface;
    ++presents_;
    return 0;
}

void OffscreenPresenter::LoseSurface() {
    if (const auto surface = last_.lock()) surface->MarkLost();
}

bool OffscreenPresenter::SavePng(const std::filesystem::path& path) const {
    return presented_ && presented_->SavePng(path, client_);
}

std::intptr_t Presenter::Send(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
    if (!handler_) return DefaultAnswer(message, wparam, lparam);
    // A copy: the handler may replace itself.
    const MessageHandler handler = handler_;
    return handler(message, wparam, lparam);
}

// With the client area at screen (100, 50) and 200 x 100 in size, screen point (299, 60) becomes
// client (199, 10) and is inside; (300, 60) becomes (200, 10) and is outside, as the right and
// bottom edges are exclusive.
std::intptr_t Presenter::DefaultAnswer(std::uint32_t message, std::uintptr_t, std::intptr_t lparam) {
    if (message != platform::wm::nc_hit_test) return 0;
    const PixelPoint client = ScreenToClient(wm::PointOfParam(lparam));
    const PixelSize size = ClientSize();
    const bool inside = client.x >= 0 && client.y >= 0 && static_cast<std::uint32_t>(client.x) < size.width &&
                        static_cast<std::uint32_t>(client.y) < size.height;
    return inside ? wm::ht_client : wm::ht_nowhere;
}

// Requests are only recorded, without merging and without sending a paint message. Validate resets
// the flag but keeps the list, which ClearInvalidRects empties.
void OffscreenPresenter::InvalidateRect(const PixelRect* rect) {
    invalid_ = true;
    invalid_rects_.push_back(rect != nullptr ? *rect
                                             : PixelRect{0, 0, static_cast<std::int32_t>(client_.width),
                                                         static_cast<std::int32_t>(client_.height)});
}

void OffscreenPresenter::ReleaseCapture() {
    if (!capture_) return;
    // Cleared before the message goes out, so the handler sees HasCapture() false and a nested
    // ReleaseCapture returns at once.
    capture_ = false;
    Send(platform::wm::capture_changed, 0, 0);
}

void OffscreenPresenter::LoseCapture(std::intptr_t new_owner) {
    if (!capture_) return;
    // Naming this window as the new owner keeps the capture, yet the message is still sent.
    capture_ = new_owner == WindowId();
    Send(platform::wm::capture_changed, 0, new_owner);
}

void OffscreenPresenter::SetFocus() {
    if (focus_) return;
    // Set before sending, so a handler that calls SetFocus again does not recurse.
    focus_ = true;
    Send(platform::wm::set_focus, 0, 0);
}

void OffscreenPresenter::DropFocus() {
    if (!focus_) return;
    focus_ = false;
    Send(platform::wm::kill_focus, 0, 0);
}

void OffscreenPresenter::SetCursorAt(std::optional<PixelPoint> client) {
    if (!client) {
        cursor_position_.reset();
        return;
    }
    // Kept in screen pixels: client (10, 20) with the origin at (100, 50) is stored as (110, 70).
    // Moving the origin later leaves the pointer where it is on the screen.
    cursor_position_ = PixelPoint{client->x + screen_origin_.x, client->y + screen_origin_.y};
}

bool OffscreenPresenter::IsWindowAt(PixelPoint screen) const {
    if (covered_) return false;
    const PixelPoint p = ScreenToClient(screen);
    return p.x >= 0 && p.y >= 0 && static_cast<std::uint32_t>(p.x) < client_.width &&
           static_cast<std::uint32_t>(p.y) < client_.height;
}

bool OffscreenPresenter::TrackLeave() {
    if (track_leave_fails_) return false;
    tracking_leave_ = true;
    return true;
}

void OffscreenPresenter::PointerLeaves() {
    if (!tracking_leave_) return;
    // Disarmed first, so that a handler which calls TrackLeave during the message leaves a new
    // notification armed.
    tracking_leave_ = false;
    Send(platform::wm::mouse_leave, 0, 0);
}

std::optional<std::uint32_t> OffscreenPresenter::TimerPeriod(std::uintptr_t id) const {
    const auto it = timers_.find(id);
    if (it == timers_.end()) return std::nullopt;
    return it->second;
}

void OffscreenPresenter::PostQuit(int exit_code) {
    // The first code wins; later calls are ignored.
    if (!quit_code_) quit_code_ = exit_code;
}

int OffscreenPresenter::RunMessageLoop(int show_command) {
    show_command_ = show_command;
    Send(platform::wm::paint, 0, 0);
    // Tested before each message, so a quit during the initial paint leaves the whole queue
    // undelivered.
    while (!quit_code_) {
        if (queue_.empty()) return -1;
        // Copied and removed before delivery, because the handler may post further messages, which
        // are then delivered in this same loop.
        const Message m = queue_.front();
        queue_.pop_front();
        Send(m.message, m.wparam, m.lparam);
    }
    return *quit_code_;
}

std::unique_ptr<Presenter> OffscreenPresenterFactory::CreateWindow(const std::u16string& title,
                                                                   std::optional<PixelPoint> position, PixelSize size,
                                                                   std::uint32_t, std::uint32_t) {
    // A scripted failure returns before anything is recorded, so the last position and title
    // remain those of the last window made.
    if (fails_) return nullptr;
    last_position_ = position;
    last_title_ = title;
    auto presenter = std::make_unique<OffscreenPresenter>(size, dpi_);
    // Without a position the origin stays (0, 0), where screen and client coordinates coincide.
    if (position) presenter->SetScreenOrigin(*position);
    return presenter;
}

}  // namespace orvelui
