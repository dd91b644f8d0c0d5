/*
 * Merges answers that arrive after the page was built into the global candidate list, or drops
 * them when the composition has moved on. A handler first tests its generation or ticket, the
 * settings and the session state, then changes the list, lets the arrangement settle the order and
 * republishes from the first page. Cloud answers and those of other AI providers go through the
 * session first, so that its list and the global one both hold the candidate. The default AI
 * provider only picks an existing candidate; that choice is kept in one static record, which each
 * page refresh revalidates. Glosses go to the page's gloss store and leave the list alone.
 */
#include "session/results/late_results.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <utility>

#include "app/diagnostic_log.h"
#include "catalogues/scheme_type.h"
#include "config/ai_assistant_config.h"
#include "config/config.h"
#include "config/sections/general.h"
#include "config/sections/utility.h"
#include "engine/japanese/romaji.h"
#include "engine/schemes/date_time_modes.h"
#include "engine/schemes/typed_pinyin.h"
#include "engine/userdict/fixed_positions.h"
#include "platform/ascii.h"
#include "session/global/async_requests.h"
#include "session/global/candidate_arrangement.h"
#include "session/global/candidate_build.h"
#include "session/global/candidate_merges.h"
#include "session/global/english_input.h"
#include "session/global/global_state.h"
#include "session/global/prefix_modes.h"
#include "session/view/candidate_view.h"
#include "session/view/client_replies.h"
#include "session/view/page_glosses.h"
#include "session/view/page_texts.h"
#include "session/view/window_requests.h"

namespace lifecycle {

namespace {

using schemes::WordItem;
namespace kind = schemes::CandidateKind;

// The default AI provider's answer that promoted an existing candidate.
struct PendingAiChoice {
    std::string text;  // empty: none
    // Input and generation of the request that was answered; revalidation looks the ticket up
    // again with them.
    std::string input;
    std::uint64_t generation = 0;
};

// One record for the whole process, created on first use and not locked, so its callers have to
// stay on the lifecycle worker.
PendingAiChoice& pending_ai() {
    static PendingAiChoice choice;
    return choice;
}


bool partial_selection_active() { return Global::composition().partial.active; }

// Both tokens describe the same composition state and both may take an AI candidate.
bool tokens_match(const session::SessionStateToken& a, const session::SessionStateToken& b) {
    // The revision and serial are compared along with the texts, so typing the same letters again
    // in a later state does not count as a match. One side refusing AI candidates is enough to
    // fail.
    return a.scheme_type == b.scheme_type && a.revision == b.revision && a.session_serial == b.session_serial &&
           a.key == b.key && a.pinyin == b.pinyin && a.input == b.input && a.syllables == b.syllables &&
           a.accepts_ai && b.accepts_ai;
}

// Checks the switch as well as the provider name, so turning the assistant off also ends a pending
// choice at the next refresh.
bool default_ai_provider_active(const config::AiAssistantConfig& settings) {
    return settings.enabled && settings.provider == Global::kDefaultAiProvider;
}

// Compares the text alone: a candidate of another kind with the same text counts as present, which
// keeps a late answer from showing up twice.
bool has_text(const std::vector<WordItem>& list, const std::string& text) {
    return std::any_of(list.begin(), list.end(), [&](const WordItem& item) { return item.text == text; });
}

bool candidate_client_current(Global::ClientSide& clients) {
    // The client and its epoch are tested as a pair, so a page built for an earlier epoch of the
    // same client is not current. Zero in either one means that no client owns the page.
    const auto [client, epoch] = Global::candidate_client();
    if (client == 0 || epoch == 0) return false;
    return clients.is_current_client(client, epoch);
}

// The changed list from its first page, shown again.
void republish(const Global::SessionSides& sides) {
    Global::CandidateListState& list = Global::candidate_list();
    // The count is stored apart from the vector and has to follow every insertion or removal. Page
    // and highlight go back to 0 because the old positions may now point at other candidates, and
    // the page view is cleared before the refresh so that the refresh does not start from the old
    // one.
    list.candidate_count = static_cast<std::int32_t>(list.candidates.size());
    list.page_index = 0;
    list.highlighted_index = 0;
    list.clear_page_view();
    candidate_view::refresh_ui(sides, true);
    Global::push_uiless_page_state(sides);
}

// Puts the session's candidate of that text and kind into the global list in place of the
// earlier one of its kind; false when the session does not take it.
bool insert_late_candidate(session::IInputSession& session, const session::SessionStateToken& token,
                           const std::string& text, std::int32_t kind_of, std::size_t index) {
    // The session is asked first because it checks the token; when it refuses, the global list has
    // not been touched yet.
    if (!session.insert_async_candidate(token, text, kind_of)) return false;
    const std::vector<WordItem>& offered = session.candidates();
    // The session's own item is looked up and copied, so the global list gets the complete record
    // and not one put together here from text and kind.
    const auto found = std::find_if(offered.begin(), offered.end(),
                                    [&](const WordItem& item) { return item.text == text && item.kind == kind_of; });
    if (found == offered.end()) return false;
    std::vector<WordItem>& list = Global::candidate_list().candidates;
    // Erasing by kind keeps one late candidate of each kind: a second cloud answer takes the place
    // of the first. The index is clamped after the erase, because the list may have become
    // shorter. If the earlier cloud candidate was the only entry, the size is now 0 and index 1
    // becomes 0.
    std::erase_if(list, [&](const WordItem& item) { return item.kind == kind_of; });
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(index, list.size())), *found);
    return true;
}

