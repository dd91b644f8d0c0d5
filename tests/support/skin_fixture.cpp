/*
 * Puts together a skin manifest as TOML text and writes it into a folder of its own.
 */
#include "tests/support/skin_fixture.h"

#include "tests/support/test_support.h"

namespace testsupport {

std::string SkinText::text() const {
    // Only the id gets its quotes here; base, layouts and themes are pasted as raw TOML and bring
    // their own.
    return "schema_version = " + schema + "\nid = \"" + id + "\"\nname = \"Skin " + id +
           "\"\nversion = \"1.0\"\nbase = " + base + "\n\n[supports]\nlayouts = " + layouts + "\nthemes = " + themes +
           "\n\n[candidate_window]\n" + window + "\n" + tail + "\n";
}

std::filesystem::path write_skin(const std::filesystem::path& skins, const std::string& folder, const std::string& text) {
    const std::filesystem::path dir = skins / folder;
    std::filesystem::create_directories(dir);
    write_file(dir / "skin.toml", text);
    return dir;
}

}  // namespace testsupport
