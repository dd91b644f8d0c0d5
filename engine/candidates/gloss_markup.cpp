/*
 * Cuts a gloss into runs and builds both the shown line and the window markup from them.
 * split_gloss goes from one semicolon to the next, ASCII or full-width, and hands each sense to
 * add_sense, which takes a leading label off; add_run collects the pieces. format_gloss_line and
 * gloss_markup both read the runs of split_gloss, so they agree on what a label is. The split
 * itself loses no character; leaving text out is the work of format_gloss_line.
 */
#include "engine/candidates/gloss_markup.h"

#include <array>

#include "engine/candidates/page_markup.h"

namespace candidate_markup {

namespace {

// Tried in this order: the longer labels that end like a shorter one come first.
constexpr std::array<std::string_view, 13> kLabels = {"proper n. ", "interj. ", "idiom. ", "pron. ", "prep. ",
                                                      "conj. ",     "adj. ",    "adv. ",   "num. ",  "det. ",
                                                      "aux. ",      "n. ",      "v. "};
constexpr std::string_view kFullWidthSemicolon = "\xEF\xBC\x9B";  // U+FF1B

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Keeps two rules for the list: no run is empty, and neighbours differ in kind. For "big;;small"
// the empty sense between the semicolons adds nothing, so the second ";" joins the first in one
// run ";;".
void add_run(std::vector<GlossRun>& runs, GlossRunKind kind, std::string_view text) {
    if (text.empty()) return;
    if (!runs.empty() && runs.back().kind == kind) {
        runs.back().text.append(text);
        return;
    }
    runs.push_back({kind, std::string(text)});
}

void add_sense(std::vector<GlossRun>& runs, std::string_view sense) {
    std::size_t start = 0;
    while (start < sense.size() && is_blank(sense[start])) ++start;
    add_run(runs, GlossRunKind::Text, sense.substr(0, start));
    std::string_view rest = sense.substr(start);
    for (const std::string_view label : kLabels) {
        if (rest.size() > label.size() && rest.starts_with(label)) {
            // The label's closing blank stays in the rest and opens the Text run: "n. a" becomes
            // "n." and " a".
            add_run(runs, GlossRunKind::PartOfSpeech, label.substr(0, label.size() - 1));
            rest.remove_prefix(label.size() - 1);
            break;
        }
    }
    add_run(runs, GlossRunKind::Text, rest);
}

std::string_view trim_trailing_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// The first sense up to its first comma outside parentheses.
std::string_view cut_at_first_comma(std::string_view gloss) {
    int depth = 0;
    for (std::size_t i = 0; i < gloss.size(); ++i) {
        const char c = gloss[i];
        // A comma after the first semicolon belongs to a later sense, so "a; b, c" comes back
        // whole.
        if (c == ';') break;
        if (c == '(') ++depth;
        else if (c == ')' && depth > 0) --depth;
        else if (c == ',' && depth == 0) return gloss.substr(0, i);
    }
    return gloss;
}

}  // namespace

std::vector<GlossRun> split_gloss(std::string_view gloss) {
    std::vector<GlossRun> runs;
    std::size_t position = 0;
    while (position < gloss.size()) {
        const std::size_t ascii = gloss.find(';', position);
        const std::size_t wide = gloss.find(kFullWidthSemicolon, position);
        // npos is the largest size_t, so the minimum is the nearer separator and is npos only when
        // neither kind is left.
        const std::size_t separator = std::min(ascii, wide);
        const std::size_t length = separator == wide && wide != std::string_view::npos ? kFullWidthSemicolon.size() : 1;
        add_sense(runs, gloss.substr(position, separator == std::string_view::npos ? std::string_view::npos
                                                                                     : separator - position));
        if (separator == std::string_view::npos) break;
        add_run(runs, GlossRunKind::Separator, gloss.substr(separator, length));
        position = separator + length;
    }
    return runs;
}

std::string format_gloss_line(std::string_view gloss, bool show_part_of_speech, bool single_sense, bool local) {
    if (local) gloss = cut_at_first_comma(gloss);
    if (show_part_of_speech && !single_sense) return std::string(gloss);
    std::string out;
    bool after_dropped_label = false;
    for (const GlossRun& run : split_gloss(gloss)) {
        if (single_sense && run.kind == GlossRunKind::Separator) break;
        if (run.kind == GlossRunKind::PartOfSpeech && !show_part_of_speech) {
            after_dropped_label = true;
            continue;
        }
        std::string_view text = run.text;
        // The blank behind a dropped label goes with it: "n. a; v. b" gives "a; b" up to the blank
        // before "v.", which is a Text run of its own.
        if (after_dropped_label && run.kind == GlossRunKind::Text)
            while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
        after_dropped_label = false;
        out.append(text);
    }
    // Only the end is trimmed: "  word  ;x" gives "  word".
    if (single_sense) out.resize(trim_trailing_blanks(out).size());
    return out;
}

std::string gloss_markup(std::string_view gloss) {
    std::string out = "<span class=\"cand-translation\">";
    for (const GlossRun& run : split_gloss(gloss)) {
        switch (run.kind) {
            case GlossRunKind::Text: out += escape_html(run.text); break;
            case GlossRunKind::PartOfSpeech: out += "<span class=\"cand-pos\">" + escape_html(run.text) + "</span>"; break;
            case GlossRunKind::Separator: out += "<span class=\"cand-sep\">" + escape_html(run.text) + "</span>"; break;
        }
    }
    return out + "</span>";
}

}  // namespace candidate_markup
