/*
 * Checks what a session answers when it leaves the interface's optional operations alone.
 * BareSession gives fixed answers to the abstract methods, and the one test calls the optional
 * ones through the interface, expecting empty, false or no-value results. The fixed text also
 * shows at the end that the optional setters changed nothing.
 */
#include "session/input_session.h"

#include <gtest/gtest.h>

namespace {

// Supplies only what the interface leaves abstract, so every default of the interface shows.
class BareSession final : public session::IInputSession {
public:
    void on_key(std::uint32_t, std::uint32_t, std::uint16_t) override {}
    void requery() override {}
    schemes::SchemeType scheme_type() const override { return schemes::SchemeType::Quanpin; }
    void switch_scheme(schemes::SchemeType) override {}
    void reset() override {}
    void clear_caches() override {}
    void clear_candidate_caches() override {}
    // Callers get a reference, so the list has to be a member that lives as long as the session;
    // it stays empty throughout.
    const std::vector<schemes::WordItem>& candidates() const override { return list_; }
    bool can_expand_single_letter() override { return false; }
    bool expand_single_letter() override { return false; }
    std::string help_code_hint(const std::string&, bool) override { return {}; }
    const std::string& composition() const override { return text_; }
    const std::string& input_text() const override { return text_; }
    const std::string& query_text() const override { return text_; }
    const std::string& pinyin_text() const override { return text_; }
    std::string preedit() override { return text_; }
    std::vector<std::size_t> segment_offsets() override { return {}; }
    std::string code_copy() const override { return text_; }
    bool is_valid_input() const override { return true; }
    bool could_be_pinyin() const override { return true; }
    bool wubi_unique_full_code() const override { return false; }
    bool wubi_has_full_code() const override { return false; }
    bool has_trailing_help_code() const override { return false; }
    void set_raw_text(const std::string&) override {}
    void set_converted_text(const std::string&) override {}
    void set_caret(std::optional<std::size_t>) override {}
    // With no caret reported the interface asks for the input length, here 5 for "nihao";
    // set_caret ignores its argument, so this holds after any call.
    std::size_t caret_position() const override { return text_.size(); }
    std::string text_after_caret() const override { return {}; }
    int add_word(std::string, std::string) override { return 0; }
    int add_pinyin_word(std::string, std::string) override { return 0; }
    int delete_word(std::string, std::string, schemes::SchemeType) override { return 0; }
    int adjust_word(const std::string&, const std::string&, int) override { return 0; }
    session::SelectionResult select_candidate(const std::string&, const std::string&, const std::string&,
                                              schemes::SchemeType) override {
        return {};
    }
    session::CompositionSnapshot composition_snapshot() const override { return {}; }
    std::optional<session::SessionStateToken> state_token() const override { return std::nullopt; }
    bool insert_async_candidate(const session::SessionStateToken&, std::string, int) override { return false; }
    session::MergedSelection merge_partial_selection(const std::string&, const std::string&, const std::string&,
                                                     const session::SelectionResult&) override {
        return {};
    }

private:
    std::vector<schemes::WordItem> list_;
    // Shared by the four text getters, which return references to it, and by the preedit and the
    // code copy.
    std::string text_ = "nihao";
};

TEST(InputSessionInterface, OptionalOperationsAnswerNothingByDefault) {
    BareSession bare;
    session::IInputSession& s = bare;
    // The three setters have empty default bodies; that they leave the composition alone is
    // checked by the last expectation.
    s.set_ipa_mode(true);
    s.set_preceding_text("你好");
    s.set_keep_raw_text(true);
    EXPECT_FALSE(s.find_word("nihao", "你好").has_value());
    EXPECT_TRUE(s.radical_candidates("mu").empty());
    EXPECT_TRUE(s.choice_candidates().empty());
    // The default is a pair of two empty strings, not a missing value, so callers can read both
    // halves without a check.
    EXPECT_EQ(s.shuangpin_preedit_pair(), (std::pair<std::string, std::string>{}));
    // Byte positions in "nihao": its start, the boundary after "ni", a place inside "hao" and the
    // end. The refusal must not depend on where the key is pressed.
    for (std::size_t position : {0u, 2u, 4u, 5u}) {
        EXPECT_FALSE(s.accepts_separator(position)) << position;
        EXPECT_FALSE(s.can_split_at(position)) << position;
        EXPECT_FALSE(s.can_add_help_code(position)) << position;
    }
    EXPECT_FALSE(s.has_segment_choice());
    EXPECT_EQ(s.composition(), "nihao");
}

}  // namespace
