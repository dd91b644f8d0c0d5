#pragma once
// The engine-side session of one user: its engine with the installed scheme, the query and the
// engine list, and around it what the input-session interface needs beyond the engine: the
// client's caret and the list for the text before it, the pending texts of a requery, the IPA
// input mode with its own text and list, the help-code switches copied from the settings, and
// the serial and revision that identify a composition for late asynchronous results.
// Carets and offsets are byte offsets into the input text.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalogues/helpcode_schemas.h"
#include "catalogues/shuangpin_layout.h"
#include "engine/schemes/word_item.h"
#include "engine/userdict/runtime_directories.h"
#include "session/session_engine.h"
#include "session/session_records.h"
#include "session/session_resources.h"

namespace quanpin {
class QuanpinEngine;
}

namespace tarnwick {

class InputSession {
public:
    InputSession(schemes::SchemeType type, const shuangpin::ShuangpinLayout& layout,
                 user_dictionary::RuntimeDirectories&& directories);
    // With providers of the caller's choosing (tests).
    InputSession(schemes::SchemeType type, const shuangpin::ShuangpinLayout& layout,
                 user_dictionary::RuntimeDirectories&& directories, session::ProviderSet providers);
    ~InputSession();
    InputSession(const InputSession&) = delete;
    InputSession& operator=(const InputSession&) = delete;

    // ---- state and construction ----
    void reset();
    // A change resets the composition first; the same value changes nothing.
    void set_ipa_mode(bool on);
    void switch_scheme(schemes::SchemeType type);
    // Clamped to the editable text; nothing is rebuilt.
    void set_caret(std::optional<std::size_t> caret);
    // A caret inside the first syllable moves to its end, anywhere else back to the start of
    // its syllable; the input length without a caret.
    std::size_t caret_position() const;
    std::string text_after_caret() const;
    bool has_composition() const;
    schemes::SchemeType effective_scheme_type() const { return scheme_type(); }

    // Option setters: a changed value goes to the engine, the lists are rebuilt and the
    // revision grows, except where noted.
    void set_shuangpin_helpcode(bool on);
    void set_shuangpin_helpcode_direct(bool direct, bool uppercase_trigger);
    void set_mid_sentence_helpcode(bool on);
    void set_direct_helpcode(bool on);
    void set_direct_helpcode_keys(bool slash, bool uppercase);
    void set_mid_sentence_helpcode_uppercase(bool on);
    void set_quanpin_helpcode(bool on);
    // Rebuilds without a new revision.
    void set_typo_correction(std::uint32_t bits);
    // Requeries a Wubi composition outside the IPA mode; no rebuild or revision otherwise.
    void set_wubi_options(bool mixed_pinyin, bool z_wildcard);
    // False, with nothing changed, for a name that is not a help-code schema; errors of
    // loading the table pass to the caller.
    bool set_help_code_schema(const std::string& schema);
    void set_shuangpin_preedit_keys(bool on) { shuangpin_preedit_keys_ = on; }
    void set_fuzzy_options(std::uint32_t mask) { engine_.set_fuzzy_options(mask); }
    void set_sentence_options(const schemes::SentenceOptions& options) { engine_.set_sentence_options(options); }
    void set_preceding_text(std::string text) { engine_.set_preceding_text(std::move(text)); }

    // ---- candidate lists and asynchronous results ----
    // The IPA list in IPA mode, else the caret-prefix list while the caret stands inside the
    // input, else the engine's list.
    const std::vector<schemes::WordItem>& candidates() const;
    std::vector<schemes::WordItem> choice_candidates();
    void rebuild_candidates();
    void refresh_caret_candidates();
    void rebuild_ipa_candidates();
    std::optional<session::SessionStateToken> state_token() const;
    bool insert_async_candidate(const session::SessionStateToken& token, std::string text, int kind);

    // ---- help-code position tests ----
    bool accepts_separator(std::size_t position) const;
    bool can_split_at(std::size_t position) const;
    bool can_add_help_code(std::size_t position) const;
    bool has_segment_choice() const;

    // ---- keys and requery ----
    void on_key(std::uint32_t virtual_key, std::uint32_t modifiers, std::uint16_t character);
    // Applies pending text, else re-evaluates the composition under the options in force.
    void requery();
    void set_raw_text(const std::string& text);
    void set_converted_text(const std::string& text);
    void set_keep_raw_text(bool keep) { keep_raw_ = keep; }
    void apply_pending_text();
    void clear_pending_text();

