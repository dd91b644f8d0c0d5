/*
 * Turns the server's published candidate text into plain UTF-8 rows, and reads the generation out
 * of a page state message. Each row is built by cutting the tagged spans out of its markup, so
 * that what remains is the candidate itself. The section functions only open and read the shared
 * memory.
 */
#include "tools/client/candidate_page.h"

#include <algorithm>

#include "app/text.h"
#include "ipc/protocol/pipe_messages.h"
#include "ipc/protocol/pipe_names.h"
#include "platform/shared_section.h"
#include "platform/utf16.h"
#include "ui/toolkit/media/markup_text.h"

namespace client {

namespace {

constexpr std::u16string_view kSpanEnd = u"</span>";

// The plain content of the first span of `css_class` in `item`, and the item without it.
std::u16string take_span(std::u16string& item, std::u16string_view css_class) {
    const std::u16string open = u"<span class=\"" + std::u16string(css_class) + u"\">";
    const std::size_t start = item.find(open);
    if (start == std::u16string::npos) return {};
    const std::size_t body = start + open.size();
    const std::size_t end = item.find(kSpanEnd, body);
    const std::size_t stop = end == std::u16string::npos ? item.size() : end;
    std::u16string content = item.substr(body, stop - body);
    // An unclosed span runs to the end of the item, where adding the end tag's length would
    // overshoot, hence the min.
    item.erase(start, std::min(item.size(), stop + kSpanEnd.size()) - start);
    return orvelui::MarkupText::ToPlainText(content);
}

}  // namespace

std::vector<PageRow> page_rows(std::u16string_view markup) {
    std::vector<PageRow> rows;
    std::size_t at = 0;
    // Empty items between commas still make a row, but a trailing comma does not: "a,,b" gives
    // three rows and "a," gives one.
    while (at < markup.size()) {
        std::size_t comma = markup.find(u',', at);
        if (comma == std::u16string_view::npos) comma = markup.size();
        std::u16string item(markup.substr(at, comma - at));
        at = comma + 1;
        PageRow row;
        // Both spans must be taken before the text is converted, or their content would end up in
        // row.text.
        row.ipa = platform::utf16_to_utf8(take_span(item, u"cand-ipa"));
        row.gloss = platform::utf16_to_utf8(take_span(item, u"cand-translation"));
        row.text = platform::utf16_to_utf8(orvelui::MarkupText::ToPlainText(item));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::unique_ptr<platform::SharedSection> open_published_page(std::string& error) {
    return platform::SharedSection::open(ipc::kSharedSectionName, ipc::kSharedSectionSize, error);
}

shared_memory::PublishedPage read_published_page(const platform::SharedSection& section) {
    return shared_memory::read_published_page(*static_cast<ipc::SharedInputState*>(section.data()));
}

std::optional<PageState> parse_page_state(std::u16string_view text) {
    // Tested first because a lone TAB would fail the count of three below.
    if (text == u"\t") return PageState{};
    const std::size_t tab = text.rfind(u'\t');
    if (std::count(text.begin(), text.end(), u'\t') < 3) return std::nullopt;
    const std::u16string_view digits = text.substr(tab + 1);
    // Nineteen digits stay below 2^64, so the sum cannot overflow. For "ni\ta,b\t0\t12" the digits
    // are "12" and the generation is 12.
    if (digits.empty() || digits.size() > 19) return std::nullopt;
    PageState state;
    for (const char16_t unit : digits) {
        if (unit < u'0' || unit > u'9') return std::nullopt;
        state.generation = state.generation * 10 + static_cast<std::uint64_t>(unit - u'0');
    }
    return state;
}

}  // namespace client
