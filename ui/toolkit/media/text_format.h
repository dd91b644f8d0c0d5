#pragma once
// The parameters a text is laid out with, and the fallback that finds faces for characters
// the family lacks.

#include <cstdint>
#include <string>
#include <vector>

namespace orvelui {

enum class TextAlignment : std::uint32_t { Leading = 0, Trailing = 1, Center = 2, Justified = 3 };
enum class ParagraphAlignment : std::uint32_t { Near = 0, Far = 1, Center = 2 };
enum class WordWrapping : std::uint32_t { Wrap = 0, NoWrap = 1 };

inline constexpr std::uint32_t kFontWeightNormal = 400;
inline constexpr std::uint32_t kFontWeightSemiBold = 600;

struct FontFallback {
    enum class Kind {
        System,   // fontconfig's own chain only
        Default,  // CJK and emoji families on those characters, then fontconfig's chain
        Custom,   // the listed families on every character, then fontconfig's chain
    };
    Kind kind = Kind::System;
    std::vector<std::u16string> families;  // Custom only, in order, no empty names

    bool operator==(const FontFallback&) const = default;
};

// Every line `height` DIPs high with its baseline `baseline` below its top, whatever its fonts;
// a height of 0 leaves each line the height its fonts give it.
struct LineSpacing {
    float height = 0;
    float baseline = 0;

    bool uniform() const { return height > 0; }
    bool operator==(const LineSpacing&) const = default;
};

struct TextFormat {
    std::u16string family;
    float size = 14;  // DIPs
    std::uint32_t weight = kFontWeightNormal;
    TextAlignment text_alignment = TextAlignment::Leading;
    ParagraphAlignment paragraph_alignment = ParagraphAlignment::Near;
    WordWrapping word_wrapping = WordWrapping::Wrap;
    FontFallback fallback;
    LineSpacing line_spacing;
};

}  // namespace orvelui
