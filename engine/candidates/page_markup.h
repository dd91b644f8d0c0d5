#pragma once
// The pieces of the candidate page's rich-text markup that depend only on a candidate: its
// source mark and fixed-position badge, the escaping, the gloss look-up it asks for, and the
// page text in which the client finds the items by their commas.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/candidates/english/english_ime.h"
#include "engine/schemes/word_item.h"

namespace candidate_markup {

// The settings and state the source marks depend on, read once per page.
struct MarkOptions {
    bool fixed_badge = true;  // candidate_fixed_badge
    std::string fixed_badge_style = "paperclip";
    std::string ai_badge_style = "robot";
    bool sentence_source_badge = false;
    std::string collocation_label;        // the short label of the collocation model
    std::string ai_model_name;            // the default AI model's name
    std::string pending_ai_text;          // the AI candidate waiting to be placed; empty: none
    bool substitute_list_active = false;  // the pronunciation page or the local-mode list
};

// "&", "<", ">" and the double quote as entities; every other byte as it is.
std::string escape_html(std::string_view text);

// " " and the emoji of the style; the robot's for a style without one.
std::string ai_badge(const std::string& style);

// The badge after the source mark of a pinned candidate: " 📌", " ·" or " 📎" by style; empty
// for any other style.
std::string fixed_position_badge(const std::string& style);

// Where the candidate came from, or empty: the first of the AI model mark, cloud, AI result
// and the sentence model marks that applies.
std::string source_mark(const schemes::WordItem& candidate, const MarkOptions& options);

// The source mark followed by the badge of a pinned candidate when badges are on.
std::string annotation_for(const schemes::WordItem& candidate, const MarkOptions& options);

// Whether the candidate gets a gloss, and the look-up that gives it: an English word its key,
// a text of ASCII letters, blanks, apostrophes and hyphens its lower-cased form, both English
// to Chinese; any other text itself, Chinese to English. Emoji, kaomoji, local-mode entries,
// IPA symbols and empty texts get none.
bool translation_request_for(const schemes::WordItem& candidate,
                             english_ime::TranslationRequest& request);

// The client finds the items of a page text by its commas, so a comma inside an item is sent
// as the full-width comma U+FF0C; the items themselves (and what is committed) keep theirs.
inline constexpr std::string_view kPageTextSeparator = ",";
inline constexpr std::string_view kCommaInsideItem = "\xEF\xBC\x8C";  // U+FF0C
inline constexpr char16_t kCommaInsideItemUnit = u'\uFF0C';
std::string join_page_markup(const std::vector<std::string>& items);
std::u16string join_page_texts(const std::vector<std::u16string>& texts);

}  // namespace candidate_markup
