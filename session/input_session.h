#pragma once
// The one interface through which request handling and candidate assembly drive the input
// engine. Callers hold the current session as std::shared_ptr<IInputSession>; every call comes
// from the candidate lifecycle worker, one task at a time, so implementations need no lock.
// Text is UTF-8; carets and offsets are byte offsets into the input text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/schemes/word_item.h"
#include "session/session_records.h"

namespace session {

class IInputSession {
public:
    virtual ~IInputSession() = default;

    // Entering or leaving the IPA input mode resets the composition.
    virtual void set_ipa_mode(bool /*on*/) {}
    // Re-reads the engine options, feeds the key and rebuilds the candidates.
    virtual void on_key(std::uint32_t virtual_key, std::uint32_t modifiers, std::uint16_t character) = 0;
    // Re-reads the engine options, then applies pending text or re-evaluates the composition.
    virtual void requery() = 0;
    virtual schemes::SchemeType scheme_type() const = 0;
    virtual void switch_scheme(schemes::SchemeType type) = 0;
    // Drops pending texts, the composition and the candidate lists.
    virtual void reset() = 0;
    virtual void clear_caches() = 0;
    virtual void clear_candidate_caches() = 0;
    // The list in force: the IPA-mode list, the list for the text before the caret, or the
    // engine's list. Valid until the next call on the session.
    virtual const std::vector<schemes::WordItem>& candidates() const = 0;
    virtual bool can_expand_single_letter() = 0;
    virtual bool expand_single_letter() = 0;
    // "(code)" for the word under the help-code table in force, or "".
    virtual std::string help_code_hint(const std::string& word, bool uppercase_all) = 0;
    virtual std::optional<schemes::WordItem> find_word(const std::string& /*code*/,
                                                       const std::string& /*text*/) {
        return std::nullopt;
    }
    virtual std::vector<schemes::WordItem> radical_candidates(const std::string& /*query*/) { return {}; }

    // Composition texts; in IPA mode the first five give the IPA text as typed.
    virtual const std::string& composition() const = 0;  // lower case
    virtual const std::string& input_text() const = 0;   // as typed
    virtual const std::string& query_text() const = 0;   // letters without help code
    virtual const std::string& pinyin_text() const = 0;
    virtual std::string preedit() = 0;
    // Double pinyin only: (preedit shown as keys, preedit shown as full pinyin).
    virtual std::pair<std::string, std::string> shuangpin_preedit_pair() { return {}; }
    // Byte offsets where the syllable segments of the input text begin, from 0.
    virtual std::vector<std::size_t> segment_offsets() = 0;
    virtual std::string code_copy() const = 0;

    virtual bool is_valid_input() const = 0;
    virtual bool could_be_pinyin() const = 0;
    virtual bool wubi_unique_full_code() const = 0;
    virtual bool wubi_has_full_code() const = 0;
    virtual bool has_trailing_help_code() const = 0;
    // Asked before a help-code key changes the composition at this position.
    virtual bool accepts_separator(std::size_t /*position*/) { return false; }
    virtual bool can_split_at(std::size_t /*position*/) { return false; }
    virtual bool can_add_help_code(std::size_t /*position*/) { return false; }
    virtual bool has_segment_choice() const { return false; }
    virtual std::vector<schemes::WordItem> choice_candidates() { return {}; }
    // The text committed before the composition: sentence context for the next query.
    virtual void set_preceding_text(std::string /*text*/) {}

    // Pending texts applied by the next requery().
    virtual void set_raw_text(const std::string& text) = 0;
    virtual void set_converted_text(const std::string& text) = 0;
    virtual void set_keep_raw_text(bool /*keep*/) {}
    // The client's caret; an empty optional when it reported none.
    virtual void set_caret(std::optional<std::size_t> caret) = 0;
    // The caret moved to a syllable boundary; the input length without a caret.
    virtual std::size_t caret_position() const = 0;
    virtual std::string text_after_caret() const = 0;

    // Word edits: 0 done, -1 refused.
    virtual int add_word(std::string code, std::string text) = 0;
    virtual int add_pinyin_word(std::string pinyin, std::string text) = 0;
    virtual int delete_word(std::string code, std::string text, schemes::SchemeType word_scheme) = 0;
    virtual int adjust_word(const std::string& code, const std::string& text, int kind) = 0;

    // Consumes a chosen candidate (its key, text, pinyin and source scheme).
    virtual SelectionResult select_candidate(const std::string& key, const std::string& text,
                                             const std::string& pinyin, schemes::SchemeType source) = 0;
    virtual CompositionSnapshot composition_snapshot() const = 0;
    // Empty in IPA mode and whenever no asynchronous result may join the composition.
    virtual std::optional<SessionStateToken> state_token() const = 0;
    // Adds a late cloud (kind 2) or AI (kind 3) text while the session still matches the token;
    // true when the text is then a candidate of that kind.
    virtual bool insert_async_candidate(const SessionStateToken& token, std::string text, int kind) = 0;
    virtual MergedSelection merge_partial_selection(const std::string& earlier_source_pinyin,
                                                    const std::string& earlier_selected_text,
                                                    const std::string& candidate_text,
                                                    const SelectionResult& selection) = 0;

protected:
    IInputSession() = default;
    IInputSession(const IInputSession&) = default;
    IInputSession& operator=(const IInputSession&) = default;
};

}  // namespace session
