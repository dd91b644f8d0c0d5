/*
 * Answers Wubi look-ups from the wubi86 table of an SQLite database and passes word edits on to
 * the user dictionary code. A query opens the read-only connection on demand, binds either the
 * prefix or the wildcard statement, and turns its rows into word items. The two statements and
 * their connection live and die together: they are kept between queries and dropped after a
 * successful edit, so that the next query opens the database anew. The user database path is only
 * handed to the edits; queries read the main database alone.
 */
#include "engine/decoders/wubi_candidate_provider.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include <utf8.h>

#include "app/diagnostic_log.h"
#include "app/text.h"
#include "engine/userdict/entry_edits.h"
#include "engine/userdict/journal.h"

namespace decoders {

namespace {

// Has to stay above the two queries: globals in one source file are initialised in order, and both
// append this text.
const std::string kLimit = std::to_string(WubiCandidateProvider::kRowLimit);
// The comparison in ORDER BY yields 1 or 0, so rows whose key is the typed code come before longer
// codes, whatever their weight. The rowid settles the remaining ties and keeps the order stable.
const std::string kPrefixSql =
    "SELECT \"key\", \"value\", \"weight\" FROM wubi86 WHERE \"key\" >= ?1 AND \"key\" < ?2 "
    "ORDER BY (\"key\" = ?1) DESC, \"weight\" DESC, \"key\" ASC, rowid ASC LIMIT " + kLimit;
const std::string kWildcardSql =
    "SELECT \"key\", \"value\", \"weight\" FROM wubi86 WHERE \"key\" GLOB ?1 "
    "ORDER BY \"weight\" DESC, \"key\" ASC, rowid ASC LIMIT " + kLimit;

void log_failure(sqlite3* db, const char* what) {
    if (!diagnostic_log::enabled()) return;
    diagnostic_log::write(std::string("Wubi look-up ") + what + ": " + app::sqlite::file_name(db) + ": " +
                          app::sqlite::error_message(db));
}

}  // namespace

// Turns z into GLOB's one-character wildcard and puts GLOB's own special characters in brackets so
// that they match literally. The final star also admits longer codes: "az*" becomes "a?[*]*".
std::string wubi_wildcard_pattern(const std::string& code) {
    std::string pattern;
    pattern.reserve(code.size() + 2);
    for (const char c : code) {
        switch (c) {
            case 'z': pattern += '?'; break;
            case '*': pattern += "[*]"; break;
            case '?': pattern += "[?]"; break;
            case '[': pattern += "[[]"; break;
            default: pattern += c;
        }
    }
    return pattern + '*';
}

WubiCandidateProvider::WubiCandidateProvider(std::string database_path, user_dictionary::RuntimeDirectories directories)
    : database_path_(database_path.empty() ? directories.dictionary_path("orvel.db").string() : std::move(database_path)),
      directories_(std::move(directories)) {}

WubiCandidateProvider::~WubiCandidateProvider() = default;

// Cheap once both statements exist. After a failure nothing is kept, so each later query tries
// again.
bool WubiCandidateProvider::open() {
    if (prefix_statement_ && wildcard_statement_) return true;
    clear_caches();
    // Read-only: a missing database is never created, so that it is found once it appears.
    if (database_path_.empty()) return false;
    connection_ = app::sqlite::open(std::filesystem::path(database_path_), app::sqlite::OpenMode::read_only, kBusyTimeoutMs);
    if (!connection_) return false;
    prefix_statement_ = app::sqlite::Statement(connection_.get(), kPrefixSql);
    wildcard_statement_ = app::sqlite::Statement(connection_.get(), kWildcardSql);
    if (prefix_statement_ && wildcard_statement_) return true;
    // Logged before the caches are cleared, because the message is read from the connection.
    log_failure(connection_.get(), "cannot be prepared");
    clear_caches();
    return false;
}

// Keeps the first row for each value, which is the best ranked one as the SQL sorts them. Skipped
// rows still count towards the SQL limit, so the list can be shorter than kRowLimit. An error
// midway discards the rows already read.
std::vector<schemes::WordItem> WubiCandidateProvider::read_rows(app::sqlite::StatementView statement) {
    std::vector<schemes::WordItem> items;
    std::unordered_set<std::string> seen;
    int result;
    while ((result = statement.step()) == app::sqlite::result_row) {
        if (statement.column_is_null(0) || statement.column_is_null(1)) continue;
        std::string value = statement.column_text(1);
        if (!utf8::is_valid(value.begin(), value.end()) || !seen.insert(value).second) continue;
        const std::int64_t weight = std::clamp<std::int64_t>(statement.column_int64(2), 0, user_dictionary::max_weight);
        schemes::WordItem item(statement.column_text(0), std::move(value), weight, schemes::CandidateKind::Word, "");
        item.source_scheme = schemes::SchemeType::Wubi;
        items.push_back(std::move(item));
    }
    if (result == app::sqlite::result_done) return items;
    // A busy or damaged database is not "no candidates": say why the list is empty.
    log_failure(connection_.get(), "failed");
    return {};
}

std::vector<schemes::WordItem> WubiCandidateProvider::query(const schemes::QueryRequest& request) {
    const std::string& code = request.letters;
    if (!request.has_input || request.scheme_type != schemes::SchemeType::Wubi || code.empty() || !open()) return {};
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    prefix_statement_.reset();
    wildcard_statement_.reset();
    if (request.wildcard) {
        if (!wildcard_statement_.bind_text(1, wubi_wildcard_pattern(code))) return {};
        return read_rows(wildcard_statement_);
    }
    // For "gg" the bounds are "gg" and "gh". A last byte of 0xFF would wrap to 0 and put the upper
    // bound below the code.
    std::string upper = code;
    // [code, code with its last byte raised) holds exactly the codes that begin with it.
    if (static_cast<unsigned char>(upper.back()) == 0xFF) return {};
    upper.back() = static_cast<char>(static_cast<unsigned char>(upper.back()) + 1);
    if (!prefix_statement_.bind_text(1, code) || !prefix_statement_.bind_text(2, upper)) return {};
    return read_rows(prefix_statement_);
}

std::optional<schemes::WordItem> WubiCandidateProvider::find_word(schemes::SchemeType, const std::string&,
                                                                  const std::string&) {
    return std::nullopt;
}

// Statements go first: SQLite does not fully close a connection that still has unfinalized
// statements.
void WubiCandidateProvider::clear_caches() {
    prefix_statement_ = app::sqlite::Statement();
    wildcard_statement_ = app::sqlite::Statement();
    connection_.reset();
}

std::string WubiCandidateProvider::user_database_path() const {
    return directories_.user_data_path("orvel_user.db").string();
}

int WubiCandidateProvider::add_word(schemes::SchemeType, std::string, std::string) { return 0; }

// Returns 0 on success and -1 on failure, which leaves the open connection as it was.
int WubiCandidateProvider::promote_word(schemes::SchemeType, std::string code, std::string text) {
    if (!user_dictionary::promote_wubi_word(database_path_, user_database_path(), code, text)) return -1;
    clear_caches();
    return 0;
}

int WubiCandidateProvider::delete_word(schemes::SchemeType, std::string code, std::string text) {
    if (!user_dictionary::delete_entry(database_path_, user_database_path(), user_dictionary::DictionaryKind::wubi, code,
                                       text))
        return -1;
    clear_caches();
    return 0;
}

int WubiCandidateProvider::adjust_word(schemes::SchemeType, const std::string&, const std::string&, int) { return 0; }

int WubiCandidateProvider::adjust_word_in_query(const schemes::QueryRequest&, const std::string&, int) { return 0; }

}  // namespace decoders
