#pragma once
// A gloss on the candidate page is split into senses, part-of-speech labels and the separators
// between senses, so that the window can style them and the settings can drop labels or keep
// only the first sense. Stateless: the candidate window calls these on its own thread too.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace candidate_markup {

enum class GlossRunKind : std::int32_t { Text = 0, PartOfSpeech = 1, Separator = 2 };

struct GlossRun {
    GlossRunKind kind = GlossRunKind::Text;
    std::string text;

    friend bool operator==(const GlossRun&, const GlossRun&) = default;
};

// The runs of a gloss; their texts joined give the gloss back unchanged. A label is recognised
// only at the start of a sense and only when something follows it.
std::vector<GlossRun> split_gloss(std::string_view gloss);

// The gloss as shown. `local` (a single-sense gloss from the local dictionary) also cuts the
// first sense at its first comma outside parentheses.
std::string format_gloss_line(std::string_view gloss, bool show_part_of_speech, bool single_sense, bool local);

// The gloss as window markup: escaped runs in the translation span, labels and separators in
// spans of their own.
std::string gloss_markup(std::string_view gloss);

}  // namespace candidate_markup
