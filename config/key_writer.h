#pragma once
// The one writer of config.toml, and the line-based TOML text tools it shares with the start-up
// layering.
//
// The writer edits the file as text: it replaces a key's value in place, inserts a missing key
// into its table, or appends the table. Every byte outside the edited values (comments, order,
// spacing, CR LF endings) stays as it was. Credentials are sealed on the way, the result must
// parse as the old document with exactly the new values, the save is atomic, and the change is
// announced ("ConfigChanged", 1140, 0).
// The settings-file lock ("Local\TarnwickIme.ConfigFile", 5 s) covers read, edit, save and
// announcement, within this process and against the settings program.
//
// The text tools are not a TOML parser: they know header lines, comment lines and
// "key = value" lines and where a value ends (arrays and inline tables included); toml++ only
// reads whole texts, to check them.
// Keys are taken literally (a quoted key keeps its quotes, a dotted key is one key); a header
// opens the table TOML reads from it, so ["voice_input"] is voice_input to the replacer and
// the inserter. A leading UTF-8 byte-order mark is skipped.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/named_lock.h"

namespace config {

struct Settings;

// One pending edit. value_text is TOML value syntax, ready to insert: a quote_toml_string()
// result, "true"/"false", a number, an array.
struct ConfigKeyWrite {
    std::string section;  // table name as in its header, without brackets; empty: the root table
    std::string key;      // bare key
    std::string value_text;
};

// ---- writing config.toml ----

// Applies the edits in list order (later ones see earlier ones) and saves once. False, with the
// file untouched and nothing announced, when: the lock is not had within 5 s; something is at
// the path of config.toml but is not a readable regular file of at most 16 MiB, or it does not
// parse (it is never replaced then: recovery happens at start-up); it is missing or empty and
// config.default.toml beside it does not parse; a section is not a table name the writer
// accepts (is_table_name) or a key is not a bare TOML key; a value text is not exactly one TOML
// value; a credential cannot be sealed; the edited text does not parse or does not hold exactly
// the intended change (a layout the line tools misread); the edited file would be larger than
// the 16 MiB it is read with (the loader would refuse it and fall back to every default); the
// save fails.
// A missing or empty config.toml is created from config.default.toml with the edits applied.
bool write_keys(const std::vector<ConfigKeyWrite>& writes);
// As above; `while_locked` runs after a successful save, still under the lock and before the
// announcement. Setters publish their new value there, so a concurrent reload cannot undo it.
bool write_keys(const std::vector<ConfigKeyWrite>& writes,
                const std::function<void()>& while_locked);
bool write_key(const std::string& section, const std::string& key, const std::string& value_text);
// Read-modify-write under one lock: `build` gets the current text (or the template that would
// replace a missing file) and returns the edits. No edits: nothing is written, result true.
bool write_keys_from_text(
    const std::function<std::vector<ConfigKeyWrite>(const std::string& text)>& build);
// For keys whose values depend on other keys: `build` gets the settings as config.toml holds
// them under the lock (read by the loader's rules, credentials opened, with the AI provider
// catalogue and prompt in force taken from memory), so a change another
// process made meanwhile is never written back stale. It returns the batch, or nullopt to
// refuse (false, nothing written). A batch is written whole, values the file holds already
// included, and announced; an empty batch saves and announces nothing. `while_locked` runs as
// in write_keys, also then.
using SettingsBatch =
    std::function<std::optional<std::vector<ConfigKeyWrite>>(const Settings& in_file)>;
bool write_keys_from_settings(const SettingsBatch& build,
                              const std::function<void()>& while_locked);

// Why no write of config.toml can be made now, found as a write finds it up to its edit, and by
// the file the save would replace: a link to a read-only file, to another user's or to nothing
// is left alone. For a setting ("section.key") that holds a credential, also why the credential
// could not be sealed (platform::user_key_refusal). Empty when a write may go ahead. Asked
// before a value is typed, so that none is typed for nothing.
std::string save_refusal(std::string_view setting = {});

// Why the last write of this thread was refused, in a sentence for the user, and forgets it;
// empty after a success, or when a batch builder refused by a rule of its own. The writers
// themselves log nothing.
std::string take_write_refusal();

// The settings-file lock, held; nullopt when it was not had within 5 s. Start-up steps that
// edit the file outside the writer take it too. `failure`, when given, receives why the lock
// could not be taken at all (such as no usable runtime folder); it stays empty when another
// holder kept it.
std::optional<platform::NamedLock> take_settings_file_lock(std::string* failure = nullptr);

// The TOML basic string: tab, LF, CR, '"' and '\' escaped; every other byte copied.
std::string quote_toml_string(std::string_view text);
// [A-Za-z0-9_-]+ : the keys the writer accepts.
bool is_bare_key(std::string_view key);
// Bare keys joined by dots: the table names the writer accepts; the empty name is the root
// table, which the writer accepts too.
bool is_table_name(std::string_view name);
// The parts of a table name as TOML reads it, quotes and spacing taken off ("voice_input" and
// a . b read as voice_input and a, b); empty for the root table; nullopt when the name does not
// read as one table.
std::optional<std::vector<std::string>> table_path(std::string_view name);

// ---- text tools (UTF-8 bytes; offsets into the whole text) ----

// composite key (table, 0x01, key) -> raw value text
using KeyValueMap = std::map<std::string, std::string>;

using KeyLineVisitor = std::function<void(const std::string& table, const std::string& key,
                                          std::size_t begin, std::size_t end)>;
// Calls the visitor for every key line with its value span; the inner lines of multi-line
// values are never taken for key lines.
void for_each_key_line(const std::string& text, const KeyLineVisitor& visitor);
std::size_t find_value_end(const std::string& text, std::size_t begin);
// A later line of the same composite key wins.
KeyValueMap read_key_values(const std::string& text);
std::string composite_key(std::string_view section, std::string_view key);
// The table and the key again; the table is empty when the text holds no 0x01.
std::pair<std::string, std::string> split_composite_key(std::string_view composite);
// Replaces the value of the first line of `key` in `section` (under any header that reads as
// that table); false when there is no such line, or when nothing follows its "=". An empty
// section is the root table, before the first header.
bool replace_key_value(std::string& text, const std::string& section, const std::string& key,
                       const std::string& value_text);
// Inserts "key = value" (LF-terminated) at the end of the section, before the next header line,
// or appends the section; for the root table (empty section), before the first header line or
// at the end of a text without one. Always true.
bool append_key_value(std::string& text, const std::string& section, const std::string& key,
                      const std::string& value_text);
// The key of a key line as TOML reads it: the parts of its table's name, then those of its key,
// quotes taken off and dotted keys split (table a, key k."x": a, k, x). nullopt when the two
// do not read as a TOML table name and key.
std::optional<std::vector<std::string>> key_path(const std::string& table, const std::string& key);
// Without leading and trailing spaces, tabs and CRs.
std::string_view trim_blanks(std::string_view text);
// False for an empty text; otherwise whether toml++ parses it.
bool is_valid_toml(const std::string& text);
// Whether both texts parse and `after` holds exactly `before` with each write's value set
// (tables created as needed): no other value changed, appeared or went. The writer saves no
// edit that fails this.
bool edit_holds_exactly(const std::string& before, const std::string& after,
                        const std::vector<ConfigKeyWrite>& writes);

}  // namespace config
