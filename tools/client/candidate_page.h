#pragma once
// The candidate page as a client without a window of its own reads it: the page text the server
// publishes in the shared section, split into rows of text, gloss and IPA transcription.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace client {

struct PageRow {
    std::string text;  // the candidate with its tone pinyin and source mark
    std::string gloss;
    std::string ipa;  // or the invitation to choose a reading
};

// Rows of the page markup; items are separated by "," (a comma inside an item arrives as "，").
std::vector<PageRow> page_rows(std::u16string_view markup);

// The candidate text of the shared section; nothing, with `error` set, when the section
// cannot be opened.
std::optional<std::u16string> read_published_page(std::string& error);

}  // namespace client
