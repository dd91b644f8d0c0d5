/*
 * Holds the dictionary's caches, its user-word edits and the helpers that build, mark and reorder
 * candidate lists. Codes are segmented and normalized into an apostrophe-joined key, and the edits
 * store and remove words under that same form. An edit that changes stored words must be followed
 * by clear_caches(), since paths, memos and candidate lists are all derived from the rows. List
 * helpers compare readings in compact form, without apostrophes and in lower case.
 */
#include "engine/dictionaries/quanpin_dictionary.h"

#include <algorithm>
#include <utility>

#include "app/text.h"
#include "engine/dictionaries/lattice_lookup.h"
#include "engine/dictionaries/pinyin_user_words.h"
#include "engine/dictionaries/word_lookup.h"
#include "engine/schemes/code_points.h"
#include "engine/schemes/fuzzy_pinyin.h"
#include "engine/schemes/pinyin_text.h"
#include "engine/schemes/quanpin_segmentation.h"
#include "engine/schemes/syllables.h"
#include "engine/schemes/typed_pinyin.h"
#include "engine/userdict/entry_edits.h"
#include "engine/userdict/journal.h"
#include "platform/ascii.h"

namespace quanpin {

namespace {

// The largest signed 32-bit value, passed as a row limit so that a letter's words are in practice
// not cut off.
constexpr std::int64_t kWholeLetter = 2147483647;
// Fuzzy expansion: variants per prefix, variants in all, rows per table.
constexpr std::size_t kFuzzyVariantsPerPrefix = 64;
// The budget is shared by all prefixes of one key, while the row limit applies to each prefix's
// fetch.
constexpr std::int64_t kFuzzyVariantBudget = 128;
constexpr std::int64_t kFuzzyRowLimit = 128;

// Items without a pinyin are compared by their key. The result refers into the item, so it must
// not be used after the item changes or goes away.
const std::string& reading(const schemes::WordItem& item) { return item.pinyin.empty() ? item.key : item.pinyin; }

}  // namespace

QuanpinDictionary::QuanpinDictionary(std::string database_path, user_dictionary::RuntimeDirectories directories)
    : PinyinDictionaryCore(std::move(database_path), std::move(directories), "full-pinyin") {}

QuanpinDictionary::~QuanpinDictionary() = default;

// Any cache or memo derived from dictionary rows belongs in this list. path_cache also remembers
// sequences without a path, so if it were left out, a newly added word could stay unreachable for
// a sequence already looked up.
void QuanpinDictionary::clear_caches() {
    word_cache.clear();
    candidate_cache.clear();
    segmentation_cache.clear();
    empty_key_cache.clear();
    path_cache.clear();
    lexeme_memo_.clear();
    path_memos_.clear();
    series_memos_.clear();
}

// Drops the candidate lists alone; segmentations, paths and memos remain, so this is not enough
// after a word has been edited.
void QuanpinDictionary::clear_candidate_cache() { candidate_cache.clear(); }

// The returned function captures `this` and the current connection pointer, so it must not outlive
// the dictionary or that connection. Without fuzzy options the mask is 0 and exact readings are
// looked up.
LatticeLookup QuanpinDictionary::lattice_lookup(int limit, bool apply_fuzzy_options) {
    const std::uint32_t mask = apply_fuzzy_options ? fuzzy_options_ : 0;
    LatticeLookup inner =
        make_lattice_db_lookup(connection_.get(), statements_, limit, tarnwick::FuzzyPinyinOptions{mask});
    return [this, inner = std::move(inner), limit, mask](const std::vector<std::string>& syllables) {
        return memoized_lookup(inner, syllables, limit, mask);
    };
}

std::vector<LatticeLexeme> QuanpinDictionary::memoized_lookup(const LatticeLookup& inner,
                                                              const std::vector<std::string>& syllables, int limit,
                                                              std::uint32_t mask) {
    // The limit is part of the key because a result cut at a small limit cannot answer a larger
    // one. Plain and fuzzy results are kept apart too: ni'hao with limit 8 gives "ni'hao#8" and
    // "ni'hao#8#f".
    std::string key = app::join_strings(syllables, "'") + "#" + std::to_string(limit);
    if (mask != 0) key += "#f";
    return memoized(inner, syllables, std::move(key));
}

// Returns 0 when the statement runs to its end and -1 otherwise. It leaves the caches as they are,
// so a caller that changes rows has to clear them.
int QuanpinDictionary::execute_sql(const std::string& sql) {
    if (!connection_) return -1;
    app::sqlite::Statement statement(connection_.get(), sql);
    if (!statement) return -1;
    return statement.step_done() ? 0 : -1;
}

// Apostrophes are removed before segmenting, so separators in the code do not steer the split.
// add_pinyin_word() is the way in for a reading whose split is given.
std::vector<std::string> QuanpinDictionary::segment_code(const std::string& code) {
    return first_segmentation(pinyin::strip_apostrophes(code), typo_correction_);
}

bool QuanpinDictionary::can_add_word(const std::string& key, const std::string& initials, const std::string& word) {
    return quanpin::can_add_word(key, segment_code(key), initials, word, false);
}

// Adding a word that is already present counts as success, but only a real addition clears the
// caches, since nothing changed otherwise.
int QuanpinDictionary::insert_user_word(const std::vector<std::string>& syllables, const std::string& word) {
    if (!connection_) return -1;
    // Filed in the spelling the look-ups read (lve, not lue), or the word would never be found.
    const std::string key = app::join_strings(normalize_syllables(syllables), "'");
    switch (user_dictionary::add_pinyin_entry(database_path_, user_database_path(), key, word, user_word_weight)) {
        case user_dictionary::AddResult::added: clear_caches(); return 0;
        case user_dictionary::AddResult::already_present: return 0;
        case user_dictionary::AddResult::failed: return -1;
    }
    return -1;
}

// The code is segmented here, and the word has to pass can_add_word() for that split before it is
// filed. An empty segmentation is a failure.
int QuanpinDictionary::add_user_word(std::string code, std::string word) {
    const std::vector<std::string> split = segment_code(code);
    if (split.empty()) return -1;
    if (!can_add_word(app::join_strings(split, "'"), user_dictionary::syllable_initials(split), word)) return -1;
    return insert_user_word(split, word);
}

// Takes the syllables as the caller separated them, with no segmentation. There must be one valid
// syllable per code point of the word: ni'hao fits 你好, while ni'hao with 你 is refused.
int QuanpinDictionary::add_pinyin_word(std::string pinyin, std::string word) {
    const std::vector<std::string> pieces = app::split_at_apostrophes(pinyin);
    if (pieces.empty() || pieces.size() != schemes::utf8_code_point_count(word)) return -1;
    for (const std::string& piece : pieces)
        if (piece.empty() || !pinyin::is_valid_pinyin(piece)) return -1;
    return insert_user_word(pieces, word);
}

int QuanpinDictionary::delete_user_word(std::string code, std::string word) {
    const std::vector<std::string> split = segment_code(code);
    if (split.empty()) return -1;
    // Normalized in the same way as insert_user_word() does, or a word filed under lve would not
    // be found when deleted as lue.
    const std::string key = app::join_strings(normalize_syllables(split), "'");
    if (!user_dictionary::delete_entry(database_path_, user_database_path(), user_dictionary::DictionaryKind::pinyin,
                                       key, word))
        return -1;
    clear_caches();
    return 0;
}

int QuanpinDictionary::promote_word(std::string code, std::string word) {
    if (!connection_) return -1;
    std::vector<std::string> split = normalize_syllables(segment_code(code));
    if (split.empty()) return -1;
    const std::size_t characters = schemes::utf8_code_point_count(word);
    // A code may run on past the chosen word. For 你好 and the syllables ni, hao, ma the last is cut
    // off, so the word is promoted under ni'hao. This must happen before the key and the initials
    // are built.
    if (split.size() > characters) split.resize(characters);
    const std::string key = app::join_strings(split, "'");
    if (!can_add_word(key, user_dictionary::syllable_initials(split), word)) return -1;
    if (!user_dictionary::promote_pinyin_entry(database_path_, user_database_path(), key, word)) return -1;
    clear_caches();
    return 0;
}

std::vector<std::string> QuanpinDictionary::first_segmentation(const std::string& input, bool correction) {
    // The prefix keeps corrected and plain segmentations of the same letters apart. An input that
    // has no segmentation is cached as an empty list.
    const std::string key = (correction ? "1:" : "0:") + input;
    if (const auto* hit = segmentation_cache.find(key)) return *hit;
    const auto splits = segment_input(input, "correction", correction);
    std::vector<std::string> first = splits.empty() ? std::vector<std::string>{} : splits.front();
    segmentation_cache.put(key, first);
    return first;
}

// A given pinyin decides the split by itself; the input and the correction flag count only when it
// is empty. Either way the result is normalized.
std::vector<std::string> QuanpinDictionary::syllables_for(const std::string& input, const std::string& pinyin,
                                                          bool correction) {
    return normalize_syllables(pinyin.empty() ? first_segmentation(input, correction) : app::split_at_apostrophes(pinyin));
}

// Finds words for fuzzy variants of the key and of each shorter prefix, longest first, so
// ni'hao'ma is tried with three, two and then one syllable. Results are cached per mask and key,
// an empty list included.
std::vector<schemes::WordItem> QuanpinDictionary::fuzzy_candidates(const std::string& key, std::uint32_t mask) {
    if (mask == 0) return {};
    poll_data_version();
    if (!connection_) return {};
    const std::string cache_key = "fuzzy:" + std::to_string(mask) + ":" + key;
    if (const auto* hit = candidate_cache.find(cache_key)) return *hit;

    const std::vector<std::string> syllables = app::split_at_apostrophes(key);
    std::vector<schemes::WordItem> list;
    std::int64_t budget = kFuzzyVariantBudget;
    for (std::size_t p = syllables.size(); p >= 1 && budget > 1; --p) {
        const std::vector<std::string> prefix(syllables.begin(), syllables.begin() + static_cast<std::ptrdiff_t>(p));
        // A prefix gets at most 64 variants and never more than the budget has left. If the first
        // two prefixes use 64 each, the 128 are spent and shorter prefixes are not tried.
        const std::size_t cap = std::min<std::size_t>(static_cast<std::size_t>(budget), kFuzzyVariantsPerPrefix);
        const auto variants = tarnwick::fuzzy_sequence_variants(prefix, tarnwick::FuzzyPinyinOptions{mask}, cap);
        if (variants.empty()) continue;
        budget -= static_cast<std::int64_t>(variants.size());
        const std::string typed = app::join_strings(prefix, "'");
        for (auto& row : fetch_variant_rows(variants, connection_.get(), statements_, kFuzzyRowLimit)) {
            // The item is keyed by the prefix as typed, while its pinyin is the row's real
            // reading, so both what was typed and what was matched stay known.
            schemes::WordItem item(typed, std::move(row.value), row.weight, schemes::CandidateKind::Word, std::move(row.key));
            item.fuzzy = true;
            list.push_back(std::move(item));
        }
    }
    candidate_cache.put(cache_key, list);
    return list;
}

// Marks items that were reached through a reading other than the typed letters, by setting the
// typed letters as their comment. Readings come from last_pinyin and last_segmentations, so those
// must still belong to this input. If none differs from the input, the list goes back untouched.
std::vector<schemes::WordItem> QuanpinDictionary::finish_candidates(std::vector<schemes::WordItem> list, const std::string& input) const {
    std::vector<std::string> differing;
    const std::string typed = compact_reading(input);
    auto offer = [&](const std::string& text) {
        const std::string form = compact_reading(text);
        if (!form.empty() && form != typed) differing.push_back(form);
    };
    offer(last_pinyin);
    for (const auto& segmentation : last_segmentations) offer(segmentation);
    if (differing.empty()) return list;
    for (schemes::WordItem& item : list) {
        if (!item.comment.empty()) continue;
        // A word that matches the input itself is not a correction, even if its key is also among
        // the differing readings.
        if (schemes::CandidateKind::is_word(item.kind) && pinyin::matches_ignoring_apostrophes(input, item.key, item.pinyin) != 0)
            continue;
        if (std::find(differing.begin(), differing.end(), compact_reading(item.key)) != differing.end())
            item.comment = typed;
    }
    return list;
}

std::vector<schemes::WordItem> QuanpinDictionary::single_letter_words(const std::string& letter, std::int64_t limit) {
    if (!connection_ || letter.size() != 1) return {};
    std::vector<schemes::WordItem> items;
    for (auto& row : lookup_single_syllable_prefix(connection_.get(), letter, limit))
        items.emplace_back(row.key, std::move(row.value), row.weight, schemes::CandidateKind::Word, row.key);
    return items;
}

// Replaces a letter's full page of words by the complete set for that letter. It returns false and
// leaves the list alone when the page is not exactly full or the complete set adds nothing.
bool QuanpinDictionary::expand_single_letter(const std::string& letter, std::vector<schemes::WordItem>& list) {
    if (letter.size() != 1 || list.empty()) return false;
    auto is_letter_entry = [&](const schemes::WordItem& item) { return item.kind == schemes::CandidateKind::Word && item.key == letter; };
    const auto entries = static_cast<std::size_t>(std::count_if(list.begin(), list.end(), is_letter_entry));
    if (entries != kSingleLetterPage) return false;
    std::vector<schemes::WordItem> full = single_letter_words(letter, kWholeLetter);
    // The complete rows are refiled under the letter with their real syllable as pinyin, so they
    // have the same key as the page entries they replace.
    for (schemes::WordItem& item : full) {
        item.pinyin = item.key;
        item.key = letter;
    }
    if (full.size() <= entries) return false;

    std::vector<schemes::WordItem> expanded;
    expanded.reserve(list.size() - entries + full.size());
    bool inserted = false;
    // The whole set goes in where the first letter entry stood, and later letter entries are
    // dropped. With 30 items, 24 of them letter entries, and 60 complete words the result has 6 +
    // 60 = 66.
    for (schemes::WordItem& item : list) {
        if (!is_letter_entry(item)) {
            expanded.push_back(std::move(item));
        } else if (!inserted) {
            expanded.insert(expanded.end(), full.begin(), full.end());
            inserted = true;
        }
    }
    list = expanded;
    // The complete list stays the caller's: cached, it would answer the letter's next query, whose
    // page keeps only 24 entries, and its 24 could never be expanded again.
    last_candidates = std::move(expanded);
    return true;
}

// Looks for a word, not other kinds of candidate, whose compact reading equals that of the key.
// The iterator points into the caller's list, and end() means there is none.
std::vector<schemes::WordItem>::iterator find_by_reading(std::vector<schemes::WordItem>& list, const std::string& key) {
    const std::string wanted = compact_reading(key);
    return std::find_if(list.begin(), list.end(), [&](const schemes::WordItem& item) {
        return schemes::CandidateKind::is_word(item.kind) && compact_reading(reading(item)) == wanted;
    });
}

void promote_exact_reading(std::vector<schemes::WordItem>& list, const std::string& input) {
    if (list.empty() || compact_reading(reading(list.front())) == compact_reading(input)) return;
    const auto found = find_by_reading(list, input);
    // The rotation moves one item to the front and keeps the order of the others: with C found in
    // A, B, C the result is C, A, B.
    if (found != list.end() && found != list.begin()) std::rotate(list.begin(), found, found + 1);
}

// Puts items with match value 1 first, those with 2 next and the rest last. Candidates that are
// not words count as 0. Both partitions are stable, so the earlier order holds within each group,
// and the second starts after the first group to leave it in place.
void order_by_input_match(std::vector<schemes::WordItem>& list, const std::string& input) {
    auto match = [&](const schemes::WordItem& item) {
        return schemes::CandidateKind::is_word(item.kind) ? pinyin::matches_ignoring_apostrophes(input, item.key, item.pinyin) : 0;
    };
    const auto whole_end = std::stable_partition(list.begin(), list.end(), [&](const schemes::WordItem& i) { return match(i) == 1; });
    std::stable_partition(whole_end, list.end(), [&](const schemes::WordItem& i) { return match(i) == 2; });
}

// The common form for comparing readings: Ni'Hao becomes nihao. Splits are no longer
// distinguishable in it, so xi'an and xian compare equal.
std::string compact_reading(const std::string& text) {
    return platform::ascii_lowercase_copy(pinyin::strip_apostrophes(text));
}

}  // namespace quanpin
