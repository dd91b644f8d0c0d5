#pragma once
// Answers a service may give that show nothing when committed: each made only of characters with
// Unicode's White_Space or Default_Ignorable_Code_Point property (no control among them, which
// is taken out anyway). None of them may become a candidate, a gloss or a dictated text.

#include <string>
#include <vector>

namespace testsupport {

struct NamedAnswer {
    const char* name;
    std::string text;  // UTF-8
};

inline const std::vector<NamedAnswer>& invisible_answers() {
    static const std::vector<NamedAnswer> answers = {
        {"hangul filler", "\u3164"},
        {"halfwidth hangul filler", "\uFFA0"},
        {"hangul choseong filler", "\u115F"},
        {"arabic letter mark", "\u061C"},
        {"variation selector 16", "\uFE0F"},
        {"tag space", "\U000E0020"},
        {"cancel tag", "\U000E007F"},
        {"function application", "\u2061"},
        {"combining grapheme joiner", "\u034F"},
        {"spaces of three widths", " \u3000\u2003"},
        {"a mix of them", "\u3164 \uFE0F\U000E0020\u2061\u034F\u3164"},
    };
    return answers;
}

// Answers where the same characters stand beside something visible: each is what it says.
inline const std::vector<NamedAnswer>& visible_among_invisible() {
    static const std::vector<NamedAnswer> answers = {
        {"a letter after a filler", "\u3164x"},
        {"an emoji with its variation selector", "\u263A\uFE0F"},
        {"a word between tags", "\U000E0020\u4F60\u597D\U000E007F"},
    };
    return answers;
}

}  // namespace testsupport
