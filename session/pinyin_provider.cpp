/*
 * Forwards the session's pinyin operations to the engine's candidate provider. A call goes
 * straight to the one engine object the adapter owns, and the engine's result comes back
 * unchanged; nothing is checked, cached or locked on the way. The adapter class sits in the
 * unnamed namespace, so other code reaches it through make_pinyin_provider and sees only the
 * PinyinProvider interface.
 */
#include "session/pinyin_provider.h"

#include <utility>

#include "engine/dictionaries/pinyin_candidate_provider.h"

namespace session {
namespace {

using schemes::QueryRequest;
using schemes::SchemeType;
using schemes::WordItem;

// The full- and double-pinyin provider of the engine, seen through the session's interface.
class EnginePinyinProvider final : public PinyinProvider {
public:
    EnginePinyinProvider(const shuangpin::ShuangpinLayout& layout, user_dictionary::RuntimeDirectories directories)
        : provider_(layout, std::move(directories)) {}

    std::vector<WordItem> query(const QueryRequest& request) override { return provider_.query(request); }
    std::optional<WordItem> find_word(SchemeType type, const std::string& code, const std::string& text) override {
        return provider_.find_word(type, code, text);
    }
    void clear_caches() override { provider_.clear_caches(); }
    // Code and text arrive by value and are moved on, so a caller that passes temporaries pays for
    // no extra copy; the same holds for promote_word and delete_word.
    int add_word(SchemeType type, std::string code, std::string text) override {
        return provider_.add_word(type, std::move(code), std::move(text));
    }
    int promote_word(SchemeType type, std::string code, std::string text) override {
        return provider_.promote_word(type, std::move(code), std::move(text));
    }
    int delete_word(SchemeType type, std::string code, std::string text) override {
        return provider_.delete_word(type, std::move(code), std::move(text));
    }
    int adjust_word(SchemeType type, const std::string& code, const std::string& text, int kind) override {
        return provider_.adjust_word(type, code, text, kind);
    }
    int adjust_word_in_query(const QueryRequest& request, const std::string& text, int kind) override {
        return provider_.adjust_word_in_query(request, text, kind);
    }

    bool can_expand_single_letter(const QueryRequest& request, const std::vector<WordItem>& candidates) const override {
        return provider_.can_expand_single_letter(request, candidates);
    }
    // The caller's own list is handed through, so the engine extends it in place.
    bool expand_single_letter(const QueryRequest& request, std::vector<WordItem>& candidates) override {
        return provider_.expand_single_letter(request, candidates);
    }
    void clear_candidate_caches() override { provider_.clear_candidate_caches(); }
    // The request is passed by non-const reference, so a rewrite by the engine changes the
    // caller's own request.
    bool resolve_direct_helpcode(QueryRequest& request) override { return provider_.resolve_direct_helpcode(request); }
    void set_helpcode_table(helpcode::HelpcodeTable table) override { provider_.set_helpcode_table(table); }
    bool has_help_codes(SchemeType type) const override { return provider_.has_help_codes(type); }

private:
    // Held by value, so the engine provider is built and destroyed together with the adapter.
    quanpin::PinyinCandidateProvider provider_;
};

}  // namespace

// Each call builds a separate provider, which the caller owns.
std::unique_ptr<PinyinProvider> make_pinyin_provider(const shuangpin::ShuangpinLayout& layout,
                                                     user_dictionary::RuntimeDirectories directories) {
    return std::make_unique<EnginePinyinProvider>(layout, std::move(directories));
}

}  // namespace session
