#include "engine/candidates/ipa/rule_selection.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "app/file_io.h"
#include "platform/regular_file.h"

namespace ipa {
namespace {

namespace fs = std::filesystem;

// The table of the selection text it was loaded for; one per thread, so a thread that has not
// loaded a rule yet reads its files as they are now.
struct SelectedRuleTable {
    std::string rule_id;
    TranscriptionTable table;
};

}  // namespace

std::string read_rule_selection(const fs::path& ipa_folder) {
    const fs::path path = ipa_folder / kRuleSelectionFile;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found) return kSelectionWithoutFile;
    if (ec) return kUnreadableSelection;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec || size > kMaxRuleSelectionBytes) return kUnreadableSelection;
    const std::optional<std::string> bytes = platform::read_whole_file(path, kMaxRuleSelectionBytes);
    if (!bytes) return kUnreadableSelection;
    std::string line = bytes->substr(0, bytes->find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

const TranscriptionTable& current_transcription_table(const fs::path& ipa_folder) {
    thread_local SelectedRuleTable selected;
    std::string text = read_rule_selection(ipa_folder);
    // Only a new selection text loads again: not an edited rule file, nor the same text read
    // from another folder.
    if (text == selected.rule_id) return selected.table;
    try {
        selected.table = load_transcription_rule(ipa_folder, text, true);
    } catch (const std::exception&) {
        selected.table = TranscriptionTable();  // no IPA until the text changes
    }
    selected.rule_id = std::move(text);
    return selected.table;
}

void save_rule_selection(const fs::path& ipa_folder, const std::string& rule_id) {
    load_transcription_rule(ipa_folder, rule_id, true);
    if (app::save_file(ipa_folder / kRuleSelectionFile, rule_id + "\n")) return;
    throw std::runtime_error("无法保存转写规则");
}

}  // namespace ipa
