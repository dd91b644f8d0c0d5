#pragma once
// The double-pinyin engine: a double-pinyin request in, its ranked candidates out. It decides
// how the typed keys are read (plain key pairs, pairs followed by one or two end help letters,
// or a help code the scheme already split off), adds the words of fuzzy spellings when fuzzy
// pinyin is on, and carries the word edits of double-pinyin input.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogues/helpcode_schemas.h"
#include "catalogues/shuangpin_layout.h"
#include "engine/dictionaries/shuangpin_dictionary.h"
#include "engine/schemes/query_request.h"
#include "engine/schemes/word_item.h"
#include "engine/userdict/runtime_directories.h"

namespace quanpin {
class QuanpinDictionary;
}

namespace shuangpin {

// An input read as key pairs followed by end help letters.
struct HelpcodeSplit {
    std::string base;          // the input without the help letters, apostrophes kept
    std::string base_letters;  // base without apostrophes
    std::string base_pairs;    // base regrouped into key pairs
    std::string code;          // one or two help letters
};

class ShuangpinEngine {
public:
    ShuangpinEngine(const ShuangpinLayout& layout, user_dictionary::RuntimeDirectories directories);
    ~ShuangpinEngine();
    ShuangpinEngine(const ShuangpinEngine&) = delete;
    ShuangpinEngine& operator=(const ShuangpinEngine&) = delete;

    std::vector<schemes::WordItem> query(const schemes::QueryRequest& request);
    std::optional<schemes::WordItem> find_word(const std::string& code, const std::string& text);
    // Word edits of double-pinyin input: 0 done, -1 refused or failed.
    int add_word(std::string code, std::string text);
    int delete_word(std::string code, std::string text);
    int promote_word(std::string code, std::string text);
    int adjust_word(const std::string& code, const std::string& text, std::int32_t kind);
    int adjust_word_with_helpcode(const std::string& input, const std::string& text, std::int32_t kind,
                                  const std::string& helpcode);

    // The lone key a double-pinyin input starts with ("" when its first pair is complete, and
    // for any other scheme).
    std::string single_letter_key(const schemes::QueryRequest& request) const;
    bool can_expand_single_letter(const schemes::QueryRequest& request,
                                  const std::vector<schemes::WordItem>& candidates) const;
    bool expand_single_letter(const schemes::QueryRequest& request, std::vector<schemes::WordItem>& candidates);

    void clear_caches();
    void clear_candidate_caches();
    // Rewrites a request typed with direct help codes; false when it was left alone. Sets
    // neither the context nor the filters of the dictionary.
    bool resolve_direct_helpcode(schemes::QueryRequest& request);
    // The schema changed: the engine and its dictionary take the table; the dictionary's caches go.
    void set_helpcode_table(helpcode::HelpcodeTable table);

    // The table of matching has codes: without them typed help letters would fail every
    // candidate, so the input is read as the letters it is.
    bool has_help_codes() const { return helpcode::has_codes(table_for_matching()); }
    // The request may end in help letters: the end help code is on and the table has codes.
    bool reads_trailing_helpcode(const schemes::QueryRequest& request) const {
        return request.trailing_helpcode && has_help_codes();
    }

    // Trailing help letters read off the input: two after valid pairs (with a capital among
    // them), or one after an even run of aligned pairs.
    std::optional<HelpcodeSplit> split_trailing_pair(const std::string& input, const std::string& source) const;
    std::optional<HelpcodeSplit> split_trailing_letter(const std::string& input,
                                                       const std::string& source_letters) const;

    // Words of the fuzzy spellings of the typed pairs, filed under them, filtered or ranked by
    // the help code, merged into the list. A mask of 0 returns the list untouched.
    std::vector<schemes::WordItem> fuzzy_supplement(std::vector<schemes::WordItem> list, const std::string& pairs,
                                                    std::uint32_t mask, const std::string& code);

    ShuangpinDictionary& dictionary() { return dictionary_; }
    const ShuangpinLayout& layout() const { return layout_; }
    const helpcode::HelpcodeTable& helpcode_table() const { return helpcode_table_; }
    // The full-pinyin dictionary of fuzzy spellings, made on the first query with a fuzzy mask.
    quanpin::QuanpinDictionary* quanpin_fallback() const { return quanpin_fallback_.get(); }

private:
    std::vector<schemes::WordItem> query_candidates(const schemes::QueryRequest& request);
    std::vector<schemes::WordItem> series_for_input(const std::string& input);
    std::vector<schemes::WordItem> series_with_split(const HelpcodeSplit& split, const schemes::QueryRequest& request);
    // The engine's own table, else the thread's table of the current schema.
    helpcode::HelpcodeTable table_for_matching() const;
    HelpcodeSplit split_at(const std::string& input, std::size_t help_letters) const;

    ShuangpinLayout layout_;
    ShuangpinDictionary dictionary_;
    std::unique_ptr<quanpin::QuanpinDictionary> quanpin_fallback_;
    user_dictionary::RuntimeDirectories directories_;
    helpcode::HelpcodeTable helpcode_table_;
};

}  // namespace shuangpin