// Records what joined the list together with the composition's code at that moment. Called only
// after the insertion succeeded, so the accepted flag is not set for a dropped answer.
void accept(Global::AcceptedLateCandidate& accepted, const std::string& text, const session::IInputSession& session) {
    accepted.accepted = true;
    accepted.text = text;
    accepted.code = session.composition_snapshot().code;
}

void arrange(std::size_t first_slot) {
    // The English slot is worked out from the list as it stands, so this has to run after the last
    // insertion. Positions are zero-based: first_slot 1 leaves the leading candidate in front.
    std::vector<WordItem>& list = Global::candidate_list().candidates;
    session::arrange_candidates_by_kind(list, first_slot, Global::resolve_english_slot(list));
}

// Moves the items from index `from` to the end of the list. Callers pass 1 when they have already
// placed the first item themselves, and 0 to append them all.
void append_from(std::vector<WordItem>& list, std::vector<WordItem>& items, std::size_t from) {
    for (std::size_t i = from; i < items.size(); ++i) list.push_back(std::move(items[i]));
}

}  // namespace

void on_cloud_result(const Global::SessionSides& sides, const std::string& cloud_text,
                     const std::string& query, std::uint64_t generation,
                     const std::optional<session::SessionStateToken>& token) {
    if (!config::cloud_candidates()) return;
    // The ticket ties the answer to the latest cloud query and its generation; generation 0 is the
    // reply for an answer that is no longer current.
    const Global::AsyncCandidateTicket ticket = Global::cloud_ticket_if_current(sides.workers, query, generation);
    if (ticket.generation == 0) return;
    const std::shared_ptr<session::IInputSession> session = Global::input_session();
    // The window has to be idle, so a page the user has already confirmed does not change under
    // the next key press.
    if (!session || !Global::candidate_window_idle() || cloud_text.empty() || partial_selection_active()) return;
    const session::CompositionSnapshot snapshot = session->composition_snapshot();
    std::vector<WordItem>& list = Global::candidate_list().candidates;
    // The key path asks the cloud for the composition's reading (ni'hao for nihao or nihc).
    if (snapshot.pinyin.empty() || snapshot.pinyin != query || list.empty()) return;
    // The poster leaves the token to the ticket, which keeps the one of its query.
    const std::optional<session::SessionStateToken>& asked = token ? token : ticket.token;
    // Without a token from either source the session could not check the state the query was made
    // for, so the answer is dropped. A text already in the list is dropped as well, before the
    // session is asked.
    if (!asked || has_text(list, cloud_text)) return;
    if (!insert_late_candidate(*session, *asked, cloud_text, kind::Cloud, 1)) return;
    // Normally only the leading candidate stays ahead: with 你好 and 拟好 in the list, the answer 泥好
    // goes in at index 1 and gives 你好, 泥好, 拟好.
    std::size_t first_slot = 1;
    // A single kana keeps its two readings ahead of the cloud's guess.
    if (session->scheme_type() == schemes::SchemeType::JapaneseRomaji &&
        japanese::romaji_to_hiragana(session->composition()).is_single_hiragana())
        first_slot = 2;
    arrange(first_slot);
    // Recorded before the page is published, so that the acceptance already stands when the
    // refresh runs.
    accept(Global::accepted_cloud_candidate(), cloud_text, *session);
    republish(sides);
}

