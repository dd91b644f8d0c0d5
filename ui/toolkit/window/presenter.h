#pragma once
// What a renderer draws for: a client area of some size and DPI that shows a surface. The
// desktop layer's windows will be presenters; OffscreenPresenter serves tests and tools.

#include <cstdint>
#include <filesystem>
#include <memory>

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

// The pointer shapes a visual can ask for.
enum class CursorShape : std::uint8_t { Arrow, Hand, IBeam };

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
};

// A presenter without a screen: keeps what was presented last so that it can be saved.
class OffscreenPresenter : public Presenter {
public:
    OffscreenPresenter(PixelSize client, float dpi) : client_(client), dpi_(dpi) {}

    PixelSize ClientSize() const override { return client_; }
    float Dpi() const override { return dpi_; }
    std::shared_ptr<Surface> SurfaceOfSize(PixelSize size, bool opaque) override;
    std::int32_t Present(const std::shared_ptr<Surface>& surface) override;

    void SetClientSize(PixelSize size) { client_ = size; }
    void SetDpi(float dpi) { dpi_ = dpi; }
    // The surface handed out last is lost, as a removed device loses its buffers.
    void LoseSurface();
    int PresentCount() const { return presents_; }
    const std::shared_ptr<Surface>& Presented() const { return presented_; }
    // The client area of the surface presented last; false when none was or writing failed.
    bool SavePng(const std::filesystem::path& path) const;

private:
    PixelSize client_;
    float dpi_;
    std::weak_ptr<Surface> last_;
    std::shared_ptr<Surface> presented_;
    int presents_ = 0;
};

}  // namespace orvelui
