/*
 * Builds and rearranges candidate lists for double-pinyin input and works out the dictionary keys
 * for chosen words. Typed letters are converted to full pinyin through the layout before the
 * database is read, while the resulting items keep the letters as typed. Lists then pass through
 * help-code ranking or filtering, expansion of a single letter's page, and placement of Cloud and
 * Ai entries. Nothing is remembered between calls: database, layout and lists come from the
 * caller, and several functions edit the given list in place.
 */
#include "engine/dictionaries/shuangpin_candidates.h"

#include <algorithm>
#include <iterator>

#include "app/text.h"
#include "engine/dictionaries/lattice_lookup.h"
#include "engine/dictionaries/word_lookup.h"
#include "engine/schemes/code_points.h"
#include "engine/schemes/helpcode.h"
#include "engine/schemes/quanpin_segmentation.h"
#include "engine/schemes/shuangpin_pairs.h"
#include "engine/schemes/syllables.h"
#include "engine/schemes/typed_pinyin.h"
#include "engine/userdict/journal.h"
#include "platform/ascii.h"

namespace quanpin {

using schemes::WordItem;
namespace CandidateKind = schemes::CandidateKind;

namespace {


// The first split of a code's letters, typos repaired.
std::vector<std::string> first_split(const std::string& code) {
    // Typed apostrophes are dropped before splitting, so syllable breaks set by hand do not bind
    // the result.
    const std::string letters = pinyin::strip_apostrophes(code);
    if (letters.empty()) return {};
    const std::vector<std::vector<std::string>> splits = segment_input(letters, "correction", true);
    return splits.empty() ? std::vector<std::string>{} : splits.front();
}

std::string filed_key(const std::vector<std::string>& syllables) {
    // The spelling the look-ups read (lve, not lue).
    return app::join_strings(normalize_syllables(syllables), "'");
}

}  // namespace

// Finds words whose key equals the complete converted syllables, without a row limit. The pairs
// decide the look-up, while the letters are merely stored on each item as its typed code. A null
// database, empty pairs or a conversion without syllables gives an empty list.
std::vector<WordItem> pair_words(sqlite3* db, app::sqlite::StatementCache& statements,
                                 const shuangpin::ShuangpinLayout& layout, const std::string& letters,
                                 const std::string& pairs) {
    std::vector<WordItem> words;
    if (db == nullptr || pairs.empty()) return words;
    const std::vector<std::string> syllables =
        normalize_syllables(app::split_at_apostrophes(shuangpin_text::pairs_to_quanpin(pairs, layout)));
    if (syllables.empty()) return words;
    try {
        for (DictionaryRow& row : query_keys_in_table(db, statements, pinyin_table_for_syllables(syllables),
                                                      {app::join_strings(syllables, "'")}, kNoRowLimit))
            words.emplace_back(letters, std::move(row.value), row.weight, CandidateKind::Word, std::move(row.key));
    } catch (const std::exception&) {
        // What was found stands.
    }
    return words;
}

std::vector<WordItem> letter_words(sqlite3* db, const shuangpin::ShuangpinLayout& layout, const std::string& letter,
                                   std::int64_t limit) {
    std::vector<WordItem> words;
    // Accepts exactly one lowercase letter; "A", "ab" and an empty string give no words.
    if (db == nullptr || letter.size() != 1 || letter[0] < 'a' || letter[0] > 'z') return words;
    // The layout may map a key to a different initial, so the look-up uses the converted text
    // while the items keep the typed letter.
    const std::string initial = shuangpin_text::pairs_to_quanpin(letter, layout);
    for (DictionaryRow& row : lookup_single_syllable_prefix(db, initial, limit))
        words.emplace_back(letter, std::move(row.value), row.weight, CandidateKind::Word, std::move(row.key));
    return words;
}

std::vector<std::pair<std::string, std::string>> letter_rows(sqlite3* db) {
    std::vector<std::pair<std::string, std::string>> rows;
    if (db == nullptr) return rows;
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        // A table name cannot be bound as a statement parameter, so it is quoted into the text.
        // Each letter has its own table of one-syllable words.
        const std::string sql = "SELECT \"key\", \"value\" FROM " +
                                app::sqlite::quote_identifier(user_dictionary::pinyin_table_name(1, letter));
        app::sqlite::Statement statement(db, sql);
        // A letter whose statement is unusable is skipped, and the remaining tables are still
        // read.
        if (!statement) continue;
        while (statement.step_row())
            if (!statement.column_is_null(0) && !statement.column_is_null(1))
                rows.emplace_back(statement.column_text(0), statement.column_text(1));
    }
    return rows;
}