void on_ai_result(const Global::SessionSides& sides, const std::string& ai_text,
                  const std::string& input, std::uint64_t generation,
                  const std::optional<session::SessionStateToken>& token) {
    // Unlike a cloud answer, an AI answer has to bring its own token; the ticket's is not used in
    // its place here.
    if (!token) return;
    const Global::AsyncCandidateTicket ticket = Global::ai_ticket_if_current(input, generation);
    if (ticket.generation == 0) return;
    // Read once and kept, so the enabled check and the choice of provider below work on the same
    // settings.
    const config::AiAssistantConfig settings = config::ai_assistant_settings();
    if (!settings.enabled || ai_text.empty()) return;
    const std::shared_ptr<session::IInputSession> session = Global::input_session();
    // The answer belongs to the pinyin text it was asked for. A trailing help code means that the
    // user is already narrowing the list, and a partial selection that part of the text is
    // settled; either one makes the answer too late.
    if (!session || !schemes::is_pinyin_scheme(session->scheme_type()) || !session->is_valid_input() ||
        session->has_trailing_help_code() || partial_selection_active() || session->pinyin_text() != input ||
        !Global::candidate_window_idle())
        return;
    Global::CandidateListState& list = Global::candidate_list();

    if (settings.provider == Global::kDefaultAiProvider) {
        // This provider picks one of the candidates already there.
        const std::optional<session::SessionStateToken> now = session->state_token();
        // The promotion is the last condition because it changes the list; the checks before it
        // must all have passed. Page and highlight have to be at 0, otherwise candidates would
        // move under a selection the user has begun.
        if (!now || !tokens_match(*now, *token) || list.page_index != 0 || list.highlighted_index != 0 ||
            !session::promote_ai_choice(list.candidates, ai_text))
            return;
        // Stored before the refresh, since the refresh revalidates whatever is pending and would
        // otherwise see the previous choice. No candidate is added, so the count stays as it is
        // and republish is not needed.
        pending_ai() = {ai_text, input, generation};
        candidate_view::refresh_ui(sides, true);
        Global::push_uiless_page_state(sides);
        return;
    }
    if (has_text(list.candidates, ai_text)) return;
    // Goes in at index 2, or at the end of a shorter list, and is then arranged from slot 1. With
    // e1 to e5 it first lands between e2 and e3 and ends up right after e1.
    if (!insert_late_candidate(*session, *token, ai_text, kind::Ai, 2)) return;
    arrange(1);
    accept(Global::accepted_ai_candidate(), ai_text, *session);
    republish(sides);
    diagnostic_log::log("late candidate joined kind=ai generation={}", generation);
}

