/*
 * Finds the table entry a command line word names, and lays out the option and step tables as the
 * help text.
 */
#include "tools/client/usage.h"

#include <algorithm>

namespace client {

const Usage* find_usage(std::span<const Usage> table, std::string_view word) {
    // Without a colon, find() gives npos and the whole word stays: "key:0x41:a" and "key" both
    // give "key".
    const std::string_view step = word.substr(0, word.find(':'));
    for (const Usage& entry : table) {
        if (entry.name.starts_with("--")) {
            // "--token=" matches "--token=5" but not a bare "--token"; options without '=' must
            // match whole.
            if (entry.name.ends_with('=') ? word.starts_with(entry.name) : word == entry.name) return &entry;
        } else if (step == entry.name) {
            return &entry;
        }
    }
    return nullptr;
}

std::string help_text() {
    std::size_t width = 0;
    for (const auto& table : {std::span<const Usage>(kClientOptions), std::span<const Usage>(kClientSteps)})
        for (const Usage& entry : table) width = std::max(width, entry.form.size());
    const auto lines = [width](std::span<const Usage> table) {
        std::string out;
        for (const Usage& entry : table) {
            out += "  ";
            out += entry.form;
            // width is the longest form of both tables, so the subtraction cannot wrap and the
            // descriptions line up across them.
            out.append(width + 2 - entry.form.size(), ' ');
            out += entry.does;
            out += '\n';
        }
        return out;
    };
    return "usage: corvane-client [options] step...\n"
           "Speaks the client's side of the server's pipes, one step after another, and prints\n"
           "every reply and push it reads.\n"
           "options:\n" +
           lines(kClientOptions) + "steps:\n" + lines(kClientSteps);
}

}  // namespace client