// Splits the list by how an item's help code matches one letter, keeping the base order inside
// each group. The letter's case chooses which group leads: items with match results 1, 2, 3 and 0
// give 1, 3, 2 for a lowercase letter and 2, 3, 1 for an uppercase one, with 0 going to rest.
HelpLetterRanking rank_by_help_letter(const std::vector<WordItem>& base, char code, const helpcode::HelpcodeMap& codes) {
    const bool upper = code >= 'A' && code <= 'Z';
    const std::string letter(1, platform::to_lower_ascii(code));
    std::vector<WordItem> first;
    std::vector<WordItem> last;
    HelpLetterRanking ranking;
    for (const WordItem& item : base) {
        switch (helpcode::match_single_letter(item.text, letter, codes)) {
            case 1: first.push_back(item); break;
            case 2: last.push_back(item); break;
            // A match of both sorts joins whichever group will lead, so it appears once and in the
            // front part.
            case 3: (upper ? last : first).push_back(item); break;
            default: ranking.rest.push_back(item); break;
        }
    }
    ranking.matched = upper ? std::move(last) : std::move(first);
    // Must name the group that was not moved from on the line above; its items follow the leading
    // ones.
    std::vector<WordItem>& other = upper ? first : last;
    ranking.matched.insert(ranking.matched.end(), std::make_move_iterator(other.begin()),
                           std::make_move_iterator(other.end()));
    return ranking;
}

std::vector<WordItem> keep_help_pair(const std::vector<WordItem>& base, const std::string& code,
                                     const helpcode::HelpcodeMap& codes) {
    // Unlike the single-letter ranking, case carries no meaning here. Items that do not match are
    // dropped, not set aside.
    const std::string letters = platform::ascii_lowercase_copy(code);
    std::vector<WordItem> kept;
    for (const WordItem& item : base)
        if (helpcode::match_two_letters(item.text, letters, codes)) kept.push_back(item);
    return kept;
}

namespace {

bool is_letter_entry(const WordItem& item, const std::string& letter) {
    // The key alone would not do: an entry of another kind may carry the same typed letter, and it
    // must neither count towards the page nor be replaced with it.
    return item.kind == CandidateKind::Word && item.key == letter;
}

}  // namespace

bool has_full_letter_page(const std::string& letter, const std::vector<WordItem>& list, std::size_t page) {
    if (letter.size() != 1) return false;
    // Equality is deliberate: with a page of 30, a count of 29 means the letter had fewer words
    // than the page holds, and a larger count means the list is already expanded.
    return static_cast<std::size_t>(std::count_if(list.begin(), list.end(), [&](const WordItem& item) {
               return is_letter_entry(item, letter);
           })) == page;
}

// Replaces the letter's shown words with the complete set and leaves other entries in their order.
// At least one word of the letter must be in the list, as the first one marks the place. For
// example, two words between a leading and a trailing entry, with five in the full set, give 4 - 2
// + 5 = 7 entries.
bool expand_letter_page(const std::string& letter, std::vector<WordItem>& list, std::vector<WordItem> all) {
    const auto shown = static_cast<std::size_t>(
        std::count_if(list.begin(), list.end(), [&](const WordItem& item) { return is_letter_entry(item, letter); }));
    // Checked before anything is moved, so on false the list is unchanged.
    if (shown >= all.size()) return false;
    std::vector<WordItem> expanded;
    expanded.reserve(list.size() - shown + all.size());
    bool inserted = false;
    for (WordItem& item : list) {
        if (!is_letter_entry(item, letter)) {
            expanded.push_back(std::move(item));
        } else if (!inserted) {
            // The whole set goes in at the first word's position; later words of the letter are
            // left out, since the set takes their place.
            expanded.insert(expanded.end(), std::make_move_iterator(all.begin()), std::make_move_iterator(all.end()));
            inserted = true;
        }
    }
    list = std::move(expanded);
    return true;
}