void on_english_words(const Global::SessionSides& sides, std::vector<WordItem> words,
                      const std::string& input, std::uint64_t generation) {
    const std::shared_ptr<session::IInputSession> session = Global::input_session();
    const std::string current = session ? session->input_text() : std::string();
    const bool y = prefix_mode::is_y_query(current);
    // In Y mode the first letter is only the prefix: the input YHel is looked up as Hel, and that
    // is the text the worker's answer carries.
    const std::string query = y ? current.substr(1) : current;
    if (!Global::ipa_mode() && !y) return;
    // The generation alone is not enough: the session's text is compared too, since the input may
    // have changed without a new word query having been made.
    if (!sides.workers.is_word_query_current(input, generation, true) || !session || query != input) return;
    if (partial_selection_active() || Global::substitute_list_active()) return;
    Global::CandidateListState& list = Global::candidate_list();
    // A confirmed page is replaced only while it is still waiting for these very words; once the
    // pending flag is cleared, a repeated answer is dropped.
    if (list.candidates_on_screen && !Global::english_query_pending()) return;

    // The key of the fixed positions is built from the lowercase form, so Hel and hel share the
    // positions the user has fixed.
    const std::string typed = platform::ascii_lowercase_copy(input);
    user_dictionary::apply_fixed_candidate_positions(candidate_build::user_database(),
                                                     "english:" + typed, words, false, {}, false);
    const WordItem literal("", input, 0, kind::Literal, "");
    if (y) {
        // Dictionary entries that differ from the input only in case are removed and the input is
        // put in front as typed: for Hel, the words Hel, hello, help become the literal Hel,
        // hello, help, with no second Hel. This runs after the fixed positions, so the literal is
        // first whatever they say.
        std::erase_if(words, [&](const WordItem& item) {
            return platform::ascii_lowercase_copy(item.text) == typed;
        });
        words.insert(words.begin(), literal);
    } else if (words.empty() && !input.empty()) {
        // A non-empty input never leaves an empty page.
        words.push_back(literal);
    }
    // These words replace the whole list instead of being merged. The new page has not been
    // confirmed yet, hence the cleared on-screen flag.
    list.candidates = std::move(words);
    list.candidates_on_screen = false;
    Global::english_query_pending() = false;
    republish(sides);
}

void on_gloss_results(const Global::SessionSides& sides,
                      std::vector<english_ime::TranslationResult> results, std::uint64_t generation,
                      bool from_translation, GlossTranslator* translator) {
    // Late glosses matter only to a page that is still waiting for them; a uiless client gets
    // none, and neither does a substitute list.
    if (!sides.workers.is_gloss_batch_current(generation) || !config::candidate_translations() || Global::is_uiless() ||
        !candidate_view::page_gloss_request_outstanding() || Global::substitute_list_active())
        return;
    const auto& session = Global::input_session();
    if (session && session->scheme_type() == schemes::SchemeType::JapaneseRomaji) return;

    GlossTranslator* const service = translator;
    std::vector<english_ime::TranslationRequest> for_service;
    bool changed = false;
    // Handles one result at a time: a translation found goes into the store, one not found is
    // looked up in the service's cache, and what remains is queued. For example, nice with a
    // dictionary gloss is stored at once, while 你 without one is queued if the service accepts it.
    for (english_ime::TranslationResult& result : results) {
        english_ime::TranslationRequest request{std::move(result.source), result.direction};
        // Decided before the cache lookup below fills the translation, so a gloss from the
        // service's cache is not marked as coming from the local dictionary.
        const bool local = !from_translation && !result.translation.empty();
        if (!from_translation && result.translation.empty() && service) {
            if (std::optional<std::string> cached = service->lookup_cached(request)) result.translation = std::move(*cached);
        }
        // Taken while the request is still whole; further down it may be moved into the batch.
        const std::string key = Global::translation_key(request);
        if (!result.translation.empty()) {
            // The store call stands to the left of `||` on purpose: the other way round, the first
            // change would short-circuit the rest and later glosses would not be stored.
            changed = candidate_view::store_page_gloss(key, std::move(result.translation), local) || changed;
        } else if (!from_translation) {
            // A miss removes an older gloss kept under this key. This happens only for the
            // worker's own answers; an empty result from the translation service leaves the store
            // as it is.
            changed = candidate_view::erase_page_gloss(key) || changed;
            if (service && service->accepts(request)) for_service.push_back(std::move(request));
        }
    }
    // The glosses are stored either way, but the page is redrawn only while its client is still
    // the current one.
    if (changed && candidate_client_current(sides.client)) candidate_view::refresh_ui(sides, true);
    if (changed && from_translation) diagnostic_log::log("page glosses from the translation service generation={}", generation);
    // Goes out under the same generation, so the service's answer passes the batch check above
    // only if the page has not asked again since. Answers of the service itself are not submitted
    // again, which would make a loop.
    if (!from_translation && service) service->submit_batch(std::move(for_service), generation);
}