    // ---- selection ----
    session::SelectionResult select_candidate(const std::string& key, const std::string& text,
                                              const std::string& pinyin, schemes::SchemeType source);
    static session::MergedSelection merge_partial_selection(const std::string& earlier_source_pinyin,
                                                            const std::string& earlier_selected_text,
                                                            const std::string& candidate_text,
                                                            const session::SelectionResult& selection);

    // ---- composition texts ----
    const std::string& composition() const;
    const std::string& input_text() const;
    const std::string& query_text() const;
    const std::string& pinyin_text() const;
    std::string preedit() const { return ipa_mode_ ? ipa_raw_ : session_preedit(shuangpin_preedit_keys_); }
    std::pair<std::string, std::string> shuangpin_preedit_pair() const;
    std::vector<std::size_t> segment_offsets() const;
    std::string code_copy() const { return engine_.request().letters; }
    // The preedit with double pinyin shown as keys (true) or as full pinyin (false).
    std::string session_preedit(bool shuangpin_as_keys) const;
    session::CompositionSnapshot composition_snapshot() const;
    bool has_trailing_help_code() const;

    // ---- tests, word edits, caches, caret ----
    schemes::SchemeType scheme_type() const { return engine_.scheme_type(); }
    bool is_valid_input() const;
    bool could_be_pinyin() const;
    bool wubi_unique_full_code() const;
    bool wubi_has_full_code() const;
    std::size_t count_wubi_candidates() const;
    std::optional<schemes::WordItem> find_word(std::string code, std::string text);
    int add_word(std::string code, std::string text);
    int add_pinyin_word(std::string pinyin, std::string text);
    int delete_word(std::string code, std::string text, schemes::SchemeType word_scheme);
    int adjust_word(std::string code, std::string text, int kind);
    void clear_caches();
    void clear_candidate_caches();
    std::string editable_text() const { return ipa_mode_ ? ipa_raw_ : input_text(); }
    std::size_t caret_offset() const;

    // ---- for the engine input session and tests ----
    session::SessionEngine& engine() { return engine_; }
    const session::SessionEngine& engine() const { return engine_; }
    session::SessionResources& resources() { return resources_; }
    const user_dictionary::RuntimeDirectories& directories() const { return directories_; }
    bool ipa_mode() const { return ipa_mode_; }
    std::uint64_t serial() const { return serial_; }
    std::uint64_t revision() const { return revision_; }
    bool caret_prefix_active() const { return caret_active_; }

private:
    // A changed option: rebuild the lists and start a new revision.
    void option_changed();
    // The steps of select_candidate for Japanese romaji, double pinyin, and full pinyin (with
    // Wubi input whose candidate came from another source); `request` is the query before it.
    void select_romaji_candidate(const schemes::QueryRequest& request, const std::string& key,
                                 session::SelectionResult& result);
    void select_shuangpin_candidate(const schemes::QueryRequest& request, const std::string& key,
                                    const std::string& text, session::SelectionResult& result);
    void select_quanpin_candidate(const schemes::QueryRequest& request, schemes::SchemeType type,
                                  const std::string& key, session::SelectionResult& result);

    std::optional<std::size_t> caret_;
    std::vector<schemes::WordItem> caret_list_;
    std::string caret_key_;
    bool caret_active_ = false;
    bool shuangpin_preedit_keys_ = true;
    std::unique_ptr<quanpin::QuanpinEngine> helper_engine_;
    std::string pending_raw_;
    std::string pending_converted_;
    bool has_raw_ = false;
    bool has_converted_ = false;
    bool keep_raw_ = false;
    user_dictionary::RuntimeDirectories directories_;
    session::SessionResources resources_;
    session::SessionEngine engine_;
    std::uint32_t typo_correction_ = 0;
    // The session's copies of the settings; the engine holds its own.
    session::HelpcodeSwitches switches_{.shuangpin_helpcode = true, .quanpin_helpcode = true};
    shuangpin::ShuangpinLayout layout_;
    bool ipa_mode_ = false;
    std::string ipa_raw_;
    std::vector<schemes::WordItem> ipa_list_;
    std::uint64_t serial_ = 0;
    std::uint64_t revision_ = 0;
};

}  // namespace tarnwick
