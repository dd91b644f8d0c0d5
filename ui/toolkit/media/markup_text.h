#pragma once
// Estimates the size of a window that lists marked-up candidate strings under an optional
// header, from the strings alone: tags and the private-use marker are dropped, the basic XML
// entities decoded, and the plain text measured. Any thread may call these: each thread
// measures with a font map of its own.

#include <string>
#include <utility>
#include <vector>

namespace orvelui {

struct MarkupMeasureInput {
    std::u16string Header;
    std::vector<std::u16string> Entries;
    bool Horizontal = false;
    bool ShowHeader = false;
    std::u16string FontFamily;  // empty: Microsoft YaHei
    float EntryFontSize = 0;    // 0 or less counts as 16
    float HeaderFontSize = 0;   // 0 or less counts as the entry size
    double WidthLimit = 0;      // applied when above 1
    double HeightLimit = 0;     // applied when above 1
};

namespace MarkupText {
std::u16string ToPlainText(const std::u16string& markup);
// The text's advance in DIPs (trailing white space included); 0 for no text or size; the
// estimate length × size × 0.92 when the text cannot be laid out.
double MeasureWidth(const std::u16string& plain, const std::u16string& family, float size);
// Width and height in DIPs.
std::pair<double, double> MeasureItems(const MarkupMeasureInput& input);
}  // namespace MarkupText

}  // namespace orvelui
