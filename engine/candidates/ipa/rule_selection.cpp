#include "engine/candidates/ipa/rule_selection.h"

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "platform/file_replace.h"
#include "platform/regular_file.h"

namespace ipa {
namespace {

namespace fs = std::filesystem;

struct SelectedRuleTable {
    fs::path folder;
    std::string rule_id;  // the selection text the table was loaded for
    std::shared_ptr<const TranscriptionTable> table;
};

// The last table loaded by any thread: a thread that needs the same rule takes it from here
// instead of parsing the rule files again.
struct SharedRuleTable {
    std::mutex mutex;
    SelectedRuleTable last;
};

SharedRuleTable& shared_rule_table() {
    static SharedRuleTable shared;
    return shared;
}

std::shared_ptr<const TranscriptionTable> load_selected_table(const fs::path& ipa_folder, const std::string& rule_id) {
    SharedRuleTable& shared = shared_rule_table();
    {
        std::lock_guard lock(shared.mutex);
        if (shared.last.table && shared.last.rule_id == rule_id && shared.last.folder == ipa_folder)
            return shared.last.table;
    }
    std::shared_ptr<const TranscriptionTable> table;
    try {
        table = std::make_shared<const TranscriptionTable>(load_transcription_rule(ipa_folder, rule_id, true));
    } catch (const std::exception&) {
        table = std::make_shared<const TranscriptionTable>();
    }
    std::lock_guard lock(shared.mutex);
    shared.last = {ipa_folder, rule_id, table};
    return table;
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

const TranscriptionTable& current_transcription_table(const fs::path& ipa_folder) {
    thread_local SelectedRuleTable selected;
    std::string text = read_rule_selection(ipa_folder);
    if (selected.table && text == selected.rule_id && ipa_folder == selected.folder) return *selected.table;
    selected.table = load_selected_table(ipa_folder, text);
    selected.folder = ipa_folder;
    selected.rule_id = std::move(text);
    return *selected.table;
}

void save_rule_selection(const fs::path& ipa_folder, const std::string& rule_id) {
    load_transcription_rule(ipa_folder, rule_id, true);
    if (platform::save_file_atomically(ipa_folder / kRuleSelectionFile, rule_id + "\n")) return;
    throw std::runtime_error("无法保存转写规则");
}

}  // namespace ipa
