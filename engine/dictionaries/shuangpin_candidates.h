#pragma once
// The pieces of double-pinyin candidate generation that need no cache: the words of a run of
// key pairs and of one key, the ranking by an end-of-input help code, single-letter pages,
// the placing of pinned and late candidates, and the full-pinyin keys of word edits.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/sqlite_db.h"
#include "catalogues/helpcode_schemas.h"
#include "engine/schemes/word_item.h"

namespace shuangpin {
struct ShuangpinLayout;
}

namespace quanpin {

// The words whose reading is exactly the key pairs (apostrophe-separated), filed under the
// letters, best first. A failing look-up gives what was found before it.
std::vector<schemes::WordItem> pair_words(sqlite3* db, app::sqlite::StatementCache& statements,
                                          const shuangpin::ShuangpinLayout& layout, const std::string& letters,
                                          const std::string& pairs);
// The one-syllable entries that begin with the initial a key types, filed under the key.
std::vector<schemes::WordItem> letter_words(sqlite3* db, const shuangpin::ShuangpinLayout& layout,
                                            const std::string& letter, std::int64_t limit);
// Every (key, value) of the one-syllable tables, a to z.
std::vector<std::pair<std::string, std::string>> letter_rows(sqlite3* db);

// One help letter after the input: the candidates whose first (lower case) or last (upper
// case) character takes it, then the others matching at the other end; the rest apart.
struct HelpLetterRanking {
    std::vector<schemes::WordItem> matched;
    std::vector<schemes::WordItem> rest;
};
HelpLetterRanking rank_by_help_letter(const std::vector<schemes::WordItem>& base, char code,
                                      const helpcode::HelpcodeMap& codes);
// Two help letters: only the candidates that take both.
std::vector<schemes::WordItem> keep_help_pair(const std::vector<schemes::WordItem>& base, const std::string& code,
                                              const helpcode::HelpcodeMap& codes);

// A page of exactly `page` entries of the letter (kind 0, filed under it).
bool has_full_letter_page(const std::string& letter, const std::vector<schemes::WordItem>& list, std::size_t page);
// The letter's entries replaced, at the place of the first, by all of them; false when all
// are no more than those shown.
bool expand_letter_page(const std::string& letter, std::vector<schemes::WordItem>& list,
                        std::vector<schemes::WordItem> all);

// Puts a candidate of this kind and text into a shown list: pinned (2) and late (3) ones
// replace those of their kind; a text already there is not added again; a new one goes
// second, a late one third.
void place_candidate(std::vector<schemes::WordItem>& list, const std::string& key, const std::string& text,
                     std::int32_t kind);
// After a pinned candidate: the first late one moves to the third place.
void settle_late_candidate(std::vector<schemes::WordItem>& list);

// The full-pinyin key a delete or a promotion files the word under: a code that already reads
// as full pinyin stays, a double-pinyin one is converted. Empty when the code does not split.
std::string delete_key(const std::string& code, const std::string& text, const shuangpin::ShuangpinLayout& layout);
// Cut to one syllable per character when the text is shorter.
std::string promote_key(const std::string& code, const std::string& text, const shuangpin::ShuangpinLayout& layout);

}  // namespace quanpin
