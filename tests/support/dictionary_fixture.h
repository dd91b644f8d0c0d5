#pragma once
// Tiny dictionary databases built from a few rows, in the shipped layout, for tests.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// One row of a pinyin table; the table (tbl_<count>_<letter>, tbl_others_<letter>) and the
// jp column follow from the key.
struct PinyinRow {
    std::string key;
    std::string value;
    std::int64_t weight = 0;
};

// One row of wubi86 or quick_parases.
struct CodeRow {
    std::string key;
    std::string value;
    std::int64_t weight = 0;
};

struct EnglishRow {
    std::string word;
    std::string display;
    std::int64_t weight = 0;
};

// Creates (or adds to) orvel.db: the pinyin tables that the rows need, and wubi86 and
// quick_parases (always present, possibly empty). Throws std::runtime_error on failure.
void build_main_dictionary(const std::filesystem::path& path, const std::vector<PinyinRow>& pinyin,
                           const std::vector<CodeRow>& wubi = {}, const std::vector<CodeRow>& quick = {});

// Creates (or adds to) english.db with its english_words table.
void build_english_dictionary(const std::filesystem::path& path, const std::vector<EnglishRow>& rows);
// An empty english.db, as the creator callback of the user-dictionary functions takes it.
bool create_empty_english_dictionary(const std::string& path);

// Rows of others.db: emoji_pinyin(emoji, key, sort_order), kaomoji(kaomoji, pinyin, jianpin,
// sort_order) and symbol_code(symbol, code, mixed, sort_order).
struct EmojiRow {
    std::string emoji;
    std::string key;
    std::int64_t sort_order = 0;
};

struct KaomojiRow {
    std::string kaomoji;
    std::string pinyin;
    std::string jianpin;
    std::int64_t sort_order = 0;
};

struct SymbolRow {
    std::string symbol;
    std::string code;
    bool mixed = false;
    std::int64_t sort_order = 0;
};

// Creates (or adds to) others.db with its three tables.
void build_others_database(const std::filesystem::path& path, const std::vector<EmojiRow>& emoji,
                           const std::vector<KaomojiRow>& kaomoji = {}, const std::vector<SymbolRow>& symbols = {});

// The pinyin table a fixture row of this key lands in.
std::string fixture_pinyin_table(const std::string& key);

// Runs a query and returns every row, each column as text ("" for NULL). Throws on failure.
std::vector<std::vector<std::string>> query_rows(const std::filesystem::path& path, const std::string& sql);
// The first column of the first row, or "<none>" when there is no row.
std::string query_value(const std::filesystem::path& path, const std::string& sql);
// Runs statements (no result rows). Throws on failure.
void execute_sql(const std::filesystem::path& path, const std::string& sql);

}  // namespace testsupport
