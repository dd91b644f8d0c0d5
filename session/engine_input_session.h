/*
 * Puts an engine session behind the IInputSession interface. Most calls pass straight through and
 * neither read nor push options, so a settings change reaches them only after the next key,
 * requery or scheme switch. The exceptions are the three position tests, which ask the options
 * source themselves, and the hints and radical lookups, which work from tables rather than from
 * the session. Copies of the directories, the options source and the current help-code table live
 * beside the session for these.
 */
#pragma once
// The input session request handling drives: one engine-side session, the engine options copied
// in from the settings before every key, requery and scheme switch, and the operations that
// need the settings or a help-code table of their own.

#include <functional>
#include <memory>

#include "app/data_paths.h"
#include "catalogues/helpcode_schemas.h"
#include "catalogues/shuangpin_layout.h"
#include "session/engine_options.h"
#include "session/input_session.h"
#include "session/session_state.h"

namespace session {

// Holds its engine session by value, so references handed out by the accessors are good for no
// longer than this object.
class EngineInputSession final : public IInputSession {
public:
    // Where the options come from; the default reads the settings in force.
    using OptionsSource = std::function<EngineOptions()>;

    // Opens the providers over the data folder and applies the options once.
    EngineInputSession(schemes::SchemeType type, const app::DataPaths& data,
                       const shuangpin::ShuangpinLayout& layout = shuangpin::xiaohe_layout(),
                       OptionsSource options = {});
    // With providers of the caller's choosing (tests).
    EngineInputSession(schemes::SchemeType type, const app::DataPaths& data, const shuangpin::ShuangpinLayout& layout,
                       OptionsSource options, ProviderSet providers);
    ~EngineInputSession() override;

    // Pushes the options into the session: the help-code table of the scheme's schema when the
    // schema changed, the switches (each rebuilding only when it changed), fuzzy pinyin, the
    // sentence options, the double-pinyin preedit form and the Wubi options.
    void apply_engine_options();

    // Passed on without pushing options or starting a query here.
    void set_ipa_mode(bool on) override { session_.set_ipa_mode(on); }
    void on_key(std::uint32_t virtual_key, std::uint32_t modifiers, std::uint16_t character) override;
    void requery() override;
    // The scheme the session reports as chosen. The help-code schema and the hints go by the
    // session's effective type instead.
    schemes::SchemeType scheme_type() const override { return session_.scheme_type(); }
    // Also loads the help-code table of the new scheme where its schema differs from the one in
    // use.
    void switch_scheme(schemes::SchemeType type) override;
    void reset() override;
    void clear_caches() override { session_.clear_caches(); }
    void clear_candidate_caches() override { session_.clear_candidate_caches(); }
    // Hands on a reference, not a copy; a caller that needs the list beyond the next key must copy
    // it.
    const std::vector<schemes::WordItem>& candidates() const override { return session_.candidates(); }
    // This call and the next go to the engine inside the session, not to the session's own
    // methods.
    bool can_expand_single_letter() override { return session_.engine().can_expand_single_letter(); }
    bool expand_single_letter() override { return session_.engine().expand_single_letter(); }
    // Empty outside the pinyin schemes and while no help-code table is loaded.
    std::string help_code_hint(const std::string& word, bool uppercase_all) override;
    std::optional<schemes::WordItem> find_word(const std::string& code, const std::string& text) override {
        return session_.find_word(code, text);
    }
    // Returns a list of its own with at most 50 entries; the session's candidates are left alone.
    std::vector<schemes::WordItem> radical_candidates(const std::string& query) override;

    const std::string& composition() const override { return session_.composition(); }
    const std::string& input_text() const override { return session_.input_text(); }
    const std::string& query_text() const override { return session_.query_text(); }
    const std::string& pinyin_text() const override { return session_.pinyin_text(); }
    std::string preedit() override { return session_.preedit(); }
    std::pair<std::string, std::string> shuangpin_preedit_pair() override { return session_.shuangpin_preedit_pair(); }
    std::vector<std::size_t> segment_offsets() override { return session_.segment_offsets(); }
    std::string code_copy() const override { return session_.code_copy(); }

