/*
 * Reads the tab-separated rule files into maps and answers reading lookups from them. A load goes
 * from the catalogue to the row with the wanted id, then to that rule's file and, on request, to
 * the word file beside it. Table files are read whole and cut into views, so the bytes must stay
 * alive until the row loop ends. Syllables are normalized as rows are stored, and the lookups
 * compare against that stored form. A malformed row throws and ends the load.
 */
#include "engine/candidates/ipa/rule_tables.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/text.h"
#include "platform/regular_file.h"

namespace ipa {
namespace {

namespace fs = std::filesystem;

// Pieces as a stream reader cuts them: a separator at the very end adds no empty piece, and
// an empty text has none. Lines and fields of the rule files are cut this way. The pieces
// point into `text`; `pieces` is reused so that tens of thousands of rows allocate little.
void stream_pieces(std::string_view text, char separator, std::vector<std::string_view>& pieces) {
    pieces.clear();
    // "a\t\tb\t" gives "a", "" and "b": the empty middle piece stays, and after "b" the start
    // equals the size, which ends the loop.
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::vector<std::string_view> file_lines(std::string_view bytes) {
    std::vector<std::string_view> lines;
    stream_pieces(bytes, '\n', lines);
    for (std::string_view& line : lines) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    return lines;
}

// The entry of `key`, found from the previous row's entry when the file keeps a key's rows
// together and its keys in order, as the shipped tables do.
template <typename Map>
typename Map::iterator entry_after(Map& map, typename Map::iterator previous, std::string_view key) {
    if (previous != map.end() && previous->first == key) return previous;
    // An end iterator means no row has been placed yet, which is a usable position only while the
    // map is empty.
    if (previous == map.end() ? map.empty() : previous->first < key) {
        const auto next = previous == map.end() ? map.end() : std::next(previous);
        // The key must fall strictly between its neighbours for the hint to be right: after "b"
        // with "d" next, "c" goes in without a search.
        if (next == map.end() || key < next->first)
            return map.emplace_hint(next, std::string(key), typename Map::mapped_type{});
    }
    // Rows out of order come here, and so does a key met earlier; its existing entry is returned,
    // so its rows gather in one place.
    return map.try_emplace(std::string(key)).first;
}

std::string read_table_file(const fs::path& path, const char* unreadable, const char* oversized) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    // Checked ahead of the read so that a file too large gets its own message. If the size cannot
    // be had, the read decides.
    if (!ec && size > kMaxRuleTableBytes) throw std::runtime_error(oversized);
    std::optional<std::string> bytes = platform::read_whole_file(path, kMaxRuleTableBytes);
    if (!bytes) throw std::runtime_error(unreadable);
    return std::move(*bytes);
}

// Goes left to right once and does not search the inserted text again. `from` must not be empty,
// or the loop would never advance.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string replaced;
    std::size_t done = 0;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, done)) {
        replaced.append(text, done, at - done).append(to);
        done = at + from.size();
    }
    // A match moves `done` past at least one byte, so zero means nothing was found and the text
    // stays as it is.
    if (done == 0) return;
    text = std::move(replaced.append(text, done));
}

// An empty id passes here; the catalogue loader refuses it earlier as an empty field.
bool valid_rule_id(const std::string& id) {
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// Like std::stoi, whose failures it keeps by type, with a message that names the file's row.
std::int32_t read_tone(std::string_view field) {
    try {
        return std::stoi(std::string(field));
    } catch (const std::out_of_range&) {
        throw std::out_of_range("Tone out of range in Beijing IPA row");
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("Invalid tone in Beijing IPA row");
    }
}

std::string reading_label(const RuleReading& row) {
    // A negative tone means the row has none and the syllable stands bare. Tone 0 is written as 5,
    // so "ma" with 0 becomes "ma5" and with 1 "ma1".
    if (row.tone < 0) return row.pinyin;
    return row.pinyin + std::to_string(row.tone == 0 ? 5 : row.tone);
}

}  // namespace

