#include "engine/schemes/code_points.h"

namespace schemes {

std::size_t utf8_code_point_count(const std::string& text) {
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t step = 1;
        if ((lead & 0xF8) == 0xF0)
            step = 4;
        else if ((lead & 0xF0) == 0xE0)
            step = 3;
        else if ((lead & 0xE0) == 0xC0)
            step = 2;
        if (text.size() - i < step) step = 1;
        i += step;
        ++count;
    }
    return count;
}

}  // namespace schemes
