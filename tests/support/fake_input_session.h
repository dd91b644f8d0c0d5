/*
 * Answers session calls from public fields that a test fills in and notes calls in other public
 * fields, with almost no logic between the two. Typed keys, when enabled, extend the input alone;
 * a raw text that is set reaches the input and the composition only at the next requery. The other
 * texts, such as the preedit and the pinyin, stay as the test left them, so a test must set each
 * one that the code under test will read.
 */
#pragma once
// An input session whose texts, candidates and answers a test sets directly, which records what
// it was told, and which can be made to throw from on_key. For code above the session (request
// handling, candidate assembly) that must be tested without an engine.

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "session/input_session.h"

namespace testsupport {

// The records last as long as the object: neither reset() nor any other method clears them, so a
// test that wants to count from some point has to clear them itself.
class FakeInputSession final : public session::IInputSession {
public:
    schemes::SchemeType scheme = schemes::SchemeType::Quanpin;
    // Separate from the input: typing does not touch it, and the composition snapshot reports it
    // as the code.
    std::string composition_text;
    std::string input;
    std::string query;
    std::string pinyin;
    std::string preedit_text;
    std::vector<std::size_t> segments;
    std::vector<schemes::WordItem> list;
    // While it is npos the caret follows the end of the input as that grows.
    std::size_t caret = std::string::npos;  // npos: no caret set, the input length
    bool answer = true;                     // of the position tests
    bool valid_input = true;
    bool reads_as_pinyin = true;
    bool trailing_help_code = false;
    // While unset, async candidates are refused.
    std::optional<session::SessionStateToken> token;
    bool throw_on_key = false;
    bool single_letter_expandable = false;  // can_expand_single_letter()
    // The longer series expand_single_letter() puts in place of the list; none: nothing to expand.
    std::optional<std::vector<schemes::WordItem>> longer_series;
    std::optional<std::string> code;                     // code_copy(); the composition when unset
    std::pair<std::string, std::string> shuangpin_pair;  // shuangpin_preedit_pair()
    std::vector<schemes::WordItem> radicals;             // radical_candidates(), whatever the query
    bool types_keys = false;  // on_key appends printable characters to the input, as typing does
    // What select_candidate answers and does; nothing chosen changes the input when unset.
    std::function<session::SelectionResult(FakeInputSession& self, const std::string& text)> on_select;
    session::MergedSelection merged;  // merge_partial_selection()

    // What the session was told.
    std::vector<std::uint32_t> keys;
    std::vector<std::uint16_t> characters;  // of the keys, in order
    std::vector<std::string> selected;      // texts chosen through select_candidate
    std::vector<std::pair<std::string, std::string>> deleted_words;  // (code, text)
    int merges = 0;
    // Keeps 99 until one of the position questions is asked.
    std::size_t asked_at = 99;  // the position last asked about
    int requeries = 0;
    int resets = 0;
    int cache_clears = 0;
    int candidate_cache_clears = 0;
    std::vector<std::pair<std::string, std::string>> added_words;         // (code, text)
    std::vector<std::pair<std::string, std::string>> added_pinyin_words;  // (pinyin, text)
    // Optional, so that a call with an empty text, or with false for the flag below, differs from
    // no call at all.
    std::optional<std::string> raw_text_set;
    std::optional<std::string> converted_text_set;
    std::optional<bool> keep_raw_text_set;
    // One entry per call; an empty entry is a call that took the caret away.
    std::vector<std::optional<std::size_t>> carets_set;
    bool ipa_mode = false;
    int ipa_mode_calls = 0;
    std::vector<std::string> preceding_texts;  // every set_preceding_text, in order
    std::vector<std::string> radical_queries;

    // Records the key before it can throw, so a test still sees the key that failed. With
    // types_keys on, characters from 0x20 to 0x7E are appended at the end of the input wherever
    // the caret is; others, such as backspace (0x08), are recorded but remove nothing.
    void on_key(std::uint32_t virtual_key, std::uint32_t, std::uint16_t character) override {
        keys.push_back(virtual_key);
        characters.push_back(character);
        if (throw_on_key) throw std::runtime_error("dictionary unavailable");
        if (types_keys && character >= 0x20 && character < 0x7F) input += static_cast<char>(character);
    }
    void set_ipa_mode(bool on) override {
        ipa_mode = on;
        ++ipa_mode_calls;
    }
    // Applies the raw text here and not when it is set. The text is kept, so each later requery
    // puts it back and drops what was typed since: with "ni" set, an input of "nih" returns to
    // "ni".
    void requery() override {
        ++requeries;
        if (raw_text_set) input = composition_text = *raw_text_set;
    }
    schemes::SchemeType scheme_type() const override { return scheme; }
    void switch_scheme(schemes::SchemeType type) override { scheme = type; }
    // Clears what was typed and the list, but leaves the caret, the token, the other texts and the
    // raw text waiting for a requery.
    void reset() override {
        ++resets;
        input.clear();
        composition_text.clear();
        list.clear();
    }
    void clear_caches() override { ++cache_clears; }
    void clear_candidate_caches() override { ++candidate_cache_clears; }
    // A reference to the live list: an expansion, an async insert or a reset changes what the
    // caller sees through it.
    const std::vector<schemes::WordItem>& candidates() const override { return list; }
    bool can_expand_single_letter() override { return single_letter_expandable; }
    // Hands the longer series over once. The exchange leaves the field empty, so a second call
    // returns false and keeps the list. It does not look at single_letter_expandable, which a test
    // sets separately.
    bool expand_single_letter() override {
        if (!longer_series) return false;
        list = *std::exchange(longer_series, std::nullopt);
        return true;
    }
    std::string help_code_hint(const std::string&, bool) override { return {}; }
    // The parameter hides the field named query, which stays as the test set it.
    std::vector<schemes::WordItem> radical_candidates(const std::string& query) override {
        radical_queries.push_back(query);
        return radicals;
    }

