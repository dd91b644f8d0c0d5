/*
 * Answers a run of typed letters with whole words, taking each letter as the initial of one
 * syllable. The letters become a list of initials, which yields the pinyin table, the abbreviation
 * code to search for and the joined code put on each candidate. Under Shuangpin a key is first
 * mapped through the layout; since the searched code does not tell zh from z, the query then reads
 * extra rows and checks each row's key against the initials. Input that gives nothing to search
 * for returns an empty result without an error, while database trouble returns an error text and
 * no candidates.
 */
#include "engine/dictionaries/super_jianpin.h"

#include <algorithm>

#include "app/sqlite_db.h"
#include "app/text.h"
#include "engine/dictionaries/word_lookup.h"
#include "engine/schemes/local_lookups.h"
#include "engine/schemes/readonly_db_pool.h"
#include "catalogues/shuangpin_layout.h"

namespace tarnwick::local_modes {
namespace {

constexpr const char* kUnavailable = "Super-jianpin database is unavailable.";
constexpr const char* kFailed = "Super-jianpin database could not be queried.";
constexpr std::int64_t kMinShuangpinRows = 512;
constexpr std::int64_t kShuangpinRowsPerItem = 32;
constexpr int kMaxScaledLimit = 100000000;

schemes::CandidateQueryResult failure(const char* message) { return {{}, std::string(message)}; }

}  // namespace

// The layout's entries are tried in their stored order, so the first match wins if several
// initials share a key. Under xiaohe v gives zh, while a key with no initial mapped to it, such as
// g, stands for itself.
std::string shuangpin_initial_for_key(char key, const shuangpin::ShuangpinLayout& layout) {
    const std::string letter(1, key);
    for (const auto& [initial, mapped] : layout.initials)
        if (mapped == letter) return initial;
    return letter;
}

std::vector<std::string> super_jianpin_initials(const std::string& input,
                                                schemes::SchemeType scheme_type,
                                                const shuangpin::ShuangpinLayout& layout) {
    // Case is folded here, so NH and nh give the same initials. Input such as n1 or n'h comes back
    // empty, which leaves the list empty and ends the query early.
    const std::string letters = normalize_letter_code(input);
    std::vector<std::string> initials;
    initials.reserve(letters.size());
    for (char letter : letters)
        initials.push_back(scheme_type == schemes::SchemeType::Shuangpin
                               ? shuangpin_initial_for_key(letter, layout)
                               : std::string(1, letter));
    return initials;
}

std::string super_jianpin_code(const std::string& input, schemes::SchemeType scheme_type,
                               const shuangpin::ShuangpinLayout& layout) {
    return app::join_strings(super_jianpin_initials(input, scheme_type, layout), "'");
}

// The two-letter initials have to be tried before the one-letter cut, or zhong would give z
// instead of zh. rfind with position 0 can match at the start only. An empty syllable gives an
// empty string.
std::string syllable_initial(const std::string& syllable) {
    for (const char* initial : {"zh", "ch", "sh"})
        if (syllable.rfind(initial, 0) == 0) return initial;
    return syllable.substr(0, 1);
}

bool key_matches_initials(const std::string& key, const std::vector<std::string>& initials) {
    const auto syllables = app::split_on_char(key, '\'');
    // Besides rejecting words of another length, this keeps the loop from indexing past the end of
    // the initials.
    if (syllables.size() != initials.size()) return false;
    for (std::size_t i = 0; i < syllables.size(); ++i)
        if (syllable_initial(syllables[i]) != initials[i]) return false;
    return true;
}

// Shuangpin rows are filtered after SQL has cut them, so a LIMIT equal to the wanted count could
// be used up by rows that are then dropped. A limit of 24 reads 24 * 32 = 768 rows; a limit of 10
// would give 320 and is raised to 512. The product is computed in 64 bits, and limits above
// kMaxScaledLimit pass through unscaled.
std::int64_t super_jianpin_row_limit(schemes::SchemeType scheme_type, int limit) {
    if (scheme_type != schemes::SchemeType::Shuangpin || limit > kMaxScaledLimit) return limit;
    return std::max(kShuangpinRowsPerItem * limit, kMinShuangpinRows);
}

schemes::CandidateQueryResult query_super_jianpin(const app::DataPaths& data,
                                                  const std::string& input,
                                                  schemes::SchemeType scheme_type,
                                                  const std::filesystem::path& path, int limit,
                                                  const shuangpin::ShuangpinLayout& layout) {
    // A negative limit must not get further: SQLite takes a negative LIMIT as no limit, and the
    // cast to size_t in the loop would turn it into a huge count.
    if (limit <= 0) return {};
    const auto initials = super_jianpin_initials(input, scheme_type, layout);
    if (initials.empty()) return {};
    // The table name comes only from the naming rule of the pinyin tables.
    const std::string table = quanpin::pinyin_table_for_syllables(initials);
    if (table.empty()) return {};
    const auto db = shared_read_only_connection(data, path);
    if (!db) return failure(kUnavailable);

    // A table name cannot be a bound parameter, so it is quoted into the text. If the table does
    // not exist, preparing fails and the caller gets kFailed rather than an empty result.
    app::sqlite::Statement statement(db.get(), "SELECT \"key\",\"value\",\"weight\" FROM " +
                                                 app::sqlite::quote_identifier(table) +
                                                 " WHERE \"jp\"=?1 ORDER BY \"weight\" DESC LIMIT ?2");
    if (!statement || !statement.bind_text(1, quanpin::jianpin_key(initials)) ||
        !statement.bind_int64(2, super_jianpin_row_limit(scheme_type, limit)))
        return failure(kFailed);
    const std::string code = app::join_strings(initials, "'");
    schemes::CandidateQueryResult result;
    // The count of accepted candidates ends the loop, not the count of rows read, so the surplus
    // Shuangpin rows are stepped through only until enough words have passed.
    while (result.candidates.size() < static_cast<std::size_t>(limit)) {
        const int step = statement.step();
        if (step == app::sqlite::result_done) break;
        if (step != app::sqlite::result_row) return failure(kFailed);
        if (statement.column_is_null(1)) continue;
        std::string key = statement.column_text(0);
        // For zh'g the query also returns zi'ge, whose first initial is z; this check drops it.
        if (scheme_type == schemes::SchemeType::Shuangpin && !key_matches_initials(key, initials))
            continue;
        // The candidate is filed under the joined initials, such as n'h, and carries the row's
        // full key, such as ni'hao, as its reading.
        result.candidates.emplace_back(code, statement.column_text(1), statement.column_int64(2),
                                       schemes::CandidateKind::Word, std::move(key));
    }
    return result;
}

schemes::CandidateQueryResult query_super_jianpin_in_data_folder(
    const app::DataPaths& data, const std::string& input, schemes::SchemeType scheme_type,
    int limit, const shuangpin::ShuangpinLayout& layout) {
    return query_super_jianpin(data, input, scheme_type, data.main_dictionary(), limit, layout);
}

}  // namespace tarnwick::local_modes