void on_mixed_result(const Global::SessionSides& sides, english_ime::MixedLookupResult result,
                     const std::string& input, std::uint64_t generation) {
    if (!config::mixed_candidates() || !sides.workers.is_mixed_query_current(input, generation)) return;
    const std::shared_ptr<session::IInputSession> session = Global::input_session();
    if (!session || Global::ipa_mode() || !Global::candidate_window_idle() || !schemes::is_pinyin_scheme(session->scheme_type()) ||
        session->input_text() != input || partial_selection_active())
        return;
    std::vector<WordItem>& list = Global::candidate_list().candidates;
    // Taken before any kind is replaced. Older entries of a kind may go without new ones coming
    // in, and the size is what reveals that at the end.
    const std::size_t size_before = list.size();
    bool changed = false;

    if (config::date_time_candidates()) {
        // Menu entries are removed before the merge, so they cannot take the place after the first
        // candidate.
        if (Global::is_uiless() || !config::date_time_menu())
            std::erase_if(result.date_time, tarnwick::local_modes::is_menu_candidate);
        std::vector<WordItem> added = session::replace_kind_candidates(list, kind::LocalMode, std::move(result.date_time));
        if (!added.empty()) {
            // The first date goes right behind the leading candidate, the others to the end: 日期,
            // 日起 with dates d1, d2, d3 becomes 日期, d1, 日起, d2, d3 before the arrangement. The
            // min() covers an empty list, where the position is 0.
            list.insert(list.begin() + std::min<std::ptrdiff_t>(1, static_cast<std::ptrdiff_t>(list.size())), added[0]);
            append_from(list, added, 1);
            changed = true;
        }
    }
    if (config::cn_en_mixed_input()) {
        std::vector<WordItem> added = session::replace_kind_candidates(list, kind::English, std::move(result.english_words));
        if (!added.empty()) {
            const std::string database = candidate_build::user_database();
            // Orders the English words among themselves under their own key first, since that
            // decides which of them is added[0] and so joins near the front.
            user_dictionary::apply_fixed_candidate_positions(database, Global::english_slot_key(), added, false, {},
                                                             false);
            list.insert(list.begin() + std::min<std::ptrdiff_t>(1, static_cast<std::ptrdiff_t>(list.size())), added[0]);
            // Applies the positions fixed for the pinyin query to the whole list, now that the
            // best English word is in it. The remaining words are appended afterwards, so they
            // take no part in this step.
            user_dictionary::apply_fixed_candidate_positions(database, candidate_build::query_pinyin(), list, false, {},
                                                             session->has_trailing_help_code());
            append_from(list, added, 1);
            changed = true;
        }
    }
    const auto append_kind = [&](bool on, std::int32_t kind_of, std::vector<WordItem>& items) {
        // A kind that is switched off is skipped before anything is replaced, so the list is not
        // touched for it.
        if (!on) return;
        std::vector<WordItem> added = session::replace_kind_candidates(list, kind_of, std::move(items));
        if (added.empty()) return;
        append_from(list, added, 0);
        changed = true;
    };
    append_kind(config::emoji_mixed_input(), kind::Emoji, result.emoji);
    append_kind(config::kaomoji_mixed_input(), kind::Kaomoji, result.kaomoji);
    append_kind(config::symbol_mixed_input(), kind::Symbol, result.symbols);

    // Nothing added and nothing removed: the page stays as it is, and the user's page and
    // highlight are not reset.
    if (!changed && list.size() == size_before) return;
    arrange(1);
    republish(sides);
}

