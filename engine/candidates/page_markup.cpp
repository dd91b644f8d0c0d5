/*
 * Builds the short marks shown behind a candidate, chooses its gloss look-up and joins the items
 * of a page into one comma-separated text. annotation_for puts the result of source_mark first and
 * the pin badge second, so a pinned cloud candidate shows both. The functions keep no state
 * between calls: settings and the pending AI text arrive in MarkOptions, and everything else is
 * read from the candidate.
 */
#include "engine/candidates/page_markup.h"

#include "config/derived_values.h"
#include "platform/ascii.h"

namespace candidate_markup {
namespace {

using schemes::CandidateKind::Ai;
using schemes::CandidateKind::Cloud;
using schemes::CandidateKind::English;
using schemes::CandidateKind::Grammar;
using schemes::CandidateKind::Literal;
using schemes::CandidateKind::NeuralD;
using schemes::CandidateKind::NeuralK;
using schemes::CandidateKind::Sentence;
using schemes::CandidateKind::Word;
using schemes::CandidateKind::WordSecondClass;

// Tells whether an ordinary candidate already shows the text of the pending AI result and so takes
// the model's mark. The check for an empty pending text keeps a candidate without text from
// matching.
bool is_ai_lookalike(const schemes::WordItem& c, const MarkOptions& options) {
    if (options.substitute_list_active || options.pending_ai_text.empty()) return false;
    // Any position other than 0 rules the candidate out, a negative one included.
    if (c.text != options.pending_ai_text || c.fixed_position != 0) return false;
    // A candidate from the decoder counts whatever its kind; the others must be of a listed kind,
    // so an English word with equal text stays unmarked.
    return c.kind == Word || c.kind == WordSecondClass || c.from_decoder || c.kind == NeuralD ||
           c.kind == NeuralK || c.kind == Grammar;
}

// Replaces commas inside items, so the plain commas left are exactly the separators: "1,000" and
// "一千" give one. An empty list and a list of one empty item both give an empty text.
template <typename Char>
std::basic_string<Char> join_items(const std::vector<std::basic_string<Char>>& items,
                                   const std::basic_string<Char>& inner_comma) {
    std::basic_string<Char> out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += Char(',');
        // Going unit by unit cannot split a character: a comma is never part of a multi-byte UTF-8
        // sequence or of a surrogate pair.
        for (const Char c : items[i]) {
            if (c == Char(','))
                out += inner_comma;
            else
                out += c;
        }
    }
    return out;
}

}  // namespace

std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // A single pass, so the ampersands of inserted entities are not escaped again.
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string ai_badge(const std::string& style) {
    const char* emoji = config::ai_badge_emoji(style);
    // The "robot" entry must stay in config: its pointer is appended without another null check.
    return std::string(" ") + (emoji != nullptr ? emoji : config::ai_badge_emoji("robot"));
}

std::string fixed_position_badge(const std::string& style) {
    if (style == "pushpin") return " \xF0\x9F\x93\x8C";    // U+1F4CC
    if (style == "dot") return " \xC2\xB7";                // U+00B7
    if (style == "paperclip") return " \xF0\x9F\x93\x8E";  // U+1F4CE
    return {};
}

std::string source_mark(const schemes::WordItem& c, const MarkOptions& options) {
    // Comes first, so a neural candidate equal to the pending AI text shows the model name and not
    // its own mark.
    if (is_ai_lookalike(c, options))
        return " \xE3\x80\x94" + options.ai_model_name + "\xE3\x80\x95";  // 〔 〕
    if (c.kind == Cloud) return " \xE2\x98\x81\xEF\xB8\x8F";              // U+2601 U+FE0F
    if (c.kind == Ai) return ai_badge(options.ai_badge_style);
    // The setting governs only the marks below; those above appear regardless.
    if (!options.sentence_source_badge) return {};
    if (c.kind == Literal && c.from_decoder) return " 〔Trigram〕";
    if (c.kind == Sentence && c.from_decoder) return " 〔Unigram〕";
    if (c.kind == NeuralD) return " 〔神经D〕";
    if (c.kind == NeuralK) return " 〔神经K〕";
    if (c.kind == Grammar) return " 〔" + options.collocation_label + "〕";
    return {};
}

std::string annotation_for(const schemes::WordItem& c, const MarkOptions& options) {
    std::string out = source_mark(c, options);
    if (c.is_pinned() && options.fixed_badge)
        out += fixed_position_badge(options.fixed_badge_style);
    return out;
}

// Writes request only when it returns true.
bool translation_request_for(const schemes::WordItem& c, english_ime::TranslationRequest& request) {
    using namespace schemes::CandidateKind;
    if (c.text.empty() || c.kind == Emoji || c.kind == Kaomoji || c.kind == LocalMode ||
        c.kind == Symbol)
        return false;
    if (c.kind == English && !c.key.empty()) {
        request = {c.key, english_ime::kEnglishToChinese};
        return true;
    }
    std::string lowered;
    bool letters = false;
    bool whole = true;
    for (const char ch : c.text) {
        if (platform::is_ascii_letter(ch)) {
            lowered += platform::to_lower_ascii(ch);
            // Needed because blanks and hyphens alone also pass the loop: " - " has no letter and
            // is looked up as Chinese.
            letters = true;
        } else if (ch == ' ' || ch == '\'' || ch == '-') {
            lowered += ch;
        } else {
            // The partly filled lowered text is dropped: "Hi!" is requested with its capital, as
            // Chinese to English.
            whole = false;
            break;
        }
    }
    if (whole && letters) {
        request = {std::move(lowered), english_ime::kEnglishToChinese};
        return true;
    }
    request = {c.text, english_ime::kChineseToEnglish};
    return true;
}

std::string join_page_markup(const std::vector<std::string>& items) {
    return join_items(items, std::string(kCommaInsideItem));
}

std::u16string join_page_texts(const std::vector<std::u16string>& texts) {
    return join_items(texts, std::u16string(1, kCommaInsideItemUnit));
}

}  // namespace candidate_markup
