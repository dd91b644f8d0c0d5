#include "engine/schemes/code_points.h"

#include "app/utf8_walk.h"

namespace schemes {

std::size_t utf8_code_point_count(const std::string& text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const app::utf8_walk::Piece piece = app::utf8_walk::piece_at(text, pos);
        count += piece.well_formed ? 1 : piece.length;
        pos += piece.length;
    }
    return count;
}

}  // namespace schemes
