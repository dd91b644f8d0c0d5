#pragma once
// Transcription rules: the catalogue of rules in the IPA folder, the table of one rule (character
// and syllable to IPA) and the word readings shared by every rule. The loaders read the files
// afresh on every call, keep no state and throw std::runtime_error with a short message on a
// bad file; a table half-filled by a failed load is the caller's to discard.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ipa {

// One catalogue row: the id is what the selection file stores, the name what the rule chooser
// lists, the short name what the rule button shows, the file the rule's table.
struct TranscriptionRuleInfo {
    std::string id;
    std::string name;
    std::string short_name;
    std::string file_name;

    bool operator==(const TranscriptionRuleInfo&) const = default;
};

// One row of a rule table.
struct RuleReading {
    std::string pinyin;  // normalised: v for ü
    std::string ipa;
    std::int32_t tone = -1;  // 0 neutral, 1 to 4; -1 when the row has no tone and matches any

    bool operator==(const RuleReading&) const = default;
};

// One reading offered for a character or a word.
struct Reading {
    std::string label;  // pinyin with its tone digit (5 for neutral), or a word's syllables
    std::string ipa;

    bool operator==(const Reading&) const = default;
};

struct TranscriptionTable {
    // Character (the row's first field, verbatim) to its rows in file order.
    std::map<std::string, std::vector<RuleReading>> readings;
    // Word to its alternative syllable sequences in file order; a syllable may end in a tone digit.
    std::map<std::string, std::vector<std::vector<std::string>>> word_readings;

    // The readings of the character's rows that match the syllable (empty: any) and the tone
    // (negative: any), in file order, each IPA text once (the first row keeps its label); rows
    // with an empty IPA are left out.
    std::vector<Reading> readings_for_char(const std::string& character, const std::string& syllable,
                                           std::int32_t tone) const;
    // The same for the rows whose syllable the typed piece begins (see piece_begins), any tone.
    std::vector<Reading> readings_begun_by(const std::string& character, const std::string& piece) const;
};

// Whether a typed piece of pinyin is the start of a table syllable, or the whole of it: `g` of
// guo, `lu` of lv (a ü typed as u, as dictionaries file 旅 and 律).
bool piece_begins(std::string_view piece, std::string_view syllable);

inline constexpr std::size_t kMaxRuleCatalogueBytes = 65536;
inline constexpr std::size_t kMaxRules = 64;
// Rule tables and word readings have no limit of their own; this only keeps a stray huge file
// from being read whole.
inline constexpr std::size_t kMaxRuleTableBytes = std::size_t{64} << 20;

inline constexpr const char* kRuleCatalogueFile = "hanzi-rules.tsv";
inline constexpr const char* kWordReadingsFile = "word-readings.tsv";
// The id and table of the one rule there is when the folder has no catalogue.
inline constexpr const char* kBuiltInRuleId = "beijing";
inline constexpr const char* kBuiltInRuleFile = "beijing-toned.tsv";

// ü (either way it is written) as v.
std::string normalize_syllable(const std::string& syllable);

// The catalogue in file order, or the built-in one-rule catalogue when the folder has no
// catalogue file; never empty. Throws std::filesystem::filesystem_error when the file's status
// or size cannot be read.
std::vector<TranscriptionRuleInfo> load_rule_catalogue(const std::filesystem::path& ipa_folder);

// The table of the catalogue's rule with this id (compared byte for byte).
TranscriptionTable load_transcription_rule(const std::filesystem::path& ipa_folder, const std::string& rule_id,
                                           bool with_word_readings);

// Fills the table from a rule table file, then, when asked and when the file exists, the word
// readings from the word file beside it. A bad tone field throws std::invalid_argument or
// std::out_of_range.
void load_rule_table(TranscriptionTable& table, const std::filesystem::path& rule_file, bool with_word_readings);

// Replaces the table's word readings with the file's.
void load_word_readings(TranscriptionTable& table, const std::filesystem::path& file);

}  // namespace ipa
