#pragma once
// The core every input session embeds: the three candidate providers side by side, the input
// scheme installed now, the query of the present composition and the engine's candidate list.
// Every change of the composition rebuilds the query from the scheme, stamps the engine's
// options into it and asks the provider of the query's scheme type.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogues/shuangpin_layout.h"
#include "engine/schemes/input_scheme.h"
#include "engine/schemes/query_request.h"
#include "engine/schemes/shuangpin_composition.h"
#include "engine/schemes/word_item.h"
#include "engine/userdict/runtime_directories.h"
#include "session/pinyin_provider.h"

namespace schemes {
class WubiScheme;
}

namespace session {

// One provider per scheme family, built once per session and kept across scheme switches.
class ProviderSet {
public:
    // The pinyin provider, the Wubi table of orvel.db and the Japanese dictionary, all under
    // the given folders.
    ProviderSet(const shuangpin::ShuangpinLayout& layout, user_dictionary::RuntimeDirectories&& directories);
    ProviderSet(std::unique_ptr<PinyinProvider> pinyin, std::unique_ptr<decoders::ICandidateProvider> wubi,
                std::unique_ptr<decoders::ICandidateProvider> japanese);

    // Throws std::runtime_error("Unknown scheme type.") outside the four schemes.
    decoders::ICandidateProvider& provider_for(schemes::SchemeType type);
    PinyinProvider& pinyin() { return *pinyin_; }
    const PinyinProvider& pinyin() const { return *pinyin_; }

    int add_word(schemes::SchemeType type, std::string code, std::string text);
    int promote_word(schemes::SchemeType type, std::string code, std::string text);
    int delete_word(schemes::SchemeType type, std::string code, std::string text);
    int adjust_word(schemes::SchemeType type, const std::string& code, const std::string& text, int kind);
    int adjust_word_for_query(const schemes::QueryRequest& request, const std::string& text, int kind);
    std::optional<schemes::WordItem> find_word(schemes::SchemeType type, const std::string& code,
                                               const std::string& text);
    void clear_caches(schemes::SchemeType type);

private:
    std::unique_ptr<PinyinProvider> pinyin_;
    std::unique_ptr<decoders::ICandidateProvider> wubi_;
    std::unique_ptr<decoders::ICandidateProvider> japanese_;
};

// The help-code switches as the engine holds them; the session copies them in from the
// settings. Values are those of a fresh engine.
struct HelpcodeSwitches {
    bool shuangpin_helpcode = false;
    bool shuangpin_helpcode_direct = true;
    bool helpcode_uppercase_trigger = false;
    bool mid_sentence_helpcode = false;
    bool direct_helpcode = false;
    bool direct_helpcode_slash = true;
    bool direct_helpcode_uppercase = false;
    bool mid_sentence_helpcode_uppercase = false;
    bool quanpin_helpcode = false;

    friend bool operator==(const HelpcodeSwitches&, const HelpcodeSwitches&) = default;
};

// Typo-correction bits: swapped letters and keyboard neighbours.
inline constexpr std::uint32_t kTypoTransposition = 1;
inline constexpr std::uint32_t kTypoNeighbor = 2;

class SessionEngine {
public:
    SessionEngine(schemes::SchemeType type, const shuangpin::ShuangpinLayout& layout,
                  user_dictionary::RuntimeDirectories&& directories);
    SessionEngine(schemes::SchemeType type, const shuangpin::ShuangpinLayout& layout, ProviderSet providers);

    // A fresh scheme of the type; throws std::runtime_error("Unknown scheme type.") otherwise.
    static std::unique_ptr<schemes::IInputScheme> make_scheme(schemes::SchemeType type,
                                                              const shuangpin::ShuangpinLayout& layout);

    // Installs a new scheme even of the same type, and empties composition, query and list.
    // An unknown type throws before anything changes.
    void switch_scheme(schemes::SchemeType type);
    void reset();
    void on_key(std::uint32_t virtual_key, std::uint32_t modifiers, std::uint16_t character);
    void refresh();
    // The candidates of a text under the installed scheme's type, leaving the session alone.
    std::vector<schemes::WordItem> query_for_text(const std::string& raw, const std::string& converted);
    // The list of a query whose mid-sentence help codes are set aside, else a copy of the list.
    std::vector<schemes::WordItem> choice_candidates();

    void set_scheme_text(const std::string& raw, const std::string& converted);
    // These act only while a scheme of their type is installed.
    void set_quanpin_text(const std::string& raw, const std::string& converted);
    void set_shuangpin_text(const std::string& raw, const std::string& converted);
    void set_japanese_text(const std::string& raw, const std::string& converted);
    void set_wubi_text(const std::string& raw, const std::string& converted, bool keep_raw);

