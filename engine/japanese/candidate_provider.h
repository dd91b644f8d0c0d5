#pragma once
// Candidates of the Japanese romaji scheme: the literal kana forms of the input, words and
// sentences from the Japanese dictionary, rows of the japanese_lexicon table of the main
// dictionary database, and the candidate last placed for the input (the cloud candidate).
// It learns nothing and writes nothing.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/data_paths.h"
#include "app/sqlite_db.h"
#include "engine/decoders/candidate_provider.h"
#include "engine/dictionaries/lru_cache.h"

namespace japanese {

class JapaneseSentenceDecoder;
struct RomajiConversion;

class JapaneseCandidateProvider final : public decoders::ICandidateProvider {
public:
    // The database holding japanese_lexicon and the dictionary file. An empty path stands for
    // the data folder's orvel.db and dict_japanese.dat, and for no file without a data folder.
    // Nothing is opened or loaded before the first query.
    JapaneseCandidateProvider(std::filesystem::path database_path, std::filesystem::path dictionary_path,
                              const app::DataPaths& data = {});
    ~JapaneseCandidateProvider() override;
    JapaneseCandidateProvider(const JapaneseCandidateProvider&) = delete;
    JapaneseCandidateProvider& operator=(const JapaneseCandidateProvider&) = delete;

    std::vector<schemes::WordItem> query(const schemes::QueryRequest& request) override;
    // The lexicon row filed under the code with exactly this text.
    std::optional<schemes::WordItem> find_word(schemes::SchemeType scheme_type,
                                               const std::string& code,
                                               const std::string& text) override;
    // Closes the database and forgets placed candidates; the dictionary stays loaded.
    void clear_caches() override;
    // Accepted and ignored: 0.
    int add_word(schemes::SchemeType scheme_type, std::string code, std::string text) override;
    int promote_word(schemes::SchemeType scheme_type, std::string code, std::string text) override;
    int delete_word(schemes::SchemeType scheme_type, std::string code, std::string text) override;
    // Remembers a cloud candidate (kind 2) for the lower-cased input `code`; -1 for anything else.
    int adjust_word(schemes::SchemeType scheme_type, const std::string& code,
                    const std::string& text, int kind) override;
    int adjust_word_in_query(const schemes::QueryRequest& request, const std::string& text, int kind) override;

private:
    class CandidateList;

    // The lexicon statement, opening the database and preparing it when needed; invalid when
    // the database or the table is unavailable (tried again on the next call).
    app::sqlite::StatementView prepare_lexicon_statement();
    void append_dictionary_candidates(CandidateList& list, const RomajiConversion& conversion,
                                      const std::string& raw);

    std::filesystem::path database_path_;
    std::filesystem::path dictionary_path_;
    app::sqlite::Connection database_;
    app::sqlite::Statement lexicon_statement_;  // declared after the connection: finalised first
    std::shared_ptr<const JapaneseSentenceDecoder> decoder_;
    quanpin::CandidateCache placed_;  // lower-cased input -> its placed candidate
};

// A LIKE pattern (escape '#') matching every text that begins with `text`.
std::string like_prefix_pattern(std::string_view text);

}  // namespace japanese
