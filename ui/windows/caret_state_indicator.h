#pragma once
// The caret-state indicator: a small box beside the caret that shows the new input state ("中",
// "英", "，。" with the language beside it …) for 1.5 s, in the candidate window's skin colours,
// drawn with cairo and Pango into its host window's ARGB surface. UI thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ui/skins/skin_colors.h"
#include "ui/windows/candidate_host_window.h"
#include "ui/windows/ime_windows.h"

namespace caret_state {

inline constexpr std::uintptr_t kHideTimer = windows::kCaretIndicatorTimer;

// The background, border and text colours of the configured candidate skin and theme, each
// opaque; kept until one of its inputs changes, the skins' generation among them.
class IndicatorColors {
public:
    skins::SkinBaseColors Current(std::uint64_t skin_generation);

private:
    std::string skin_id_;
    std::string text_colour_;
    bool light_ = false;
    std::string layout_;
    std::uint64_t skin_generation_ = 0;
    bool valid_ = false;
    skins::SkinBaseColors colors_{};
};

class CaretIndicator final : public windows::CaretIndicatorView {
public:
    // `skin_generation` counts the skin refreshes (the candidate window's); none: no refresh ever.
    explicit CaretIndicator(windows::CandidateHostWindow& window,
                            std::function<std::uint64_t()> skin_generation = {});

    bool Show(const Global::CaretIndicatorMessage& record, monitors::Point caret, bool pinned) override;
    bool Move(monitors::Point caret, bool pinned) override;
    void Hide() override;
    bool HandleTimer(std::uintptr_t id) override;

    bool Shown() const { return shown_; }
    std::uint32_t Dpi() const { return dpi_; }

private:
    // Places the box at the caret and puts it on top, kept above other programs' windows when
    // `pinned`.
    bool Place(monitors::Point caret, bool pinned);
    void Paint();

    windows::CandidateHostWindow& window_;
    const std::function<std::uint64_t()> skin_generation_;
    std::u16string text_;
    char16_t side_ = 0;
    std::uint32_t dpi_ = 96;
    bool shown_ = false;
    IndicatorColors colors_;
};

}  // namespace caret_state