    void clear_caches();
    void clear_candidate_caches();
    bool can_expand_single_letter() const;
    bool expand_single_letter();
    void resolve_direct_help_code(schemes::QueryRequest& request);

    // Setters store; the help-code ones re-bind an installed double-pinyin scheme. None of
    // them refreshes: the caller rebuilds.
    void set_shuangpin_helpcode(bool on);
    void set_shuangpin_helpcode_direct(bool direct, bool uppercase_trigger);
    void set_mid_sentence_helpcode(bool on);
    void set_mid_sentence_helpcode_uppercase(bool on);
    void set_direct_helpcode(bool on);
    void set_direct_helpcode_keys(bool slash, bool uppercase);
    void set_quanpin_helpcode(bool on);
    void set_typo_correction(std::uint32_t bits);
    void set_wubi_options(bool mixed_pinyin, bool z_wildcard);
    void set_fuzzy_options(std::uint32_t mask) { fuzzy_ = mask; }
    void set_sentence_options(const schemes::SentenceOptions& options) { sentence_options_ = options; }
    void set_preceding_text(std::string text) { preceding_text_ = std::move(text); }
    // The pinyin provider takes the table and drops its caches.
    void install_helpcode_table(helpcode::HelpcodeTable table);
    // Which upper-case letters open a help code, from the switches held now.
    shuangpin_text::UppercaseTriggers shuangpin_key_options() const;

    // Word edits: the provider's answer, 0 done.
    int add_word(std::string code, std::string text);
    int adjust_word(const std::string& code, const std::string& text, int kind);
    int adjust_word_in_query(const std::string& text, int kind);
    // Refreshes only when the provider took the text.
    int adjust_word_in_query_and_refresh(const std::string& text, int kind);
    int delete_word(schemes::SchemeType type, std::string code, std::string text);
    int promote_word(schemes::SchemeType type, std::string code, std::string text);
    std::optional<schemes::WordItem> find_word(schemes::SchemeType type, const std::string& code,
                                               const std::string& text);

    schemes::SchemeType scheme_type() const { return scheme_->scheme_type(); }
    const std::string& composition() const { return composition_; }
    const schemes::QueryRequest& request() const { return request_; }
    const std::vector<schemes::WordItem>& candidates() const { return candidates_; }
    const schemes::WubiScheme* wubi_scheme() const { return wubi_scheme_; }
    const HelpcodeSwitches& switches() const { return switches_; }
    std::uint32_t typo_correction() const { return typo_correction_; }
    std::uint32_t fuzzy_options() const { return fuzzy_; }
    const schemes::SentenceOptions& sentence_options() const { return sentence_options_; }
    const std::string& preceding_text() const { return preceding_text_; }
    bool wubi_mixed_pinyin() const { return wubi_mixed_pinyin_; }
    bool wubi_z_wildcard() const { return wubi_z_wildcard_; }
    // Typed help letters need codes to match; schemes without help codes are not asked. Without
    // codes, trailing capitals are letters like any other.
    bool help_table_has_codes(schemes::SchemeType type) const;

private:
    void bind_scheme();
    void bind_shuangpin_flags(schemes::IInputScheme& scheme) const;
    // Typo correction, and whether trailing capitals may be help letters.
    void apply_quanpin_options(schemes::IInputScheme& scheme) const;
    void fill_request_options(schemes::QueryRequest& request) const;
    // Stamps the engine's options into a scheme's query and resolves direct help codes; false
    // when the direct help code is on and the query is not valid.
    bool complete_request(schemes::QueryRequest& request);
    void merge_mixed_pinyin();
    void clear_composition();

    ProviderSet providers_;
    shuangpin::ShuangpinLayout layout_;
    std::unique_ptr<schemes::IInputScheme> scheme_;
    std::string composition_;
    schemes::QueryRequest request_;
    std::vector<schemes::WordItem> candidates_;
    HelpcodeSwitches switches_;
    std::uint32_t typo_correction_ = 0;
    std::uint32_t fuzzy_ = 0;  // tarnwick::FuzzyPinyinOptions mask
    schemes::SentenceOptions sentence_options_;
    std::string preceding_text_;
    bool wubi_mixed_pinyin_ = false;
    bool wubi_z_wildcard_ = false;
    schemes::WubiScheme* wubi_scheme_ = nullptr;  // the installed scheme when it is Wubi
};

}  // namespace session