void place_candidate(std::vector<WordItem>& list, const std::string& key, const std::string& text, std::int32_t kind) {
    // The earlier entry of the same kind goes first. Otherwise a repeated answer would be stopped
    // by its own predecessor in the duplicate check below.
    if (kind == CandidateKind::Cloud || kind == CandidateKind::Ai)
        std::erase_if(list, [kind](const WordItem& item) { return item.kind == kind; });
    // Text already listed under any kind is not added again, though the removal above still
    // stands.
    if (std::any_of(list.begin(), list.end(), [&](const WordItem& item) { return item.text == text; })) return;
    // In a list of five, an Ai entry lands at index 2 and other kinds at index 1, so the first
    // candidate is not displaced. With one entry both land at index 1, and an empty list takes the
    // entry at 0.
    const std::size_t at = list.empty() ? 0 : kind == CandidateKind::Ai ? std::min<std::size_t>(list.size(), 2) : 1;
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), WordItem(key, text, 1, kind, {}));
}

// Puts the first Ai entry back in third place after other changes have shifted it, or last if
// fewer than two others remain.
void settle_late_candidate(std::vector<WordItem>& list) {
    const auto late =
        std::find_if(list.begin(), list.end(), [](const WordItem& item) { return item.kind == CandidateKind::Ai; });
    if (late == list.end()) return;
    // Taken out before the erase, which invalidates the iterator.
    WordItem moved = std::move(*late);
    list.erase(late);
    // Measured after the removal: of four entries three remain, so the index is 2; of two entries
    // one remains, so it is 1.
    const std::size_t at = std::min<std::size_t>(list.size(), 2);
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(moved));
}

// The code may be full pinyin or double pinyin, and the number of characters in the text helps to
// decide. If the typed split has 3 syllables and the converted one 2, a two-character text takes
// the converted split; if the converted one has 4, neither fits and the typed split stays.
std::string delete_key(const std::string& code, const std::string& text, const shuangpin::ShuangpinLayout& layout) {
    const std::vector<std::string> typed = first_split(code);
    const std::string converted = shuangpin_text::to_quanpin_letters(code, layout);
    const std::size_t characters = schemes::utf8_code_point_count(text);
    // The last condition rejects a typed split whose letters were altered by typo repair, as it no
    // longer spells what was typed.
    const bool keep_typed = !typed.empty() &&
                            (typed.size() == characters || first_split(converted).size() != characters) &&
                            app::join_strings(typed, "") == pinyin::strip_apostrophes(code);
    const std::vector<std::string> split = keep_typed ? typed : first_split(converted);
    return split.empty() ? std::string() : filed_key(split);
}

// Here the typed split wins whenever it spells the code exactly in valid syllables. The character
// count does not choose the reading, it only shortens the result.
std::string promote_key(const std::string& code, const std::string& text, const shuangpin::ShuangpinLayout& layout) {
    const std::vector<std::string> typed = first_split(code);
    const bool already_full = !typed.empty() && pinyin::all_valid_syllables(typed) &&
                              app::join_strings(typed, "") == pinyin::strip_apostrophes(code);
    std::vector<std::string> split =
        already_full ? typed : first_split(shuangpin_text::to_quanpin_letters(code, layout));
    if (split.empty()) return {};
    const std::size_t characters = schemes::utf8_code_point_count(text);
    // A text shorter than the code is filed under its leading syllables: two characters out of
    // three syllables keep the first two. A longer text leaves the split as it is.
    if (characters < split.size()) split.resize(characters);
    return filed_key(split);
}

}  // namespace quanpin