    const std::string& composition() const override { return composition_text; }
    const std::string& input_text() const override { return input; }
    const std::string& query_text() const override { return query; }
    const std::string& pinyin_text() const override { return pinyin; }
    std::string preedit() override { return preedit_text; }
    std::pair<std::string, std::string> shuangpin_preedit_pair() override { return shuangpin_pair; }
    std::vector<std::size_t> segment_offsets() override { return segments; }
    std::string code_copy() const override { return code ? *code : composition_text; }

    bool is_valid_input() const override { return valid_input; }
    bool could_be_pinyin() const override { return reads_as_pinyin; }
    bool wubi_unique_full_code() const override { return false; }
    bool wubi_has_full_code() const override { return false; }
    bool has_trailing_help_code() const override { return trailing_help_code; }
    bool accepts_separator(std::size_t position) override { return ask(position); }
    bool can_split_at(std::size_t position) override { return ask(position); }
    bool can_add_help_code(std::size_t position) override { return ask(position); }

    void set_preceding_text(std::string text) override { preceding_texts.push_back(std::move(text)); }
    void set_raw_text(const std::string& text) override { raw_text_set = text; }
    void set_converted_text(const std::string& text) override { converted_text_set = text; }
    void set_keep_raw_text(bool keep) override { keep_raw_text_set = keep; }
    // No position turns into npos, which puts the caret back at the end of the input.
    void set_caret(std::optional<std::size_t> position) override {
        carets_set.push_back(position);
        caret = position ? *position : std::string::npos;
    }
    // Not limited to the input: a caret of 3 is still reported as 3 after reset() has emptied it.
    std::size_t caret_position() const override { return caret == std::string::npos ? input.size() : caret; }
    // The limit keeps substr from throwing when the caret lies past the end. For "nihao" a caret
    // of 2 gives "hao", and one of 9 gives an empty text.
    std::string text_after_caret() const override { return input.substr(std::min(caret_position(), input.size())); }

    int add_word(std::string code, std::string text) override {
        added_words.emplace_back(std::move(code), std::move(text));
        return 0;
    }
    int add_pinyin_word(std::string pinyin_text, std::string text) override {
        added_pinyin_words.emplace_back(std::move(pinyin_text), std::move(text));
        return 0;
    }
    int delete_word(std::string code, std::string text, schemes::SchemeType) override {
        deleted_words.emplace_back(std::move(code), std::move(text));
        return 0;
    }
    // Leaves no record, unlike the functions above that add and delete words.
    int adjust_word(const std::string&, const std::string&, int) override { return 0; }

    // Records the text first and then runs the hook. The hook gets the session itself, so it can
    // change the input or the list as part of the choice. Without a hook the result is a default
    // one.
    session::SelectionResult select_candidate(const std::string&, const std::string& text, const std::string&,
                                              schemes::SchemeType) override {
        selected.push_back(text);
        return on_select ? on_select(*this, text) : session::SelectionResult{};
    }
    // Takes the code from the composition even when the code field is set; that field changes
    // code_copy() alone.
    session::CompositionSnapshot composition_snapshot() const override {
        return {.reads_as_pinyin = reads_as_pinyin, .pinyin = pinyin, .input = input, .code = composition_text};
    }
    std::optional<session::SessionStateToken> state_token() const override { return token; }
    // Takes the text as a candidate of that kind while the token matches.
    bool insert_async_candidate(const session::SessionStateToken& asked, std::string text, int kind) override {
        // A result for an older state is refused and the list stays as it is.
        if (!token || !(*token == asked)) return false;
        schemes::WordItem item;
        item.text = std::move(text);
        item.kind = kind;
        // Puts the item second, behind the first candidate: a, b becomes a, item, b. In an empty
        // list the offset is 0 and the item comes first.
        list.insert(list.begin() + std::min<std::size_t>(1, list.size()), std::move(item));
        return true;
    }
    // Ignores its arguments and returns what the test prepared; only the number of calls is kept.
    session::MergedSelection merge_partial_selection(const std::string&, const std::string&, const std::string&,
                                                     const session::SelectionResult&) override {
        ++merges;
        return merged;
    }

private:
    // Shared by the three position questions, so they all give the same answer and asked_at does
    // not tell which one was asked.
    bool ask(std::size_t position) {
        asked_at = position;
        return answer;
    }
};

}  // namespace testsupport
