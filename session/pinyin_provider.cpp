#include "session/pinyin_provider.h"

#include <utility>

#include "engine/dictionaries/quanpin_engine.h"

namespace session {
namespace {

using schemes::QueryRequest;
using schemes::SchemeType;
using schemes::WordItem;

// Full pinyin through the full-pinyin engine. Double-pinyin requests get no candidates here
// until the double-pinyin engine serves them.
class EnginePinyinProvider final : public PinyinProvider {
public:
    explicit EnginePinyinProvider(user_dictionary::RuntimeDirectories directories)
        : quanpin_(std::move(directories)) {}

    std::vector<WordItem> query(const QueryRequest& request) override {
        if (request.scheme_type != SchemeType::Quanpin) return {};
        auto list = quanpin_.query(request);
        for (auto& item : list) item.source_scheme = SchemeType::Quanpin;
        return list;
    }
    std::optional<WordItem> find_word(SchemeType type, const std::string& code, const std::string& text) override {
        if (type != SchemeType::Quanpin) return std::nullopt;
        return quanpin_.find_word(code, text);
    }
    void clear_caches() override { quanpin_.clear_caches(); }
    int add_word(SchemeType type, std::string code, std::string text) override {
        return type == SchemeType::Quanpin ? quanpin_.add_word(std::move(code), std::move(text)) : -1;
    }
    int promote_word(SchemeType type, std::string code, std::string text) override {
        return type == SchemeType::Quanpin ? quanpin_.promote_word(std::move(code), std::move(text)) : -1;
    }
    int delete_word(SchemeType type, std::string code, std::string text) override {
        return type == SchemeType::Quanpin ? quanpin_.delete_word(std::move(code), std::move(text)) : -1;
    }
    int adjust_word(SchemeType type, const std::string& code, const std::string& text, int kind) override {
        return type == SchemeType::Quanpin ? quanpin_.adjust_word(code, text, kind) : -1;
    }
    int adjust_word_in_query(const QueryRequest& request, const std::string& text, int kind) override {
        return request.scheme_type == SchemeType::Quanpin ? quanpin_.adjust_word_in_query(request, text, kind) : -1;
    }

    bool can_expand_single_letter(const QueryRequest& request, const std::vector<WordItem>& candidates) const override {
        return request.scheme_type == SchemeType::Quanpin && quanpin_.can_expand_single_letter(request, candidates);
    }
    bool expand_single_letter(const QueryRequest& request, std::vector<WordItem>& candidates) override {
        return request.scheme_type == SchemeType::Quanpin && quanpin_.expand_single_letter(request, candidates);
    }
    void clear_candidate_caches() override { quanpin_.clear_candidate_cache(); }
    bool resolve_direct_helpcode(QueryRequest&) override { return false; }
    void set_helpcode_table(helpcode::HelpcodeTable table) override {
        quanpin_.set_helpcode_table(std::move(table));
        quanpin_.clear_caches();
    }

private:
    quanpin::QuanpinEngine quanpin_;
};

}  // namespace

std::unique_ptr<PinyinProvider> make_pinyin_provider(const shuangpin::ShuangpinLayout& /*layout*/,
                                                     user_dictionary::RuntimeDirectories directories) {
    return std::make_unique<EnginePinyinProvider>(std::move(directories));
}

}  // namespace session
