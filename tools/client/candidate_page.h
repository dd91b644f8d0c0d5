#pragma once
// The candidate page as a client without a window of its own reads it: the page text the server
// publishes in the shared section, split into rows of text, gloss and IPA transcription.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/protocol/shared_input.h"
#include "platform/shared_section.h"

namespace client {

struct PageRow {
    std::string text;  // the candidate with its tone pinyin and source mark
    std::string gloss;
    std::string ipa;  // or the invitation to choose a reading
};

// Rows of the page markup; items are separated by "," (a comma inside an item arrives as "，").
std::vector<PageRow> page_rows(std::u16string_view markup);

// The shared section the server publishes its page in, as a client maps it; null, with `error`
// set, when it cannot be opened.
std::unique_ptr<platform::SharedSection> open_published_page(std::string& error);
// The page the section holds now, with its generation.
shared_memory::PublishedPage read_published_page(const platform::SharedSection& section);

// The page state a client without a candidate window receives, as the reply to a key or a push
// after a late result: the preedit, the page texts joined with ",", the highlighted index and
// the page's generation, TAB-separated; a lone TAB when the composition ended.
struct PageState {
    std::uint64_t generation = 0;  // 0: the composition ended and no page is shown
};
// Nothing for a text of another shape.
std::optional<PageState> parse_page_state(std::u16string_view text);

}  // namespace client
