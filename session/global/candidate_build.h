#pragma once
// The candidate build: after a key or a candidate action, the global candidate list is made
// from the IPA input mode, a capital-letter prefix mode or the session's own list (with learned
// fixed positions and quick phrases), the page view is refreshed, the client of the page is
// recorded, and the English-word and mixed look-ups are started. Each build is timed in the
// diagnostic log. Lifecycle worker only.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogues/scheme_type.h"
#include "engine/schemes/word_item.h"

namespace session {
class IInputSession;
}
namespace shuangpin {
struct ShuangpinLayout;
}
namespace Global {
struct RecordSides;
}

namespace candidate_build {

// The user database of the data folder given to config::initialize(), as UTF-8.
std::string user_database();

// The list for the session's input; the page view (page texts, markup and snapshot) is then
// refreshed through the window side, without a show request; the mixed query goes to the
// workers of `sides`. `request_text`: the text the client request carried (its input block),
// offered as the one candidate when nothing else matches.
void build_candidates(const Global::RecordSides& sides, std::uint64_t client_id,
                      std::uint64_t epoch, std::u16string_view request_text);

// The pinyin of the composition: the context key of learned positions.
std::string query_pinyin();

// Moves the words the user pinned for this composition to their learned places; with `fetch`,
// pinned words the list lacks are looked up through the session and added.
void apply_learned_positions(session::IInputSession& session, std::vector<schemes::WordItem>& list, bool fetch);

// The two codes under which a chosen candidate is learned: the query it was chosen for, and the
// part of that query the candidate consumed.
struct CommitParts {
    std::string query;
    std::string consumed;
};
CommitParts commit_parts(const schemes::WordItem& candidate);
// The pinyin the candidate covers: its own, else as many syllables of the query as it has
// characters; the candidate's key when neither tells.
std::string consumed_pinyin(const schemes::WordItem& candidate, const std::string& query);

// Adds the quick phrases of an input of lower-case letters at their learned slot, when quick
// phrases are mixed into ordinary candidates and the caret is at the end.
void merge_quick_phrases(std::vector<schemes::WordItem>& list, const std::string& input);

// The date, time or week entries of a keyword or digit pattern, in the user's order.
std::vector<schemes::WordItem> local_mode_candidates(const std::string& text);

// The symbol codes of the mixed query: for double pinyin also the code text, first.
std::vector<std::string> mixed_symbol_codes(const std::string& input, schemes::SchemeType scheme_type);
// The date/time keyword of the mixed query, or "".
std::string date_time_keyword(const std::string& input, schemes::SchemeType scheme_type);

// The layout the shuangpin_schema setting names; null for a name no layout has.
const shuangpin::ShuangpinLayout* current_shuangpin_layout();

}  // namespace candidate_build
