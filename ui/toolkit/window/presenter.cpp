#include "ui/toolkit/window/presenter.h"

#include <algorithm>
#include <climits>

#include "ui/toolkit/window/cairo_detail.h"

namespace orvelui {

CairoSurfacePtr NewImageSurface(std::uint32_t width, std::uint32_t height, bool opaque) {
    const cairo_format_t format = opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32;
    if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX) return nullptr;
    if (cairo_format_stride_for_width(format, static_cast<int>(width)) < 0) return nullptr;
    CairoSurfacePtr surface(cairo_image_surface_create(format, static_cast<int>(width), static_cast<int>(height)));
    if (!surface || cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    return surface;
}

std::uint32_t ImagePixelAt(cairo_surface_t* surface, std::uint32_t x, std::uint32_t y) {
    if (surface == nullptr) return 0;
    const auto width = static_cast<std::uint32_t>(cairo_image_surface_get_width(surface));
    const auto height = static_cast<std::uint32_t>(cairo_image_surface_get_height(surface));
    if (x >= width || y >= height) return 0;
    cairo_surface_flush(surface);
    const unsigned char* row =
        cairo_image_surface_get_data(surface) + std::size_t{y} * static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
    std::uint32_t pixel = reinterpret_cast<const std::uint32_t*>(row)[x];  // native-endian ARGB
    if (cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24) pixel |= 0xFF000000u;
    return pixel;
}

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
    last_ = surface;
    return surface;
}

std::int32_t OffscreenPresenter::Present(const std::shared_ptr<Surface>& surface) {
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

}  // namespace orvelui
