#pragma once
// The candidate provider of the Wubi 86 scheme: typed codes answered from table wubi86 of
// orvel.db, promotion and deletion through the user dictionary, which journals them.

#include <string>

#include "app/sqlite_db.h"
#include "engine/decoders/candidate_provider.h"
#include "engine/userdict/runtime_directories.h"

namespace decoders {

class WubiCandidateProvider final : public ICandidateProvider {
public:
    // Rows read per query; repeated words are dropped after the cut, so fewer may remain.
    static constexpr int kRowLimit = 50;
    static constexpr int kBusyTimeoutMs = 250;

    // An empty path stands for orvel.db of the dictionary folder. Nothing is opened before the
    // first query, and a database that cannot be opened is tried again at the next one.
    WubiCandidateProvider(std::string database_path, user_dictionary::RuntimeDirectories directories);
    ~WubiCandidateProvider() override;

    // The words whose codes begin with the typed code (exact codes first, then by weight), or,
    // with the request's wildcard flag, whose codes match it with z standing for any one
    // character. Each word once, at its best row.
    std::vector<schemes::WordItem> query(const schemes::QueryRequest& request) override;
    std::optional<schemes::WordItem> find_word(schemes::SchemeType scheme_type, const std::string& code,
                                               const std::string& text) override;
    // Closes the connection; the next query opens it afresh.
    void clear_caches() override;
    int add_word(schemes::SchemeType scheme_type, std::string code, std::string text) override;
    // Raises the word above every other of its code, journalled.
    int promote_word(schemes::SchemeType scheme_type, std::string code, std::string text) override;
    int delete_word(schemes::SchemeType scheme_type, std::string code, std::string text) override;
    int adjust_word(schemes::SchemeType scheme_type, const std::string& code, const std::string& text,
                    int kind) override;
    int adjust_word_in_query(const schemes::QueryRequest& request, const std::string& text, int kind) override;

    const std::string& database_path() const { return database_path_; }
    bool is_open() const { return connection_ != nullptr; }

private:
    bool open();
    std::vector<schemes::WordItem> read_rows(app::sqlite::StatementView statement);
    std::string user_database_path() const;

    std::string database_path_;
    user_dictionary::RuntimeDirectories directories_;
    app::sqlite::Connection connection_;
    // Declared after the connection: finalised before it closes.
    app::sqlite::Statement prefix_statement_;
    app::sqlite::Statement wildcard_statement_;
};

// The GLOB pattern of a code typed with z as the wildcard: each z matches any one character and
// any characters may follow. "*", "?" and "[" typed in the code match only themselves.
std::string wubi_wildcard_pattern(const std::string& code);

}  // namespace decoders
