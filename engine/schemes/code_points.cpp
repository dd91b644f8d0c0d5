/*
 * Walks a byte string by the lengths its lead bytes announce; each step advances at least one byte
 * and never passes the end, so malformed text still terminates.
 */
#include "engine/schemes/code_points.h"

#include <algorithm>

#include "app/utf8_walk.h"

namespace schemes {

std::size_t utf8_code_point_count(const std::string& text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) {
        const std::size_t announced =
            std::max<std::size_t>(app::utf8_walk::announced_length(static_cast<unsigned char>(text[pos])), 1);
        pos += announced <= text.size() - pos ? announced : 1;
    }
    return count;
}

}  // namespace schemes