// "lü" and "lu:" both become "lv", the spelling the table rows are stored with. A caller's
// syllable must have the same form to match.
std::string normalize_syllable(const std::string& syllable) {
    std::string out = syllable;
    replace_all(out, "\xC3\xBC", "v");
    replace_all(out, "u:", "v");
    return out;
}

namespace {

// The readings of the character's rows that `keep` takes, each IPA once; rows with an empty IPA
// are left out.
template <typename Keep>
std::vector<Reading> readings_where(const std::map<std::string, std::vector<RuleReading>>& readings,
                                    const std::string& character, Keep keep) {
    std::vector<Reading> out;
    const auto rows = readings.find(character);
    if (rows == readings.end()) return out;
    for (const RuleReading& row : rows->second) {
        if (row.ipa.empty() || !keep(row)) continue;
        // The first row kept in file order gives the label. `keep` runs before this test, so a row
        // it refuses cannot hide a later one with the same IPA.
        const bool seen = std::any_of(out.begin(), out.end(), [&](const Reading& r) { return r.ipa == row.ipa; });
        if (!seen) out.push_back(Reading{reading_label(row), row.ipa});
    }
    return out;
}

}  // namespace

std::vector<Reading> TranscriptionTable::readings_for_char(const std::string& character, const std::string& syllable,
                                                           std::int32_t tone) const {
    return readings_where(readings, character, [&](const RuleReading& row) {
        // An empty syllable or a negative tone matches every row. The tone is compared as stored:
        // a row labelled with 5 because its tone is 0 is found by 0.
        return (syllable.empty() || row.pinyin == syllable) && (tone < 0 || row.tone == tone);
    });
}

std::vector<Reading> TranscriptionTable::readings_begun_by(const std::string& character,
                                                           const std::string& piece) const {
    return readings_where(readings, character, [&](const RuleReading& row) { return piece_begins(piece, row.pinyin); });
}

bool piece_begins(std::string_view piece, std::string_view syllable) {
    if (piece.size() > syllable.size()) return false;
    for (std::size_t i = 0; i < piece.size(); ++i) {
        // A typed u also stands for a stored v, but not the reverse: "lu" begins both "luan" and
        // "lve", while "lv" does not begin "luan".
        if (piece[i] != syllable[i] && !(piece[i] == 'u' && syllable[i] == 'v')) return false;
    }
    return true;
}

std::vector<TranscriptionRuleInfo> load_rule_catalogue(const fs::path& ipa_folder) {
    const fs::path path = ipa_folder / kRuleCatalogueFile;
    // Without a catalogue the built-in rule is the only one, and it skips the row checks below.
    if (!fs::exists(path)) {
        return {TranscriptionRuleInfo{kBuiltInRuleId, "Standard Chinese Beijing 宽", "Standard Chinese Beijing 宽",
                                      kBuiltInRuleFile}};
    }
    if (fs::file_size(path) > kMaxRuleCatalogueBytes) {
        throw std::runtime_error("Transcription rule catalog exceeds 64 KiB");
    }
    const std::optional<std::string> bytes = platform::read_whole_file(path, kMaxRuleCatalogueBytes);
    if (!bytes) throw std::runtime_error("Cannot read transcription rule catalog");

    std::vector<TranscriptionRuleInfo> rules;
    for (const std::string_view line : file_lines(*bytes)) {
        if (line.empty() || line.front() == '#') continue;
        const std::vector<std::string> fields = app::split_on_char(std::string(line), '\t');
        // Only the first four fields must be filled; further ones are ignored.
        const bool complete = fields.size() >= 4 && std::none_of(fields.begin(), fields.begin() + 4,
                                                                 [](const std::string& f) { return f.empty(); });
        if (!complete) throw std::runtime_error("Invalid transcription rule catalog");
        TranscriptionRuleInfo rule{fields[0], fields[1], fields[2], fields[3]};
        // Lengths count bytes. The file name is fixed by the id, so "a" must name
        // "hanzi-rule-a.tsv", and an id may appear once.
        const bool valid = rule.id.size() <= 64 && rule.name.size() <= 256 && rule.short_name.size() <= 96 &&
                           rules.size() < kMaxRules && valid_rule_id(rule.id) &&
                           rule.file_name == "hanzi-rule-" + rule.id + ".tsv" &&
                           std::none_of(rules.begin(), rules.end(),
                                        [&](const TranscriptionRuleInfo& r) { return r.id == rule.id; });
        if (!valid) throw std::runtime_error("Invalid transcription rule catalog");
        rules.push_back(std::move(rule));
    }
    if (rules.empty()) throw std::runtime_error("Empty transcription rule catalog");
    return rules;
}

