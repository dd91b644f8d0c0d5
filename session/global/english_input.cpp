/*
 * Works out where an English candidate belongs among the others. The typed input, lower-cased and
 * without the Y of a Y query, is the key; the slot learned for that key is read from the user
 * database and limited to the first page. The defaults are filled in first, so every early return
 * still gives a usable context.
 */
#include "session/global/english_input.h"

#include <algorithm>
#include <utility>

#include "config/config.h"
#include "config/sections/appearance.h"
#include "config/sections/frequency_adjustment.h"
#include "config/sections/general.h"
#include "engine/schemes/typed_pinyin.h"
#include "engine/userdict/slots.h"
#include "engine/userdict/user_database.h"
#include "platform/ascii.h"
#include "session/global/candidate_build.h"
#include "session/global/global_state.h"
#include "session/global/prefix_modes.h"

namespace Global {

std::string current_english_input() {
    const auto& session = Global::input_session();
    if (!session) return {};
    std::string input = session->input_text();
    if (prefix_mode::is_y_query(input)) input.erase(0, 1);
    return platform::ascii_lowercase_copy(std::move(input));
}

std::string english_slot_key() { return "english:" + current_english_input(); }

// Slots count from 0, so a page of 9 gives 8, its last place; a page of 1 still gives 1.
int default_english_slot() { return std::max(1, static_cast<int>(config::page_size()) - 1); }

english_ime::CandidateArrangeContext resolve_english_slot(const std::vector<schemes::WordItem>& list) {
    const int last_slot = default_english_slot();
    english_ime::CandidateArrangeContext context;
    context.default_slot_limit = static_cast<std::uint64_t>(last_slot) + 1;
    context.first_page_english_count = static_cast<std::uint64_t>(config::cn_en_mixed_input_first_page_count());
    const auto& session = Global::input_session();
    const bool has_english = std::any_of(list.begin(), list.end(), [](const schemes::WordItem& item) {
        return item.kind == schemes::CandidateKind::English;
    });
    if (!session || !has_english) return context;
    context.english_key = current_english_input();
    context.could_be_pinyin = session->could_be_pinyin();
    // The key and the pinyin hint are kept; only the learned slot is left out.
    if (config::parsed_settings().frequency_adjustment == config::LearningMode::disabled)
        return context;
    const std::optional<int> stored = user_dictionary::english_slot(
        user_dictionary::user_database_path(config::data_paths()), context.english_key);
    // A slot of 12 stored under a larger page becomes 4 on a page of 5.
    if (stored) context.stored_slot = static_cast<std::uint64_t>(std::clamp(*stored, 0, last_slot));
    return context;
}

}  // namespace Global