void on_rerank_done(const Global::SessionSides& sides, std::u16string_view request_text) {
    const std::shared_ptr<session::IInputSession> session = Global::input_session();
    if (!session || !Global::candidate_window_idle() || partial_selection_active() ||
        Global::candidate_list().candidates.empty() || !candidate_client_current(sides.client))
        return;
    // A copy, because the requery below replaces the session's list and the old order is still
    // needed for the comparison.
    const std::vector<WordItem> before = session->candidates();
    std::vector<WordItem> late;
    std::copy_if(before.begin(), before.end(), std::back_inserter(late),
                 [](const WordItem& item) { return item.kind == kind::Cloud || item.kind == kind::Ai; });
    // The caches have to go first; the requery could otherwise be answered from lists ranked
    // before the reranker's news.
    session->clear_candidate_caches();
    session->requery();
    // Cloud and AI candidates survive the new ranking.
    if (!late.empty()) {
        // The token is taken after the requery, so that it describes the state the candidates are
        // now inserted into.
        if (const std::optional<session::SessionStateToken> token = session->state_token())
            for (const WordItem& item : late) session->insert_async_candidate(*token, item.text, item.kind);
    }
    const std::vector<WordItem>& after = session->candidates();
    // The texts are compared in order. The size check comes first because this form of std::equal
    // reads as many elements from `before` as `after` has. Without a visible change the page is
    // not rebuilt and the user keeps the highlight.
    const bool same = after.size() == before.size() &&
                      std::equal(after.begin(), after.end(), before.begin(),
                                 [](const WordItem& a, const WordItem& b) { return a.text == b.text; });
    if (same) return;
    const auto [client, epoch] = Global::candidate_client();
    candidate_build::build_candidates(sides, client, epoch, request_text);
    Global::request_show_candidates();
    Global::push_uiless_page_state(sides);
}

// A reference into the static record: its content changes when the choice is replaced or cleared,
// so a caller that needs it longer has to copy it.
const std::string& pending_ai_candidate_text() { return pending_ai().text; }

void clear_pending_ai_candidate() { pending_ai() = {}; }

void revalidate_pending_ai_candidate(Global::ClientSide& clients) {
    PendingAiChoice& pending = pending_ai();
    if (pending.text.empty()) return;
    // Every early return of false leads to forgetting the choice. The checks run from the settings
    // over the ticket and its client to the session state, so the list is touched only when all of
    // them hold.
    const auto keep = [&] {
        if (!default_ai_provider_active(config::ai_assistant_settings())) return false;
        const std::shared_ptr<session::IInputSession> session = Global::input_session();
        if (!session) return false;
        const Global::AsyncCandidateTicket ticket = Global::ai_ticket_if_current(pending.input, pending.generation);
        if (ticket.generation == 0 || !ticket.token ||
            !clients.is_current_client(ticket.client_id, ticket.epoch))
            return false;
        const std::optional<session::SessionStateToken> now = session->state_token();
        if (!now || !tokens_match(*now, *ticket.token) || session->pinyin_text() != pending.input) return false;
        // Once the user paged or moved the highlight the list is left alone.
        Global::CandidateListState& list = Global::candidate_list();
        // Each of the first three conditions keeps the choice without promoting it, so it can
        // apply again later. Only when none holds is the promotion tried, and if that fails the
        // choice is forgotten.
        return Global::substitute_list_active() || list.page_index != 0 || list.highlighted_index != 0 ||
               session::promote_ai_choice(list.candidates, pending.text);
    };
    if (!keep()) pending = {};
}

}  // namespace lifecycle
