/*
 * Turns the visible slice of the global candidate list into the items, plain texts and markup that
 * window and client receive. build_page_texts clears the old page view, settles the modes that
 * hold for the whole page, then takes each candidate through text, transcription or reading
 * choice, marks and gloss before to_window_markup renders it. The order inside that loop matters,
 * since later steps add to text that earlier ones read. Results are stored in the candidate list
 * itself, where ensure_page_texts later finds them and skips a second build.
 */
#include "session/view/page_texts.h"

#include <algorithm>
#include <memory>

#include "app/text.h"
#include "config/sections/appearance.h"
#include "config/sections/association.h"
#include "config/sections/quanpin.h"
#include "engine/candidates/gloss_markup.h"
#include "engine/candidates/ipa/rule_selection.h"
#include "engine/candidates/ipa/transcription.h"
#include "engine/schemes/tone_pinyin.h"
#include "platform/char_type.h"
#include "platform/utf16.h"
#include "session/global/async_requests.h"
#include "session/global/global_state.h"
#include "session/global/prefix_modes.h"

namespace candidate_markup {
namespace {

using Global::CandidatePageItem;

// The result is a reference, so the fallback is a static string that outlives the call.
const std::string& session_input_text() {
    static const std::string kNone;
    const auto& session = Global::input_session();
    return session ? session->input_text() : kNone;
}

// A new input or another selected rule forgets the readings chosen so far.
void check_pronunciation_context(const std::filesystem::path& ipa_folder) {
    Global::PronunciationPage& page = Global::pronunciation_page();
    std::string context =
        ipa::pronunciation_context(session_input_text(), ipa::read_rule_selection(ipa_folder));
    // An unchanged context keeps the chosen readings, so rebuilding the page for the same input
    // does not lose them.
    if (context == page.context) return;
    page.chosen.clear();
    page.reset();
    // Stored after reset, so the new context stands whatever reset does to the page.
    page.context = std::move(context);
}

MarkOptions mark_options(const candidate_view::PageViewServices& services) {
    MarkOptions options;
    options.fixed_badge = config::candidate_fixed_badge();
    options.fixed_badge_style = config::candidate_fixed_badge_style();
    options.ai_badge_style = config::candidate_ai_badge_style();
    options.sentence_source_badge = config::sentence_source_badge();
    if (options.sentence_source_badge) {
        const std::string model = config::sentence_collocation_model();
        options.collocation_label = services.model_short_label(model);
    }
    options.ai_model_name = Global::kDefaultAiProvider;
    options.pending_ai_text = services.pending_ai_candidate_text();
    options.substitute_list_active = Global::substitute_list_active();
    return options;
}

// On the pronunciation page the item at this list position offers one reading of the first
// character still open.
void fill_pronunciation_choice(CandidatePageItem& item, std::size_t list_position) {
    // Set before the early returns: items beyond the offered readings are marked too, though they
    // keep their own text.
    item.pronunciation_choice = true;
    const Global::PronunciationPage& page = Global::pronunciation_page();
    if (!page.active) return;
    const auto& segments = page.transcription.segments;
    const auto open =
        std::find_if(segments.begin(), segments.end(),
                     [](const ipa::TranscriptionSegment& s) { return s.selected < 0; });
    // The position counts through the whole list, not the page: with 3 items per page, the first
    // item of the second page offers reading 3, counted from 0.
    if (open == segments.end() || list_position >= open->readings.size()) return;
    const ipa::Reading& reading = open->readings[list_position];
    item.text = open->text + " · " + reading.label;
    item.ipa = reading.ipa;
    item.ipa_confirmed = true;
}

void fill_transcription(CandidatePageItem& item, const schemes::WordItem& candidate,
                        const ipa::TranscriptionTable& table) {
    const ipa::Transcription t =
        ipa::readings_for(Global::pronunciation_page().chosen, table, item.text, candidate);
    item.ipa = t.ipa;
    // An item without IPA stays unconfirmed, which has no visible effect because its span is left
    // out.
    item.ipa_confirmed = !t.ipa.empty();
    item.has_alternatives =
        std::any_of(t.segments.begin(), t.segments.end(),
                    [](const ipa::TranscriptionSegment& s) { return s.readings.size() >= 2; });
    item.needs_choice = t.needs_choice;
}

}  // namespace

std::string to_window_markup(const CandidatePageItem& item) {
    // Escaping comes before any span is added; done afterwards it would turn the tags below into
    // visible text.
    std::string out = escape_html(item.text + item.tone_pinyin + item.annotation);
    if (item.pinned) out = "<span style=\"color:#379AD3\">" + out + "</span>";
    if (!item.gloss.empty()) out += gloss_markup(item.gloss);
    // An open choice takes precedence, so an IPA text that is also present is not shown.
    if (item.needs_choice) {
        out += "<span class=\"cand-ipa\">选择读音</span>";
    } else if (!item.ipa.empty()) {
        out += "<span class=\"cand-ipa\">" + escape_html(item.ipa) +
               (item.ipa_confirmed ? "" : " (preview)") + "</span>";
    }
    return out;
}

std::string build_page_texts(const candidate_view::PageViewServices& services) {
    Global::CandidateListState& list = Global::candidate_list();
    list.clear_page_view();
    // ipa_folder() returns by value; binding it to a const reference keeps the temporary alive
    // until the function ends.
    const std::filesystem::path& ipa_folder = services.ipa_folder();  // none: no IPA
    const bool pronunciation_shown = Global::substitute_lists().pronunciation_page_active;
    // Skipped on the pronunciation page, because a changed context would reset that page while the
    // user is choosing from it.
    if (!pronunciation_shown && !ipa_folder.empty()) check_pronunciation_context(ipa_folder);

    const bool ipa_mode = Global::ipa_mode();
    const bool tone_pinyin_mode =
        !pronunciation_shown && prefix_mode::is_unicode_input(session_input_text());
    const bool autocorrect_marker = config::autocorrect_marker();
    const MarkOptions marks = mark_options(services);

    const std::int64_t size = list.page_size;
    const std::int64_t first = size * list.page_index;
    const std::int64_t available = std::min<std::int64_t>(
        list.candidate_count, static_cast<std::int64_t>(list.candidates.size()));
    // With 20 candidates and size 9, page 2 starts at 18 and gets 2 items; page 3 starts at 27,
    // and the difference of -7 is clamped to 0.
    const std::int64_t items =
        std::clamp<std::int64_t>(available - first, 0, std::max<std::int64_t>(size, 0));

    std::shared_ptr<const ipa::TranscriptionTable> table;  // held for the whole page
    std::vector<std::string> markups;
    markups.reserve(static_cast<std::size_t>(items));
    for (std::int64_t i = 0; i < items; ++i) {
        const std::size_t position = static_cast<std::size_t>(first + i);
        const schemes::WordItem& c = list.candidates[position];
        CandidatePageItem item;
        item.text = ipa_mode ? c.text : Global::to_output_script(c.text);
        item.ipa_mode = ipa_mode;
        // Taken before the circle, the reading label and the star are added, so replies carry the
        // candidate's text without them.
        const std::u16string display = platform::utf8_to_utf16(item.text);
        // A combining mark needs a base to sit on: U+0303 alone gets the circle, while "a"
        // followed by U+0303 starts with a letter and is left alone.
        if (ipa_mode && !display.empty() && platform::is_nonspacing_mark(display.front()))
            item.text = "◌" + item.text;
        if (pronunciation_shown) {
            fill_pronunciation_choice(item, position);
        } else if (!ipa_mode && !ipa_folder.empty()) {
            // Fetched at the first item that needs it, so an empty page or IPA mode does not ask
            // for a table.
            if (!table) table = ipa::current_transcription_table(ipa_folder);
            fill_transcription(item, c, *table);
        }
        // Added after the transcription, which looks up item.text and would otherwise see the star
        // as part of the word.
        if (autocorrect_marker && !c.comment.empty()) item.text += '*';
        if (tone_pinyin_mode) {
            if (const std::string tone = tone::to_tone_pinyin(c.text); !tone.empty())
                item.tone_pinyin = " " + tone;
        }
        item.annotation = annotation_for(c, marks);
        item.pinned = c.is_pinned();
        english_ime::TranslationRequest request;
        if (!pronunciation_shown && translation_request_for(c, request))
            item.gloss = services.gloss_line(Global::translation_key(request));
        markups.push_back(to_window_markup(item));
        list.page_items.push_back(std::move(item));
        list.page_texts.push_back(display);
    }
    list.rendered_item_count = static_cast<std::int32_t>(items);
    // On an empty page the upper bound would be -1, below the lower bound 0, and std::clamp is
    // undefined for that.
    if (!list.page_texts.empty()) {
        list.highlighted_index =
            std::clamp(list.highlighted_index, 0, static_cast<std::int32_t>(items) - 1);
        // Uses the clamped index: a highlight of 5 on a page of 2 items becomes 1, and the second
        // text is the reply.
        list.reply_text = list.page_texts[static_cast<std::size_t>(list.highlighted_index)];
    }
    return join_page_markup(markups);
}

void ensure_page_texts(const candidate_view::PageViewServices& services) {
    const Global::CandidateListState& list = Global::candidate_list();
    // The markup is dropped here; the call is made for the page view it leaves in the list. A page
    // past the last candidate stays empty and is therefore built again on the next call.
    if (list.page_texts.empty() && !list.candidates.empty()) build_page_texts(services);
}

std::u16string page_texts_joined(const candidate_view::PageViewServices& services) {
    ensure_page_texts(services);
    return join_page_texts(Global::candidate_list().page_texts);
}

}  // namespace candidate_markup
