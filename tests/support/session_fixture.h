#pragma once
// Input sessions over providers that tests script: each provider answers a query from a table
// of lists by the request's input, keeps the texts placed into a query, and counts its calls.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/schemes/typed_keys.h"
#include "engine/schemes/word_item.h"
#include "session/pinyin_provider.h"
#include "session/session_engine.h"

namespace testsupport {

class ScriptedProvider final : public session::PinyinProvider {
public:
    std::map<std::string, std::vector<schemes::WordItem>> lists;  // by the request's input
    std::vector<std::string> queried;                              // inputs, in order
    std::vector<schemes::WordItem> placed;                         // added to the query of their key
    int refuse_placing = 0;                                        // adjust_word_in_query's answer when not 0
    int cache_clears = 0;
    int candidate_cache_clears = 0;
    int adjusted = 0;
    bool help_codes = true;  // whether the scripted table has codes

    std::vector<schemes::WordItem> query(const schemes::QueryRequest& request) override {
        queried.push_back(request.input);
        std::vector<schemes::WordItem> list;
        if (auto found = lists.find(request.input); found != lists.end()) list = found->second;
        for (const auto& item : placed)
            if (item.key == request.input) list.push_back(item);
        for (auto& item : list) item.source_scheme = request.scheme_type;
        return list;
    }
    std::optional<schemes::WordItem> find_word(schemes::SchemeType, const std::string&, const std::string&) override {
        return std::nullopt;
    }
    void clear_caches() override { ++cache_clears; }
    int add_word(schemes::SchemeType, std::string, std::string) override { return 0; }
    int promote_word(schemes::SchemeType, std::string, std::string) override { return 0; }
    int delete_word(schemes::SchemeType, std::string, std::string) override { return 0; }
    int adjust_word(schemes::SchemeType, const std::string&, const std::string&, int) override {
        ++adjusted;
        return 0;
    }
    int adjust_word_in_query(const schemes::QueryRequest& request, const std::string& text, int kind) override {
        if (refuse_placing != 0) return refuse_placing;
        placed.emplace_back(request.input, text, 0, kind, "");
        return 0;
    }
    bool can_expand_single_letter(const schemes::QueryRequest&, const std::vector<schemes::WordItem>&) const override {
        return true;
    }
    bool expand_single_letter(const schemes::QueryRequest&, std::vector<schemes::WordItem>&) override { return false; }
    void clear_candidate_caches() override { ++candidate_cache_clears; }
    bool resolve_direct_helpcode(schemes::QueryRequest&) override { return false; }
    void set_helpcode_table(helpcode::HelpcodeTable) override {}
    bool has_help_codes(schemes::SchemeType) const override { return help_codes; }
};

// Three scripted providers; the pointers stay valid while the set's owner lives.
struct ScriptedProviders {
    ScriptedProvider* pinyin = nullptr;
    ScriptedProvider* wubi = nullptr;
    ScriptedProvider* japanese = nullptr;
    session::ProviderSet set;
};

inline ScriptedProviders scripted_providers() {
    auto pinyin = std::make_unique<ScriptedProvider>();
    auto wubi = std::make_unique<ScriptedProvider>();
    auto japanese = std::make_unique<ScriptedProvider>();
    ScriptedProviders out{pinyin.get(), wubi.get(), japanese.get(),
                          session::ProviderSet(std::move(pinyin), std::move(wubi), std::move(japanese))};
    return out;
}

// A dictionary word: key and reading as given, weight 0.
inline schemes::WordItem word(const std::string& key, const std::string& text, const std::string& reading = {},
                              std::int32_t kind = schemes::CandidateKind::Word) {
    return schemes::WordItem(key, text, 0, kind, reading.empty() ? key : reading);
}

// Feeds each key of the text as a US keyboard delivers it.
template <typename Session>
void type_keys(Session& session, std::string_view text) {
    for (const auto& key : schemes::keys_for_text(text)) session.on_key(key.virtual_key, 0, key.character);
}

}  // namespace testsupport
