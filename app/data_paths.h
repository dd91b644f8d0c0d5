#pragma once
// The data folder and the files in it, as one value. Each executable resolves it once at
// start-up (app_paths::resolve_data_paths) and hands it to whatever opens a data file, so no
// engine code looks the folder up for itself and tests point it at a temporary folder.

#include <filesystem>

namespace app {

struct DataPaths {
    std::filesystem::path folder;  // empty: no data folder, and then every file below is empty too

    // The folder joined with a relative path; empty without a folder, or for an empty or
    // absolute argument.
    std::filesystem::path file(const std::filesystem::path& relative) const {
        if (folder.empty() || relative.empty() || relative.is_absolute()) return {};
        return folder / relative;
    }

    std::filesystem::path main_dictionary() const { return file("orvel.db"); }
    std::filesystem::path others_database() const { return file("others.db"); }
    std::filesystem::path user_database() const { return file("orvel_user.db"); }
    std::filesystem::path japanese_dictionary() const { return file("dict_japanese.dat"); }
    // Transcription rules, CIN tables and the IPA fonts.
    std::filesystem::path ipa_folder() const { return file("ipa"); }
    // External skins in <skins>/<id>/, factory copies of the built-in ones in <skins>/default/<id>/.
    std::filesystem::path skins_folder() const { return file("skins"); }
};

}  // namespace app
