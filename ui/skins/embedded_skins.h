#pragma once
// The manifests of the built-in skins as the build embedded them (data/skins/<id>/skin.toml),
// in table order. The source that defines them is generated at build time.

#include <span>
#include <string_view>

namespace skins {

struct EmbeddedSkin {
    std::string_view id;
    std::string_view text;
};

std::span<const EmbeddedSkin> embedded_skin_texts();

}  // namespace skins
