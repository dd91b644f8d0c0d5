#pragma once
// The full-pinyin engine: a full-pinyin request in, its ranked candidates out, with the help
// codes of full pinyin and the word edits of full-pinyin input.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogues/helpcode_schemas.h"
#include "engine/dictionaries/quanpin_dictionary.h"
#include "engine/schemes/query_request.h"
#include "engine/schemes/word_item.h"
#include "engine/userdict/runtime_directories.h"

namespace quanpin {

// The typo repair kinds a request asks for: transpositions (1) and keyboard neighbours (2),
// and with either, omitted (4) and extra (8) letters. 0, 13, 14 or 15.
std::uint32_t typo_correction_mask(const schemes::QueryRequest& request);

// Words whose first character's help letter is `code` first, then those whose last character's
// is, then the rest, each group in its order. A code that is not one letter changes nothing.
std::vector<schemes::WordItem> rank_by_helpcode(const std::vector<schemes::WordItem>& candidates,
                                                const std::string& code, const helpcode::HelpcodeTable& table);
// Two help letters keep the words that take both; one reorders them as above; any other code
// changes nothing. A null table matches nothing.
std::vector<schemes::WordItem> apply_helpcode(std::vector<schemes::WordItem> candidates, const std::string& code,
                                              const helpcode::HelpcodeTable& table);

class QuanpinEngine {
public:
    // Opens orvel.db of the dictionary folder and the help-code table of the current schema
    // from the resource folder (an unknown or unreadable one gives an empty table).
    explicit QuanpinEngine(user_dictionary::RuntimeDirectories directories);
    QuanpinEngine(const QuanpinEngine&) = delete;
    QuanpinEngine& operator=(const QuanpinEngine&) = delete;

    std::vector<schemes::WordItem> query(const schemes::QueryRequest& request);
    std::optional<schemes::WordItem> find_word(const std::string& code, const std::string& text);
    // Word edits of full-pinyin input: 0 done, -1 refused or failed. add_user_word takes syllables
    // joined with apostrophes (the input session's own engine adds words that way).
    int add_word(std::string code, std::string text);
    int add_user_word(std::string pinyin, std::string text);
    int delete_word(std::string code, std::string text);
    int promote_word(std::string code, std::string text);
    int adjust_word(const std::string& code, const std::string& text, std::int32_t kind);
    int adjust_word_in_query(const schemes::QueryRequest& request, const std::string& text, std::int32_t kind);

    // How many trailing capitals of the request are help letters: 0 unless help codes are on
    // and the table has codes to match them against.
    int help_letters(const schemes::QueryRequest& request) const;
    // The letter of a full-pinyin query whose first syllable is one letter; "" otherwise, and
    // when the input ends in help letters.
    std::string single_letter_input(const schemes::QueryRequest& request) const;
    // The list holds the letter's full first page, so more of its entries exist.
    bool can_expand_single_letter(const schemes::QueryRequest& request,
                                  const std::vector<schemes::WordItem>& candidates) const;
    bool expand_single_letter(const schemes::QueryRequest& request, std::vector<schemes::WordItem>& candidates);

    void clear_caches() { dictionary_.clear_caches(); }
    void clear_candidate_cache() { dictionary_.clear_candidate_cache(); }
    void set_helpcode_table(helpcode::HelpcodeTable table);
    const helpcode::HelpcodeTable& helpcode_table() const { return helpcode_table_; }
    // The table can match typed help letters.
    bool has_help_codes() const { return helpcode::has_codes(helpcode_table_); }

    QuanpinDictionary& dictionary() { return dictionary_; }

private:
    QuanpinDictionary dictionary_;
    helpcode::HelpcodeTable helpcode_table_;
};

}  // namespace quanpin
