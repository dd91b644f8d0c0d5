/*
 * Loads text tables of code, value and weight, and finds the values whose code starts with a
 * query. A load packs the codes and values into one string, keeps small entries that point into
 * it, and sorts an index of those entries by code. Loaded tables are cached by path for the whole
 * process and handed out as shared const data, so a query needs the lock just to fetch its table.
 * The query then searches the index and puts the matches back into file order.
 */
#include "engine/schemes/text_table.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <mutex>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "platform/ascii.h"
#include "platform/regular_file.h"

namespace tarnwick::local_modes {
namespace {

// Entries store their lengths in 16 bits and their offset in 32, so a line that would exceed
// either limit is left out.
constexpr std::size_t kMaxFieldBytes = std::numeric_limits<std::uint16_t>::max();
constexpr std::uint64_t kMaxTextBytes = std::numeric_limits<std::uint32_t>::max();
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// As std::stoll in base 10: leading white space and one sign, then digits; what follows the
// digits is ignored. No digits or a value out of range gives nothing.
std::optional<std::int64_t> parse_weight(std::string_view field) {
    std::size_t i = 0;
    while (i < field.size() && is_space(field[i])) ++i;
    // from_chars takes a minus but not a plus, so the plus is skipped by hand. The digit check
    // then refuses "+-5", which would otherwise read as -5.
    if (i < field.size() && field[i] == '+') {
        ++i;
        if (i == field.size() || field[i] < '0' || field[i] > '9') return std::nullopt;
    }
    std::int64_t weight = 0;
    const auto [end, error] = std::from_chars(field.data() + i, field.data() + field.size(), weight);
    if (error != std::errc()) return std::nullopt;
    return weight;
}

// A line that fails a test is skipped silently and the load goes on with the next.
void add_line(TextTable& table, std::string_view line) {
    if (line.empty() || line.front() == '#') return;
    const auto first_tab = line.find('\t');
    if (first_tab == std::string_view::npos) return;
    const auto second_tab = line.find('\t', first_tab + 1);
    if (second_tab == std::string_view::npos) return;
    const std::string_view code = line.substr(0, first_tab);
    const std::string_view value = line.substr(first_tab + 1, second_tab - first_tab - 1);
    if (!platform::is_lowercase_ascii_word(code) || value.empty() || code.size() > kMaxFieldBytes || value.size() > kMaxFieldBytes) return;
    // The third field runs to the end of the line, so a further tab and what follows it are
    // ignored after the digits.
    const auto weight = parse_weight(line.substr(second_tab + 1));
    if (!weight) return;
    if (table.text.size() + code.size() + value.size() > kMaxTextBytes) return;

    TextTableEntry entry;
    // The offset is taken before the append. The value follows its code directly, so one offset
    // serves both.
    entry.offset = static_cast<std::uint32_t>(table.text.size());
    entry.code_length = static_cast<std::uint16_t>(code.size());
    entry.value_length = static_cast<std::uint16_t>(value.size());
    entry.weight = *weight;
    table.text.append(code);
    table.text.append(value);
    table.entries.push_back(entry);
}

struct TableCache {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<const TextTable>> tables;
};

TableCache& table_cache() {
    static TableCache cache;
    return cache;
}

}  // namespace

std::shared_ptr<const TextTable> load_table(const std::filesystem::path& path, std::stop_token stop) {
    const auto bytes = platform::read_whole_file(path, max_text_table_bytes);
    // Null means the file gave no bytes to work on; a file without usable lines gives an empty
    // table instead.
    if (!bytes) return nullptr;

    auto table = std::make_shared<TextTable>();
    std::string_view rest(*bytes);
    // A mark left in place would stick to the first code, which would then fail the lower-case
    // test and lose its line.
    if (rest.substr(0, kByteOrderMark.size()) == kByteOrderMark) rest.remove_prefix(kByteOrderMark.size());
    // Checked once every few thousand lines: a shut-down need not wait for a large table.
    std::size_t lines = 0;
    while (!rest.empty()) {
        if (++lines % 4096 == 0 && stop.stop_requested()) return nullptr;
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A last line without a newline takes the whole rest, which ends the loop.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        add_line(*table, line);
    }
    table->text.shrink_to_fit();
    table->entries.shrink_to_fit();
    if (stop.stop_requested()) return nullptr;
    table->order.resize(table->entries.size());
    // The entries themselves stay in file order, so an index also tells which of two lines came
    // first.
    std::iota(table->order.begin(), table->order.end(), 0u);
    const TextTable& t = *table;
    // This sort may leave equal codes in either order; query_text_table does not depend on it, as
    // it sorts its matches by index again.
    std::sort(table->order.begin(), table->order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return t.code(t.entries[a]) < t.code(t.entries[b]); });
    return table;
}

