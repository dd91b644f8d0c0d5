// Which list is in force, the list for the text before the caret, the IPA-mode list, and the
// tokens that let late cloud and AI results join only the composition they were asked for.

#include <algorithm>
#include <string>

#include "app/text.h"
#include "engine/schemes/syllables.h"
#include "engine/schemes/typed_pinyin.h"
#include "platform/ascii.h"
#include "session/session_state.h"

namespace tarnwick {

using schemes::SchemeType;
using schemes::WordItem;

namespace {

// Words of the IPA mode's English list.
constexpr int kIpaWordLimit = 1000;

// Compares the text alone, so an item of another kind with the same text counts as present.
bool has_text(const std::vector<WordItem>& list, const std::string& text) {
    return std::any_of(list.begin(), list.end(), [&](const WordItem& item) { return item.text == text; });
}

}  // namespace

// IPA mode wins over the caret list, and that over the engine's. The result refers to the list
// itself, so read it again after a rebuild.
const std::vector<WordItem>& InputSession::candidates() const {
    if (ipa_mode_) return ipa_list_;
    if (caret_active_) return caret_list_;
    return engine_.candidates();
}

void InputSession::rebuild_candidates() { refresh_caret_candidates(); }

void InputSession::refresh_caret_candidates() {
    // Cleared first, so that each path which finds no text before the caret falls back to the
    // engine's list. With "nihao" typed, a caret at 2 lists for "ni"; at 5, the end, the whole
    // input's list is in force.
    caret_active_ = false;
    if (caret_ && !ipa_mode_) {
        const std::string& input = input_text();
        const std::size_t position = caret_position();
        if (position < input.size()) {
            const std::string prefix = input.substr(0, position);
            std::string key = platform::ascii_lowercase_copy(prefix);
            // Moves inside one syllable keep the prefix, and so the list, without a query.
            if (key != caret_key_) {
                caret_list_ = engine_.query_for_text(key, prefix);
                caret_key_ = std::move(key);
            }
            caret_active_ = true;
            return;
        }
    }
    // List and key go together: a key left behind would match the same prefix later and leave the
    // empty list standing without a query.
    caret_list_.clear();
    caret_key_.clear();
}

void InputSession::rebuild_ipa_candidates() {
    ipa_list_.clear();
    if (ipa_raw_.empty()) return;
    ipa_list_ = resources_.english_words(platform::ascii_lowercase_copy(ipa_raw_), kIpaWordLimit);
    // With no matching word the typed text itself, in its own case, is offered, so non-empty input
    // never leaves the list empty.
    if (ipa_list_.empty()) ipa_list_.emplace_back("", ipa_raw_, 0, schemes::CandidateKind::Literal, "");
}

// Reads the engine alone, whatever list the caret or IPA mode has in force.
std::vector<WordItem> InputSession::choice_candidates() {
    if (has_segment_choice()) return engine_.choice_candidates();
    return engine_.candidates();
}

std::optional<session::SessionStateToken> InputSession::state_token() const {
    if (ipa_mode_ || !has_composition()) return std::nullopt;
    const session::CompositionSnapshot snapshot = composition_snapshot();
    if (!snapshot.reads_as_pinyin) return std::nullopt;

    const schemes::QueryRequest& request = engine_.request();
    session::SessionStateToken token;
    token.scheme_type = request.scheme_type;
    token.revision = revision_;
    token.session_serial = serial_;
    // The scheme is part of the key, so the same letters typed under two schemes do not match.
    token.key = std::to_string(static_cast<std::uint32_t>(request.scheme_type)) + ":" + request.typed();
    token.pinyin = snapshot.pinyin;
    token.input = snapshot.input;
    // Returns before the pinyin checks, so a romaji token carries no syllables and accepts_ai is
    // not set here.
    if (request.scheme_type == SchemeType::JapaneseRomaji) {
        token.accepts_cloud = true;
        return token;
    }
    if (token.pinyin.empty()) return std::nullopt;
    token.syllables = app::split_at_apostrophes(request.pinyin.empty() ? token.pinyin : request.pinyin);
    token.accepts_cloud = true;
    // The emptiness test is needed because all_of is true for an empty list.
    token.accepts_ai = !token.syllables.empty() &&
                       std::all_of(token.syllables.begin(), token.syllables.end(),
                                   [](const std::string& syllable) { return pinyin::is_valid_pinyin(syllable); });
    return token;
}

bool InputSession::insert_async_candidate(const session::SessionStateToken& token, std::string text, int kind) {
    if (text.empty() || (kind != schemes::CandidateKind::Cloud && kind != schemes::CandidateKind::Ai)) return false;
    // The token is built afresh and compared whole, so a result asked for at an earlier revision
    // is refused.
    const auto current = state_token();
    if (!current || *current != token) return false;
    if (kind == schemes::CandidateKind::Cloud ? !token.accepts_cloud : !token.accepts_ai) return false;
    if (has_text(candidates(), text)) return false;
    if (engine_.adjust_word_in_query_and_refresh(text, kind) != 0) return false;
    rebuild_candidates();
    // Looked up again in the list in force, with its kind: true means the candidate is there, not
    // merely that the engine took it.
    const auto& list = candidates();
    return std::any_of(list.begin(), list.end(),
                       [&](const WordItem& item) { return item.text == text && item.kind == kind; });
}

}  // namespace tarnwick
