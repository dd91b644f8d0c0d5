/*
 * Works out which candidates of the visible page need a gloss, sends them as one batch and keeps
 * the answers for the page view. A request walks the page, turns the needed look-ups into a
 * signature and submits a batch when that signature differs from the one already out. Answers
 * enter through store_page_gloss and are read by gloss_line under the same translation key. Store,
 * signature and prefix share one static record without a lock, so calls have to stay on one
 * thread.
 */
#include "session/view/page_glosses.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "config/config.h"
#include "config/sections/general.h"
#include "config/translation_settings.h"
#include "engine/candidates/english/english_ime.h"
#include "engine/candidates/gloss_markup.h"
#include "engine/candidates/page_markup.h"
#include "session/global/async_requests.h"
#include "session/global/global_state.h"
#include "session/view/page_texts.h"

namespace candidate_view {

namespace {

// The page's glosses and the batch asked for them: one record, the lifecycle worker's.
struct PageGlossState {
    PageGlossStore store;
    std::string translation_prefix;
    // Length-prefixed keys of the batch that is out, in page order; empty when none is.
    std::string batch_signature;
};

PageGlossState& request_state() {
    static PageGlossState state;
    return state;
}

// Without an input session glosses still count as wanted; a session rules them out when its scheme
// is Japanese romaji.
bool glosses_wanted() {
    if (!config::candidate_translations() || Global::is_uiless()) return false;
    const auto& session = Global::input_session();
    return !session || session->scheme_type() != schemes::SchemeType::JapaneseRomaji;
}

// Withdraws the batch that is out, in both services.
void withdraw_batch(const Global::RecordSides& sides) {
    PageGlossState& state = request_state();
    // With nothing out there is nothing to cancel, so repeated withdrawals reach the two services
    // once.
    if (state.batch_signature.empty()) return;
    state.batch_signature.clear();
    sides.workers.cancel_gloss_batch();
    sides.window.cancel_translation();
}

}  // namespace

PageGlossStore& page_glosses() { return request_state().store; }

void request_page_glosses(const Global::RecordSides& sides) {
    // Tested before the settings: while a substitute list is up, store and batch stay even if
    // glosses were just turned off.
    if (Global::substitute_list_active()) return;
    if (!glosses_wanted()) {
        page_glosses().clear();
        withdraw_batch(sides);
        return;
    }
    const Global::CandidateListState& list = Global::candidate_list();
    if (list.candidates.empty()) {
        withdraw_batch(sides);
        return;
    }
    PageGlossState& state = request_state();
    const config::TranslationSettings translation = config::translation_settings();
    // Glosses of another provider, endpoint or model are not reused. The page asks again at once:
    // its glosses are gone, even where its candidates stay the same.
    std::string prefix = sides.window.translation_cache_prefix();
    if (prefix != state.translation_prefix) {
        state.translation_prefix = std::move(prefix);
        page_glosses().clear();
        // With the old signature kept, an unchanged page would compare equal below and its emptied
        // store would not be filled again.
        state.batch_signature.clear();
    }

    const std::int64_t size = std::max<std::int64_t>(list.page_size, 0);
    const std::int64_t first = size * list.page_index;
    // With page size 3, page index 1 and 4 candidates, first is 3 and last is min(6, 4) = 4: one
    // candidate.
    const std::int64_t last = std::min<std::int64_t>(first + size, static_cast<std::int64_t>(list.candidates.size()));
    std::string signature;
    std::vector<english_ime::TranslationRequest> batch;
    for (std::int64_t i = std::max<std::int64_t>(first, 0); i < last; ++i) {
        english_ime::TranslationRequest request{{}, english_ime::kChineseToEnglish};
        if (!candidate_markup::translation_request_for(list.candidates[static_cast<std::size_t>(i)], request)) continue;
        const std::string key = Global::translation_key(request);
        // The length keeps neighbouring keys apart: "ab" and "c" give 2:ab1:c, "a" and "bc" give
        // 1:a2:bc.
        signature += std::to_string(key.size()) + ":" + key;
        // A repeated look-up still counts in the signature but goes into the batch once.
        const bool known = std::any_of(batch.begin(), batch.end(), [&](const english_ime::TranslationRequest& r) {
            return r.text == request.text && r.direction == request.direction;
        });
        if (!known) batch.push_back(std::move(request));
    }
    if (signature == state.batch_signature) return;
    if (signature.empty()) {
        // Nothing on this page needs a gloss: what was asked for an earlier page is not wanted.
        withdraw_batch(sides);
        return;
    }
    state.batch_signature = std::move(signature);
    sides.window.cancel_translation();
    sides.workers.submit_gloss_batch(std::move(batch), translation.tencent.target_language == "en");
}

bool page_gloss_request_outstanding() { return !request_state().batch_signature.empty(); }

void forget_page_glosses() {
    forget_gloss_batch();
    page_glosses().clear();
}

void forget_gloss_batch() { request_state().batch_signature.clear(); }

bool store_page_gloss(const std::string& key, std::string translation, bool from_local_dictionary) {
    if (translation.empty()) return false;
    PageGlossStore& store = page_glosses();
    const auto found = store.find(key);
    if (found != store.end()) {
        // The same text from the other source counts as a change, because gloss_line may format
        // the two differently.
        if (found->second.translation == translation && found->second.from_local_dictionary == from_local_dictionary)
            return false;
        found->second = {std::move(translation), from_local_dictionary};
        return true;
    }
    // Reached for new keys alone, so replacing a gloss in a full store keeps the other entries.
    if (store.size() >= kPageGlossLimit) store.clear();
    store.emplace(key, PageGloss{std::move(translation), from_local_dictionary});
    return true;
}

bool erase_page_gloss(const std::string& key) { return page_glosses().erase(key) > 0; }

std::string gloss_line(const std::string& translation_key) {
    const PageGlossStore& store = page_glosses();
    const auto found = store.find(translation_key);
    if (found == store.end()) return {};
    const bool single_sense = config::candidate_translation_single_sense();
    // The source of a gloss has a say only in single-sense mode; otherwise local and remote
    // glosses are formatted alike.
    return candidate_markup::format_gloss_line(found->second.translation, config::candidate_translation_show_pos(),
                                               single_sense, single_sense && found->second.from_local_dictionary);
}

}  // namespace candidate_view
