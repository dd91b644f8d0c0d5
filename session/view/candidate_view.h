#pragma once
// The refresh after every change of the global candidate list or its page: the page view and
// markup are rebuilt, the page text goes to the shared section, and a new immutable snapshot
// with a new generation is published for the candidate window, which is then asked to show it.

#include <cstdint>
#include <string>

namespace Global {
struct SessionSides;
}

namespace candidate_view {

inline constexpr const char* kPronunciationHint =
    "选择读音 · 数字/空格选定 · Ctrl+Shift+Enter 返回";
// At most this many candidates after the visible page travel in a snapshot for the expanded panel.
inline constexpr std::size_t kMaxExpandedTexts = 300;

// Rebuilds the page with the services of `sides` and publishes it; with `show` the window is
// asked to show it.
void refresh_ui(const Global::SessionSides& sides, bool show);
// Fills a new snapshot from the global candidate list with this page text and publishes it,
// under a new generation or the one the page text was published under.
void publish_page_snapshot(std::u16string page_text);
void publish_page_snapshot(std::u16string page_text, std::uint64_t generation);

}  // namespace candidate_view
