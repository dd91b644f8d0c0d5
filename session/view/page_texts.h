#pragma once
// The page view of the global candidate list: for each candidate of the visible page its
// display text, source mark, badge, gloss and IPA transcription (or the invitation to choose a
// reading), the rich-text markup the candidate window draws and the client receives, and the
// plain display texts the client gets in replies.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "app/data_paths.h"
#include "engine/candidates/page_markup.h"
#include "session/global/page_snapshot.h"

namespace Global {
class ClientSide;
struct RecordSides;
}  // namespace Global

namespace candidate_view {
class PageViewServices;
}

namespace candidate_markup {

// The item's text, tone pinyin and annotation escaped (coloured when pinned), then the gloss
// span, then the IPA span or the invitation to choose a reading.
std::string to_window_markup(const Global::CandidatePageItem& item);

// Rebuilds the page view of the global candidate list with what `services` answer and returns
// the markup of the visible page, items separated by ","; an empty page gives "".
std::string build_page_texts(const candidate_view::PageViewServices& services);
// Builds the page view when candidates exist but it has not been built.
void ensure_page_texts(const candidate_view::PageViewServices& services);
// The display texts of the visible page joined with ",", building them first when needed.
std::u16string page_texts_joined(const candidate_view::PageViewServices& services);

}  // namespace candidate_markup

namespace candidate_view {

// What the page view asks of the rest of the server, built once at start-up and handed to each
// page build. This base answers as a server without those services: no transcriptions, no
// pending AI candidate, no glosses, the model id as its own label.
class PageViewServices {
public:
    PageViewServices() = default;
    // This IPA folder; empty: no transcriptions.
    explicit PageViewServices(std::filesystem::path ipa_folder) : ipa_folder_(std::move(ipa_folder)) {}
    // The IPA folder of the data folder, as its text form names it when a page asks.
    explicit PageViewServices(app::DataPaths data) : data_(std::move(data)) {}
    virtual ~PageViewServices() = default;

    std::filesystem::path ipa_folder() const { return data_ ? data_->ipa_folder() : ipa_folder_; }
    // Places the pending AI candidate into the list while it still applies (its client still
    // current at `client`), else drops it.
    virtual void revalidate_pending_ai_candidate(Global::ClientSide& /*client*/) const {}
    // The AI candidate waiting to be placed; empty when none.
    virtual std::string pending_ai_candidate_text() const { return {}; }
    // Asks for the glosses the visible page needs; withdrawn look-ups are cancelled at `sides`.
    virtual void request_page_glosses(const Global::RecordSides& /*sides*/) const {}
    // The gloss line as shown (formatted by the gloss settings) for a translation key; empty
    // when none has arrived.
    virtual std::string gloss_line(const std::string& /*translation_key*/) const { return {}; }
    // The short label of a sentence model id.
    virtual std::string model_short_label(const std::string& model_id) const { return model_id; }

private:
    std::filesystem::path ipa_folder_;
    std::optional<app::DataPaths> data_;
};

}  // namespace candidate_view