    bool is_valid_input() const override { return session_.is_valid_input(); }
    bool could_be_pinyin() const override { return session_.could_be_pinyin(); }
    bool wubi_unique_full_code() const override { return session_.wubi_unique_full_code(); }
    bool wubi_has_full_code() const override { return session_.wubi_has_full_code(); }
    bool has_trailing_help_code() const override { return session_.has_trailing_help_code(); }
    // Each also asks the settings in force, whatever the session's own copies say.
    bool accepts_separator(std::size_t position) override;
    // Refused while help codes are typed directly, in either of the two direct forms, even if the
    // session would accept the position.
    bool can_split_at(std::size_t position) override;
    // The one position test that needs direct help codes switched on; the other two need them off.
    bool can_add_help_code(std::size_t position) override;
    bool has_segment_choice() const override { return session_.has_segment_choice(); }
    std::vector<schemes::WordItem> choice_candidates() override { return session_.choice_candidates(); }
    // Does not query by itself; the text is part of the request once the next key has been
    // handled.
    void set_preceding_text(std::string text) override { session_.set_preceding_text(std::move(text)); }

    // Takes effect at the following requery, not at once. A reset in between discards the text.
    void set_raw_text(const std::string& text) override { session_.set_raw_text(text); }
    void set_converted_text(const std::string& text) override { session_.set_converted_text(text); }
    void set_keep_raw_text(bool keep) override { session_.set_keep_raw_text(keep); }
    void set_caret(std::optional<std::size_t> caret) override { session_.set_caret(caret); }
    std::size_t caret_position() const override { return session_.caret_position(); }
    std::string text_after_caret() const override { return session_.text_after_caret(); }

    // The result of the word operations is the session's own code, handed back uninterpreted.
    int add_word(std::string code, std::string text) override {
        return session_.add_word(std::move(code), std::move(text));
    }
    int add_pinyin_word(std::string pinyin, std::string text) override {
        return session_.add_pinyin_word(std::move(pinyin), std::move(text));
    }
    // The caller names the scheme the word belongs to; it is not taken from the session's current
    // scheme.
    int delete_word(std::string code, std::string text, schemes::SchemeType word_scheme) override {
        return session_.delete_word(std::move(code), std::move(text), word_scheme);
    }
    int adjust_word(const std::string& code, const std::string& text, int kind) override {
        return session_.adjust_word(code, text, kind);
    }

    // As with deletion, `source` is the scheme given for the candidate, which need not be the
    // session's.
    SelectionResult select_candidate(const std::string& key, const std::string& text, const std::string& pinyin,
                                     schemes::SchemeType source) override {
        return session_.select_candidate(key, text, pinyin, source);
    }
    CompositionSnapshot composition_snapshot() const override { return session_.composition_snapshot(); }
    // First half of an asynchronous insertion: the token is taken here and handed back with the
    // text that arrives later. It may be absent, so test it before use.
    std::optional<SessionStateToken> state_token() const override { return session_.state_token(); }
    // Second half: the token says for which state the text was fetched. The answer is the
    // session's.
    bool insert_async_candidate(const SessionStateToken& token, std::string text, int kind) override {
        return session_.insert_async_candidate(token, std::move(text), kind);
    }
    // Called on the class, not on `session_`: the result depends on the four arguments alone,
    // whatever this session holds.
    MergedSelection merge_partial_selection(const std::string& earlier_source_pinyin,
                                            const std::string& earlier_selected_text,
                                            const std::string& candidate_text,
                                            const SelectionResult& selection) override {
        return tarnwick::InputSession::merge_partial_selection(earlier_source_pinyin, earlier_selected_text,
                                                               candidate_text, selection);
    }

    // Direct access past the options step. An option set through it lasts only until the next key,
    // requery or scheme switch pushes the options again.
    tarnwick::InputSession& engine_session() { return session_; }
    // The last name the session accepted, not the one in the settings; empty until a pinyin scheme
    // has loaded one.
    const std::string& help_code_schema() const { return help_code_schema_; }

private:
    app::DataPaths data_;
    // Must stay above `session_`, which is constructed from a copy of it.
    user_dictionary::RuntimeDirectories dirs_;
    // Never empty after construction: the constructors put the settings reader in place of a
    // missing source.
    OptionsSource options_;
    tarnwick::InputSession session_;
    // Changes only together with the table below, so the name describes the table the hints are
    // read from.
    std::string help_code_schema_;
    helpcode::HelpcodeTable help_code_table_;
};

}  // namespace session
