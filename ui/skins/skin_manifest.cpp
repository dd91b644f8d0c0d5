/*
 * Answers simple questions about a filled skin record without changing it.
 */
#include "ui/skins/skin_manifest.h"

#include <algorithm>
#include <cmath>

namespace skins {

double SkinLength::resolve(double font_size) const {
    if (!em) return value;
    // 0.3 em at size 16 is 4.8, giving 5; exact halves round away from zero.
    return std::round(static_cast<float>(value) * static_cast<float>(font_size));
}

const std::string& SkinImageSource::select(bool light) const {
    return light && !light_source.empty() ? light_source : source;
}

bool SkinManifest::supports(const std::string& layout, const std::string& theme) const {
    return std::find(layouts.begin(), layouts.end(), layout) != layouts.end() &&
           std::find(themes.begin(), themes.end(), theme) != themes.end();
}

}  // namespace skins
