#pragma once
// The caret-state indicator: a small box beside the caret that shows the new input state ("中",
// "英", "，。" with the language beside it …) for 1.5 s, in the candidate window's skin colours,
// drawn with cairo and Pango into its host window's ARGB surface. UI thread only.

#include <cstdint>
#include <optional>
#include <string>

#include "ui/skins/skin_colors.h"
#include "ui/windows/candidate_host_window.h"
#include "ui/windows/ime_windows.h"

namespace caret_state {

inline constexpr std::uintptr_t kHideTimer = windows::kCaretIndicatorTimer;

// The background, border and text colours of the configured candidate skin and theme, each
// opaque; kept until one of its inputs changes.
class IndicatorColors {
public:
    skins::SkinBaseColors Current();

private:
    std::string skin_id_;
    std::string text_colour_;
    bool light_ = false;
    std::string layout_;
    bool valid_ = false;
    skins::SkinBaseColors colors_{};
};

class CaretIndicator final : public windows::CaretIndicatorView {
public:
    explicit CaretIndicator(windows::CandidateHostWindow& window);

    bool Show(const Global::CaretIndicatorMessage& record, monitors::Point caret, bool pinned) override;
    bool Move(monitors::Point caret, bool pinned) override;
    void Hide() override;
    bool HandleTimer(std::uintptr_t id) override;

    bool Shown() const { return shown_; }
    std::uint32_t Dpi() const { return dpi_; }

private:
    bool Place(monitors::Point caret);
    void Paint();

    windows::CandidateHostWindow& window_;
    std::u16string text_;
    char16_t side_ = 0;
    std::uint32_t dpi_ = 96;
    bool shown_ = false;
    IndicatorColors colors_;
};

}  // namespace caret_state
