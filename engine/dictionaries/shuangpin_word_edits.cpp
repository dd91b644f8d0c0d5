// Word edits of double-pinyin users: a typed code becomes the full-pinyin key of the pinyin
// tables, and the change goes to orvel.db and its journal together. Placing pinned and late
// candidates only touches the cached lists.

#include <algorithm>

#include "app/text.h"
#include "engine/dictionaries/lattice_lookup.h"
#include "engine/dictionaries/pinyin_user_words.h"
#include "engine/dictionaries/shuangpin_candidates.h"
#include "engine/dictionaries/shuangpin_dictionary.h"
#include "engine/dictionaries/word_lookup.h"
#include "engine/schemes/code_points.h"
#include "engine/schemes/quanpin_segmentation.h"
#include "engine/schemes/shuangpin_pairs.h"
#include "engine/schemes/syllables.h"
#include "engine/schemes/typed_pinyin.h"
#include "engine/userdict/entry_edits.h"
#include "engine/userdict/journal.h"

namespace shuangpin {

using namespace quanpin;

using schemes::WordItem;
namespace CandidateKind = schemes::CandidateKind;


std::string ShuangpinDictionary::to_quanpin_letters(const std::string& code) const {
    return shuangpin_text::to_quanpin_letters(code, layout_);
}

int ShuangpinDictionary::add_word(const std::string& code, const std::string& text) {
    return add_quanpin_word(shuangpin_text::to_quanpin_display(code, layout_), text);
}

int ShuangpinDictionary::add_quanpin_word(const std::string& key, const std::string& text) {
    const std::vector<std::string> syllables = app::split_at_apostrophes(key);
    if (syllables.empty() || syllables.size() != schemes::utf8_code_point_count(text)) return -1;
    for (const std::string& syllable : syllables)
        if (syllable.empty() || !pinyin::is_valid_pinyin(syllable)) return -1;
    // Filed in the spelling the look-ups read (lve, not lue).
    const std::string joined = app::join_strings(normalize_syllables(syllables), "'");
    if (!can_add_word(joined, user_dictionary::syllable_initials(syllables), text)) return -1;
    if (!connection_) return -1;
    switch (user_dictionary::add_pinyin_entry(database_path_, user_database_path(), joined, text, user_word_weight)) {
        case user_dictionary::AddResult::added: clear_caches(); return 0;
        case user_dictionary::AddResult::already_present: return 0;
        case user_dictionary::AddResult::failed: return -1;
    }
    return -1;
}

int ShuangpinDictionary::delete_word(const std::string& code, const std::string& text) {
    const std::string key = delete_key(code, text, layout_);
    if (key.empty() || !user_dictionary::delete_entry(database_path_, user_database_path(),
                                                      user_dictionary::DictionaryKind::pinyin, key, text))
        return -1;
    clear_caches();
    return 0;
}

int ShuangpinDictionary::promote_word(const std::string& code, const std::string& text) {
    const std::string key = promote_key(code, text, layout_);
    if (key.empty() || !connection_) return -1;
    if (!user_dictionary::promote_pinyin_entry(database_path_, user_database_path(), key, text)) return -1;
    clear_caches();
    return 0;
}

int ShuangpinDictionary::adjust_word(const std::string& code, const std::string& text, std::int32_t kind) {
    if (code.empty() || text.empty()) return -1;
    // Polled before the placing, which would go with the caches; the list they held is made
    // again, so that the candidate joins it instead of standing alone.
    const std::string key = code + filter_key;
    if (poll_engine_open())
        generate_series(pinyin::strip_apostrophes(code), shuangpin_text::split_into_pairs(code, layout_), code);
    std::vector<WordItem> list = series_cache.get(key).value_or(std::vector<WordItem>{});
    place_candidate(list, code, text, kind);
    if (kind == CandidateKind::Cloud && !list.empty()) settle_late_candidate(list);
    series_cache.put(key, std::move(list));
    return 0;
}

int ShuangpinDictionary::adjust_word_with_helpcode(const std::string& typed, const std::string& text,
                                                   std::int32_t kind, const std::string& code) {
    if (code.empty() || code.size() > 2) return -1;
    // As in adjust_word: the list the emptied caches held is made again before the placing.
    if (poll_engine_open()) {
        const std::string base = pinyin::drop_trailing_letters(typed, code.size());
        series_with_end_helpcode(pinyin::strip_apostrophes(base), shuangpin_text::split_into_pairs(base, layout_),
                                 typed, code);
    }
    if (code.size() == 2)
        return patch_cached_list(pair_helpcode_cache, typed + ":" + code + filter_key, kind, text, typed) ? 0 : -1;
    const std::string key = typed + filter_key;
    const bool lower = patch_cached_list(lower_helpcode_cache, key, kind, text, typed);
    const bool upper = patch_cached_list(upper_helpcode_cache, key, kind, text, typed);
    return lower || upper ? 0 : -1;
}

}  // namespace shuangpin