namespace {

// The cached table of the path, loaded when absent; a load that `stop` cuts short is not kept.
std::shared_ptr<const TextTable> cached_or_loaded(const std::filesystem::path& path, const std::stop_token& stop) {
    std::string key = path.string();
    TableCache& cache = table_cache();
    // The lock is held through the load, so a second caller for the same path waits and finds the
    // table instead of reading the file twice. Callers for other paths wait as well.
    std::lock_guard lock(cache.mutex);
    const auto found = cache.tables.find(key);
    // The stored pointer may be null: a failed load is remembered too, and the file is not read
    // again.
    if (found != cache.tables.end()) return found->second;
    auto table = load_table(path, stop);
    // A load cut short also returns null, and caching that would make the path look like a failed
    // one.
    if (stop.stop_requested()) return nullptr;
    cache.tables.emplace(std::move(key), table);
    return table;
}

}  // namespace

std::shared_ptr<const TextTable> cached_table(const std::filesystem::path& path) { return cached_or_loaded(path, {}); }

void preload_table(const std::filesystem::path& path, std::stop_token stop) { cached_or_loaded(path, stop); }

std::vector<schemes::WordItem> query_text_table(const std::filesystem::path& path, const std::string& query, int limit) {
    if (limit <= 0 || !platform::is_lowercase_ascii_word(query)) return {};
    const auto table = cached_table(path);
    if (!table || table->entries.empty()) return {};

    const auto code_of = [&](std::uint32_t index) { return table->code(table->entries[index]); };
    // Codes sharing a prefix lie side by side in the sorted index. With "aa", "ab", "abc" and "b",
    // the query "ab" starts at the second, takes two and stops at "b".
    auto it = std::lower_bound(table->order.begin(), table->order.end(), query,
                               [&](std::uint32_t index, const std::string& q) { return code_of(index) < q; });
    std::vector<std::uint32_t> exact;
    std::vector<std::uint32_t> longer;
    for (; it != table->order.end(); ++it) {
        const std::string_view code = code_of(*it);
        if (code.substr(0, query.size()) != query) break;
        (code.size() == query.size() ? exact : longer).push_back(*it);
    }
    // Sorting by index restores file order within each group; weights travel with the items but do
    // not rank them.
    std::sort(exact.begin(), exact.end());
    std::sort(longer.begin(), longer.end());

    std::vector<schemes::WordItem> items;
    // These views point into the table's text, which the shared pointer above keeps alive.
    std::unordered_set<std::string_view> taken;
    for (const auto* group : {&exact, &longer}) {
        for (std::uint32_t index : *group) {
            if (items.size() >= static_cast<std::size_t>(limit)) return items;
            const TextTableEntry& entry = table->entries[index];
            const std::string_view value = table->value(entry);
            // A value seen before is dropped, so one found under both an exact and a longer code
            // keeps the weight of the exact one and does not use up the limit.
            if (!taken.insert(value).second) continue;
            items.emplace_back(std::string(), std::string(value), entry.weight, schemes::CandidateKind::Literal, std::string());
        }
    }
    return items;
}

}  // namespace tarnwick::local_modes
