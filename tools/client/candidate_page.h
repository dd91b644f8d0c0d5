#pragma once
// The candidate page as a client without a window of its own reads it: the page text the server
// publishes in the shared section, split into rows of text, gloss and IPA transcription.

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
// The page text with its generation; nothing while the server rewrites it (read again).
std::optional<shared_memory::PublishedCandidateText> read_published_page(
    const platform::SharedSection& section);
// The generation of the page published last, or of the one being written now.
std::uint64_t published_generation(const platform::SharedSection& section);

}  // namespace client
