#pragma once
// The transcription rule the user picked: its id in rule-selection.txt of the IPA folder, the
// one table of that rule the page builders of every thread share, and the safe save of a new
// choice.
// Another process of the product may rewrite the file too; the server hears of that through
// the lifecycle's rule-changed task, and every page build rereads the file anyway.

#include <filesystem>
#include <memory>
#include <string>

#include "engine/candidates/ipa/rule_tables.h"

namespace ipa {

inline constexpr const char* kRuleSelectionFile = "rule-selection.txt";
inline constexpr std::size_t kMaxRuleSelectionBytes = 64;
// The selection texts where the file gives no id.
inline constexpr const char* kSelectionWithoutFile = kBuiltInRuleId;
inline constexpr const char* kUnreadableSelection = "invalid";

// The file's first line without one trailing CR: "beijing" when there is no file, "invalid"
// when it cannot be read or is larger than 64 bytes. Never throws.
std::string read_rule_selection(const std::filesystem::path& ipa_folder);

// The table of the selected rule, one for all threads. The selection is reread on every call
// and the table reloaded from the rule's files only when the text changed (not when the same
// text comes from another folder); the new table then replaces the old one for every thread,
// while a caller still holding the old one reads it whole. A rule that fails to load gives an
// empty table, not retried until the text changes. Never throws.
std::shared_ptr<const TranscriptionTable> current_transcription_table(
    const std::filesystem::path& ipa_folder);

// Checks the rule by loading it with its word readings, then saves the id and a LF as the
// selection file (platform/file_replace.h). Throws the load's error or "无法保存转写规则" when
// the save fails; the file is then untouched.
void save_rule_selection(const std::filesystem::path& ipa_folder, const std::string& rule_id);

}  // namespace ipa