TranscriptionTable load_transcription_rule(const fs::path& ipa_folder, const std::string& rule_id,
                                           bool with_word_readings) {
    // The whole catalogue is checked first, so a bad row of another rule also stops this load.
    const std::vector<TranscriptionRuleInfo> rules = load_rule_catalogue(ipa_folder);
    const auto rule = std::find_if(rules.begin(), rules.end(),
                                   [&](const TranscriptionRuleInfo& r) { return r.id == rule_id; });
    if (rule == rules.end()) throw std::runtime_error("Unknown transcription rule: " + rule_id);
    TranscriptionTable table;
    load_rule_table(table, ipa_folder / rule->file_name, with_word_readings);
    return table;
}

void load_rule_table(TranscriptionTable& table, const fs::path& rule_file, bool with_word_readings) {
    const std::string bytes =
        read_table_file(rule_file, "Cannot read Beijing IPA table", "Beijing IPA table exceeds 64 MiB");
    // Cleared only after the read succeeded: an unreadable file leaves the old contents, while a
    // bad row later leaves the table partly filled.
    table.readings.clear();
    table.word_readings.clear();
    std::vector<std::string_view> fields;
    auto entry = table.readings.end();
    for (const std::string_view line : file_lines(bytes)) {
        stream_pieces(line, '\t', fields);
        // A blank line has no fields and is refused here, though the line end after the last row
        // adds no line.
        if (fields.size() < 3 || fields.size() > 4) throw std::runtime_error("Invalid Beijing IPA row");
        RuleReading row;
        row.pinyin = normalize_syllable(std::string(fields[1]));
        row.ipa = fields[2];
        // A row with three fields, even with a tab after the third, keeps the default tone.
        if (fields.size() == 4) row.tone = read_tone(fields[3]);
        entry = entry_after(table.readings, entry, fields[0]);
        entry->second.push_back(std::move(row));
    }
    if (!with_word_readings) return;
    const fs::path words = rule_file.parent_path() / kWordReadingsFile;
    // The word file may be absent, but one that exists and is malformed fails the whole load.
    if (fs::exists(words)) load_word_readings(table, words);
}

void load_word_readings(TranscriptionTable& table, const fs::path& file) {
    const std::string bytes =
        read_table_file(file, "Cannot read word pronunciation table", "Word pronunciation table exceeds 64 MiB");
    table.word_readings.clear();
    std::vector<std::string_view> fields;
    std::vector<std::string_view> syllables;
    auto entry = table.word_readings.end();
    for (const std::string_view line : file_lines(bytes)) {
        stream_pieces(line, '\t', fields);
        if (fields.size() != 2) throw std::runtime_error("Invalid word pronunciation row");
        // "zhong1'guo2" becomes "zhong1" and "guo2"; these syllables are stored as written,
        // without normalizing.
        stream_pieces(fields[1], '\'', syllables);
        entry = entry_after(table.word_readings, entry, fields[0]);
        // A word on several rows gets one syllable list per row, in file order.
        entry->second.emplace_back(syllables.begin(), syllables.end());
    }
}

}  // namespace ipa
