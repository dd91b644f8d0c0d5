#pragma once
// The page view of the global candidate list: for each candidate of the visible page its
// display text, source mark, badge, gloss and IPA transcription (or the invitation to choose a
// reading), the rich-text markup the candidate window draws and the client receives, and the
// plain display texts the client gets in replies.

#include <filesystem>
#include <functional>
#include <string>

#include "engine/candidates/page_markup.h"
#include "session/global/page_snapshot.h"

namespace candidate_markup {

// The item's text, tone pinyin and annotation escaped (coloured when pinned), then the gloss
// span, then the IPA span or the invitation to choose a reading.
std::string to_window_markup(const Global::CandidatePageItem& item);

// Rebuilds the page view of the global candidate list and returns the markup of the visible
// page, items separated by ","; an empty page gives "".
std::string build_page_texts();
// Builds the page view when candidates exist but it has not been built.
void ensure_page_texts();
// The display texts of the visible page joined with ",", building them first when needed.
std::u16string page_texts_joined();

}  // namespace candidate_markup

namespace candidate_view {

// What the page view takes from the rest of the server, installed once at start-up: the IPA
// folder of the data folder (none: no transcriptions), and services of other parts, each of
// which does nothing (or finds nothing) until installed.
struct PageViewServices {
    std::filesystem::path ipa_folder;
    // Places the pending AI candidate into the list while it still applies, else drops it.
    std::function<void()> revalidate_pending_ai_candidate;
    // The AI candidate waiting to be placed; empty when none.
    std::function<std::string()> pending_ai_candidate_text;
    // Asks for the glosses the visible page needs.
    std::function<void()> request_page_glosses;
    // The gloss line as shown (formatted by the gloss settings) for a translation key; empty
    // when none has arrived.
    std::function<std::string(const std::string& translation_key)> gloss_line;
    // The short label of a sentence model id.
    std::function<std::string(const std::string& model_id)> model_short_label;
};
void install_page_view_services(PageViewServices hooks);
const PageViewServices& page_view_services();

}  // namespace candidate_view
