#pragma once
// Where English word candidates may stand when special kinds are arranged in a candidate list:
// the position the user's choices taught for this input, and the first-page budget.

#include <cstdint>
#include <optional>
#include <string>

namespace english_ime {

struct CandidateArrangeContext {
    // The learned position of the English candidate for this input, already limited to the page;
    // none when nothing is stored or learning of positions is off.
    std::optional<std::uint64_t> stored_slot;
    bool could_be_pinyin = false;  // the input also reads as pinyin
    std::string english_key;       // the input as an English word: lower case, no mode prefix
    // One past the default English slot: max(1, page size - 1) + 1, so 9 for pages of 9.
    std::uint64_t default_slot_limit = 9;
    // How many English words may stand together on the first page (1 to 3).
    std::uint64_t first_page_english_count = 1;
};

}  // namespace english_ime
