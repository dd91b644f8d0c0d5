#pragma once
// The candidate provider of full and double pinyin: one engine for each, chosen by the scheme
// type of every call, and every candidate it hands out stamped with the scheme it came from.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogues/shuangpin_layout.h"
#include "engine/decoders/candidate_provider.h"
#include "engine/dictionaries/quanpin_engine.h"
#include "engine/dictionaries/shuangpin_engine.h"
#include "engine/userdict/runtime_directories.h"

namespace quanpin {

class PinyinCandidateProvider final : public decoders::ICandidateProvider {
public:
    // The layout is fixed for the provider's life.
    PinyinCandidateProvider(const shuangpin::ShuangpinLayout& layout, user_dictionary::RuntimeDirectories directories);

    // Other scheme types get an empty list; a request without letters reaches no engine.
    std::vector<schemes::WordItem> query(const schemes::QueryRequest& request) override;
    // The word edits treat any type but double pinyin as full pinyin.
    std::optional<schemes::WordItem> find_word(schemes::SchemeType scheme_type, const std::string& code,
                                               const std::string& text) override;
    void clear_caches() override;
    int add_word(schemes::SchemeType scheme_type, std::string code, std::string text) override;
    int promote_word(schemes::SchemeType scheme_type, std::string code, std::string text) override;
    int delete_word(schemes::SchemeType scheme_type, std::string code, std::string text) override;
    int adjust_word(schemes::SchemeType scheme_type, const std::string& code, const std::string& text,
                    int kind) override;
    // -1 for a scheme other than full or double pinyin.
    int adjust_word_in_query(const schemes::QueryRequest& request, const std::string& text, int kind) override;

    // Replaces a full first page of a lone letter by all its entries; on true every item of the
    // list, old and new, carries the request's scheme.
    bool expand_single_letter(const schemes::QueryRequest& request, std::vector<schemes::WordItem>& candidates);
    // A lone letter whose list holds its full first page, so more of its entries exist.
    bool can_expand_single_letter(const schemes::QueryRequest& request,
                                  const std::vector<schemes::WordItem>& candidates) const;
    // Finished lists only; words, memos and resolver caches stay.
    void clear_candidate_caches();
    // Double pinyin only: true when a request typed with direct help codes was rewritten.
    bool resolve_direct_helpcode(schemes::QueryRequest& request);
    // A new help-code schema: both engines take the table and drop what they cached under the old.
    void set_helpcode_table(const helpcode::HelpcodeTable& table);
    // The scheme's engine has a table that can match typed help letters; false for other schemes.
    bool has_help_codes(schemes::SchemeType scheme_type) const;

    QuanpinEngine& quanpin_engine() { return quanpin_; }
    shuangpin::ShuangpinEngine& shuangpin_engine() { return shuangpin_; }
    const shuangpin::ShuangpinLayout& layout() const { return layout_; }

private:
    shuangpin::ShuangpinLayout layout_;
    QuanpinEngine quanpin_;
    shuangpin::ShuangpinEngine shuangpin_;
};

}  // namespace quanpin
