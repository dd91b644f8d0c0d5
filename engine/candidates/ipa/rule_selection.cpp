#include "engine/candidates/ipa/rule_selection.h"

#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "app/file_io.h"
#include "platform/regular_file.h"
#include "platform/shared_cell.h"

namespace ipa {
namespace {

namespace fs = std::filesystem;

// The table of the selection text it was loaded for.
struct SelectedRuleTable {
    std::string rule_id;
    std::shared_ptr<const TranscriptionTable> table;
};

// One table for the whole process: a rule's table is about 10 MB, too much to hold per thread.
struct SharedRuleTable {
    platform::SharedCell<const SelectedRuleTable> selected;
    // Held while a new text loads, so that threads meeting it together load it once.
    std::mutex loading;
};

SharedRuleTable& shared_rule_table() {
    static SharedRuleTable shared;
    return shared;
}

// The table when it was loaded for this text, else null.
std::shared_ptr<const TranscriptionTable> table_for(const SharedRuleTable& shared,
                                                    const std::string& text) {
    const std::shared_ptr<const SelectedRuleTable> selected = shared.selected.load();
    if (selected && selected->rule_id == text) return selected->table;
    return nullptr;
}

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

std::shared_ptr<const TranscriptionTable> current_transcription_table(const fs::path& ipa_folder) {
    SharedRuleTable& shared = shared_rule_table();
    // Only a new selection text loads again: not an edited rule file, nor the same text read
    // from another folder.
    if (auto table = table_for(shared, read_rule_selection(ipa_folder))) return table;
    std::lock_guard lock(shared.loading);
    // Read again: another thread may have loaded the text while this one waited, or the
    // selection may have moved on since.
    std::string text = read_rule_selection(ipa_folder);
    if (auto table = table_for(shared, text)) return table;
    std::shared_ptr<const TranscriptionTable> table;
    try {
        table =
            std::make_shared<TranscriptionTable>(load_transcription_rule(ipa_folder, text, true));
    } catch (const std::exception&) {
        table = std::make_shared<TranscriptionTable>();  // no IPA until the text changes
    }
    shared.selected.store(
        std::make_shared<SelectedRuleTable>(SelectedRuleTable{std::move(text), table}));
    return table;
}

void save_rule_selection(const fs::path& ipa_folder, const std::string& rule_id) {
    load_transcription_rule(ipa_folder, rule_id, true);
    if (app::save_file(ipa_folder / kRuleSelectionFile, rule_id + "\n")) return;
    throw std::runtime_error("无法保存转写规则");
}

}  // namespace ipa
